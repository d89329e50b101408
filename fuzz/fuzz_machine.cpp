#include "fuzz/fuzz_machine.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "fuzz/driver_coverage.h"
#include "platform/kernel/boot.h"
#include "platform/kernel/io_device.h"
#include "platform/kernel/io_interface.h"
#include "platform/kernel/object.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/verifier.h"
#include "shared/control_interface.h"

namespace dx610::fuzz {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<sim::Machine> g_machine;
std::unique_ptr<ControlProcess> g_panel;
uint64_t g_seed = 0;  // the schedule's seed, from the input

struct ShutDownAtExit {
    bool armed = false;
    ~ShutDownAtExit() {
        if (armed) ShutDown();
    }
};

void VerifierFinding(const std::string& message) {
    Fail("verifier: %s", message.c_str());
}

template <class Function, class... Args>
NTSTATUS CallEntry(const char* name, Args... args) {
    auto entry = reinterpret_cast<Function>(Entry(name));
    if (!entry) Fail("the DX610 module does not export %s", name);
    return entry(args...);
}

}  // namespace

void Fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fprintf(stderr, "dx610 fuzz: ");
    vfprintf(stderr, format, args);
    fprintf(stderr, "\n");
    va_end(args);
    abort();
}

// DX610_FUZZ_FRESH=1: a target that keeps its machine gets a new one for every input, so that a crash
// that earlier inputs prepared can be told from one that the input makes by itself.
InputScope::InputScope(const uint8_t* data, size_t size) {
    static const bool fresh = std::getenv("DX610_FUZZ_FRESH") != nullptr;
    if (fresh) ShutDown();
    uint64_t seed = 0xCBF29CE484222325ULL;  // FNV-1a of the input
    for (size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 0x100000001B3ULL;
    g_seed = seed;
    if (g_machine) plat::ReseedSchedule(seed);
    DriverCoverageBeginInput();
}

InputScope::~InputScope() {
    DriverCoverageEndInput();
}

sim::Machine& Boot(const std::vector<RegistryValue>& values) {
    ShutDown();
    plat::VerifierSetHandler(VerifierFinding);
    sim::MachineOptions options;
    options.seed = g_seed;
    options.driverModule =
        DX610_TEST_DRIVER_PATH;  // the targets reach into the driver through its test entries
    options.beforeDevices = [&values] {
        for (const RegistryValue& v : values) {
            plat::RegistryCreateKeyPath(v.path);
            plat::RegistrySetValue(v.path, v.name, v.type, v.data.data(), v.data.size());
        }
    };
    g_machine = std::make_unique<sim::Machine>(std::move(options));
    // The fuzzer ends the program with exit(), which ends this thread's objects first: the machine goes
    // before the scheduler's record of the thread (made by the machine, so ended after this one).
    thread_local ShutDownAtExit atExit;
    atExit.armed = true;
    const bool enabled = g_machine->RunUntil(
        [] { return !plat::IoEnabledDeviceInterfaces(ControlInterfaceClassGuid).empty(); }, 2s);
    if (!enabled || !Fdo()) Fail("the DX-610 did not start");
    g_panel = std::make_unique<ControlProcess>();
    return *g_machine;
}

sim::Machine& Machine() {
    if (!g_machine) Boot();
    return *g_machine;
}

bool Running() {
    return g_machine != nullptr;
}

void ShutDown() {
    if (!g_machine) return;
    g_panel.reset();
    g_machine.reset();
    const std::string leaks = sim::Machine::LastShutdownLeaks();
    if (!leaks.empty()) Fail("pool left allocated after every device was removed:\n%s", leaks.c_str());
}

void RunFor(plat::VirtualDuration duration) {
    Machine().RunFor(duration);
}

ControlProcess& Panel() {
    Machine();
    return *g_panel;
}

PDEVICE_OBJECT Fdo() {
    PDEVICE_OBJECT device = plat::IoReferenceDeviceByName(u"\\Device\\DX610Fdo0");
    if (device) ObDereferenceObject(device);  // the machine keeps it
    return device;
}

Dx610DeviceProbe Probe() {
    Dx610DeviceProbe probe{};
    const NTSTATUS status = CallEntry<Dx610ProbeDeviceFunction>(DX610_PROBE_DEVICE_EXPORT, Fdo(), &probe);
    if (!NT_SUCCESS(status)) Fail("the device probe failed: 0x%08X", static_cast<unsigned>(status));
    return probe;
}

Dx610EngineProbe Engine() {
    Dx610EngineProbe probe{};
    const NTSTATUS status = CallEntry<Dx610ProbeEngineFunction>(DX610_PROBE_ENGINE_EXPORT, Fdo(), &probe);
    if (!NT_SUCCESS(status)) Fail("the engine probe failed: 0x%08X", static_cast<unsigned>(status));
    return probe;
}

// The extra reference on the module is dropped at once, so that the driver's unload still unmaps it.
void* Entry(const char* name) {
    void* module = dlopen(DX610_TEST_DRIVER_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (!module) return nullptr;
    void* entry = dlsym(module, name);
    dlclose(module);
    return entry;
}

DeviceStatus CheckInvariants() {
    for (const std::string& finding : plat::VerifierTakeFindings()) Fail("verifier: %s", finding.c_str());
    return Panel().Status();
}

}  // namespace dx610::fuzz
