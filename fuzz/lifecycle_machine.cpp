/*
 * Boots a simulated machine with its devices and gives each port a way to reach its function
 * device, probes and control interface. WaitStarted is the hub: it polls until a port's device
 * answers, then records the link, unit and device name that Fdo and Member use later. Unplug
 * clears the port's present flag but leaves those records stale, so readers check the flag first,
 * and Plug refreshes them through WaitStarted. Probes are made afresh on each call, so their
 * results describe the device as it is then. Problems end in Fail, and the code after such calls
 * relies on it not returning.
 */
#include "fuzz/lifecycle_machine.h"

#include <algorithm>

#include "fuzz/fuzz_machine.h"
#include "platform/kernel/io_device.h"
#include "platform/kernel/io_interface.h"
#include "platform/kernel/object.h"
#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/verifier.h"
#include "shared/control_interface.h"

namespace dx610::fuzz {
namespace {

using namespace std::chrono_literals;

template <class Function, class Record>
Record CallProbe(const char* name, PDEVICE_OBJECT fdo) {
    auto entry = reinterpret_cast<Function>(Entry(name));
    if (!entry) Fail("the DX610 module does not export %s", name);
    Record record{};
    const NTSTATUS status = entry(fdo, &record);
    if (!NT_SUCCESS(status)) Fail("%s failed: 0x%08X", name, static_cast<unsigned>(status));
    return record;
}

// The enabled control interface of the PDO; empty when it has none.
std::u16string ControlLink(PDEVICE_OBJECT pdo) {
    if (!pdo) return {};
    PWSTR list = nullptr;
    if (!NT_SUCCESS(IoGetDeviceInterfaces(&ControlInterfaceClassGuid, pdo, 0, &list))) return {};
    // The list is a run of null-terminated strings, so this copies just the first link. With flags
    // of 0 only enabled interfaces are listed, and an empty list gives an empty string.
    std::u16string link(list);
    ExFreePool(list);
    return link;
}

// The driver's function device on top of the PDO, when its probe answers for it; null otherwise.
PDEVICE_OBJECT FunctionDeviceOn(PDEVICE_OBJECT pdo) {
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    ObDereferenceObject(top);  // the stack keeps it
    auto entry = reinterpret_cast<Dx610ProbeDeviceFunction>(Entry(DX610_PROBE_DEVICE_EXPORT));
    Dx610DeviceProbe probe{};
    // With nothing attached above the PDO, the top of the stack is the PDO itself, which must not
    // be handed to the driver's probe.
    return entry && top != pdo && NT_SUCCESS(entry(top, &probe)) ? top : nullptr;
}

// A REG_DWORD of exactly four bytes; none otherwise.
std::optional<uint32_t> Dword(const plat::RegistryValue& v) {
    if (v.type != REG_DWORD || v.data.size() != 4) return std::nullopt;
    // Bytes are stored lowest first: 2C 01 00 00 gives 0x2C | 0x01 << 8 = 300. Each byte is
    // widened before its shift so that the top one cannot shift into the sign bit of an int.
    return uint32_t{v.data[0]} | uint32_t{v.data[1]} << 8 | uint32_t{v.data[2]} << 16 |
           uint32_t{v.data[3]} << 24;
}

}  // namespace

LifecycleMachine::LifecycleMachine(uint64_t seed, const std::vector<plat::RegistryValue>& parameters) {
    KeepOnOneCpu();
    plat::VerifierSetHandler([](const std::string& message) { Fail("verifier: %s", message.c_str()); });
    sim::MachineOptions options;
    options.seed = seed;
    options.driverModule = DX610_TEST_DRIVER_PATH;
    options.installAsioDriver = false;  // the target speaks to the control device itself
    // The capture refers to the constructor's argument, so this callback must not run after the
    // constructor returns.
    options.beforeDevices = [&parameters] {
        plat::RegistryCreateKeyPath(sim::kDx610ParametersPath);
        for (const plat::RegistryValue& v : parameters)
            plat::RegistrySetValue(sim::kDx610ParametersPath, v.name, v.type, v.data.data(), v.data.size());
    };
    machine_ = std::make_unique<sim::Machine>(std::move(options));
    machine_->AddDevice();
    for (size_t port = 0; port < kLifecyclePorts; ++port) WaitStarted(port);
}

LifecycleMachine::~LifecycleMachine() {
    // The leak report describes the last shutdown, so the machine has to be destroyed before it is
    // read.
    machine_.reset();
    const std::string leaks = sim::Machine::LastShutdownLeaks();
    if (!leaks.empty()) Fail("pool left allocated after every device was removed:\n%s", leaks.c_str());
    for (const std::string& finding : plat::VerifierTakeFindings()) Fail("verifier: %s", finding.c_str());
}

void LifecycleMachine::WaitStarted(size_t port) {
    PDEVICE_OBJECT fdo = nullptr;
    const bool started = machine_->RunUntil(
        [&] {
            PDEVICE_OBJECT pdo = machine_->DevicePdo(port);
            // An enabled interface alone is not enough: the function device must also answer its
            // probe before the port counts as started.
            if (!pdo || ControlLink(pdo).empty()) return false;
            fdo = FunctionDeviceOn(pdo);
            return fdo != nullptr;
        },
        3s);
    if (!started) Fail("the DX-610 on port %zu did not start", port);
    link_[port] = ControlLink(machine_->DevicePdo(port));
    unit_[port] = CallProbe<Dx610ProbeDeviceFunction, Dx610DeviceProbe>(DX610_PROBE_DEVICE_EXPORT, fdo).unit;
    // Unit 1 gives \Device\DX610Fdo1. The unit comes from the probe, so it need not equal the port
    // number.
    const std::string name = "\\Device\\DX610Fdo" + std::to_string(unit_[port]);
    fdoName_[port].assign(name.begin(), name.end());
    present_[port] = true;
}

void LifecycleMachine::Unplug(size_t port) {
    if (!present_[port]) return;
    present_[port] = false;
    machine_->Unplug(port);
    // Waits for PnP to settle, so that a Plug on the same port starts after the removal work.
    plat::PnpWaitIdle();
}

void LifecycleMachine::Plug(size_t port) {
    if (present_[port]) return;
    machine_->PlugNewDevice(port);
    WaitStarted(port);
}

// The returned pointer carries no reference of its own, so don't keep it across an Unplug; ask
// again instead.
PDEVICE_OBJECT LifecycleMachine::Fdo(size_t port) const {
    if (!present_[port]) Fail("port %zu has no device", port);
    PDEVICE_OBJECT device = plat::IoReferenceDeviceByName(fdoName_[port]);
    if (!device) Fail("the function device of unit %u is gone", unit_[port]);
    ObDereferenceObject(device);  // the machine keeps it
    return device;
}

Dx610DeviceProbe LifecycleMachine::Probe(size_t port) const {
    return CallProbe<Dx610ProbeDeviceFunction, Dx610DeviceProbe>(DX610_PROBE_DEVICE_EXPORT, Fdo(port));
}

Dx610EngineProbe LifecycleMachine::Engine(size_t port) const {
    return CallProbe<Dx610ProbeEngineFunction, Dx610EngineProbe>(DX610_PROBE_ENGINE_EXPORT, Fdo(port));
}

std::optional<size_t> LifecycleMachine::Member(size_t port) const {
    if (!present_[port]) return std::nullopt;
    const std::vector<std::u16string> links = plat::IoEnabledDeviceInterfaces(ControlInterfaceClassGuid);
    const auto it = std::find(links.begin(), links.end(), link_[port]);
    if (it == links.end()) return std::nullopt;
    // This is a position in the current list, not a port number: if port 0's link is listed first
    // and that device is unplugged, port 1 moves from member 1 to member 0.
    return static_cast<size_t>(it - links.begin());
}

std::optional<size_t> LifecycleMachine::PortOfMember(size_t member) const {
    // A port without an enabled interface yields an empty optional, which never equals a number,
    // so it is passed over.
    for (size_t port = 0; port < kLifecyclePorts; ++port)
        if (Member(port) == member) return port;
    return std::nullopt;
}

std::vector<plat::RegistryValue> LifecycleMachine::Parameters() {
    for (const plat::RegistryKeyContents& key : plat::RegistryExportKey(sim::kDx610ParametersPath))
        if (key.path == sim::kDx610ParametersPath) return key.values;
    return {};
}

std::optional<uint32_t> LifecycleMachine::Parameter(std::string_view name) {
    // The registry matches names in any case; DwordOf only the name as it is written.
    const std::optional<plat::RegistryValue> v = plat::RegistryGetValue(sim::kDx610ParametersPath, name);
    if (!v || v->name != name) return std::nullopt;
    return Dword(*v);
}

// The first value with exactly this name decides: if it has another type or size the result is
// none, and later values are not tried.
std::optional<uint32_t> DwordOf(const std::vector<plat::RegistryValue>& values, std::string_view name) {
    for (const plat::RegistryValue& v : values)
        if (v.name == name) return Dword(v);
    return std::nullopt;
}

}  // namespace dx610::fuzz
