/*
 * Brings up a simulated computer in the constructor and takes it down in the destructor. Each
 * entry of ports_ pairs a USB port with the model plugged into it, and the methods that take an
 * index look it up with at(), so a bad index throws std::out_of_range. Most other methods pass
 * straight on to the plat layer. A failed registry load is remembered in loadError_, which later
 * decides whether SaveRegistry may write.
 */
#include "sim/machine.h"

#include <filesystem>
#include <utility>

#include "platform/kernel/boot.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/power_manager.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/registry_file.h"
#include "platform/kernel/thread.h"
#include "platform/usb/usb_bus.h"
#include "platform/win32/shell_api.h"
#include "sim/asio_install.h"

namespace sim {
namespace {
constexpr char kChildHardwareId[] = "*QXV0005";  // the child audio device's, as DX610 reports it
// Both are filled by ~Machine and live outside the object, so they can be read once the machine is
// gone; the next shutdown replaces them.
std::string g_lastShutdownLeaks;
std::string g_lastRegistrySaveError;
}  // namespace

std::string Machine::LastShutdownLeaks() {
    return g_lastShutdownLeaks;
}
std::string Machine::LastRegistrySaveError() {
    return g_lastRegistrySaveError;
}

struct Machine::Port {
    plat::usb::UsbPort* port;
    std::unique_ptr<Dx610Model> model;
};

Machine::Machine(MachineOptions options) : options_(std::move(options)) {
    plat::KernelBoot(plat::BootOptions{options_.pace, options_.seed, options_.schedule, options_.waitLimit});
    plat::AttachCurrentThread("machine");
    // A failed load does not stop the boot. SaveRegistry takes a non-empty loadError_ as the sign
    // of failure, so a failure that came without a reason is given one here.
    if (!options_.registryFile.empty() && !options_.freshRegistry &&
        std::filesystem::exists(options_.registryFile) &&
        !plat::RegistryLoadFromFile(options_.registryFile, &loadError_) && loadError_.empty())
        loadError_ = "it could not be read";
    if (options_.installDriver) {
#ifdef DX610_DRIVER_PATH
        const std::string module = options_.driverModule.empty() ? DX610_DRIVER_PATH : options_.driverModule;
        plat::PnpInstallDriver("DX610", module, {"USB\\VID_6100&PID_0610"});
        plat::RegistryCreateKeyPath(kDx610ParametersPath);
#endif
    }
#ifdef DX610WDM_DRIVER_PATH
    if (options_.installWdmDriver) {
        const std::string module =
            options_.wdmDriverModule.empty() ? DX610WDM_DRIVER_PATH : options_.wdmDriverModule;
        plat::PnpInstallDriver("DX610Wdm", module, {kChildHardwareId});
    }
#endif
#ifdef DX610_ASIO_DRIVER_PATH
    if (options_.installAsioDriver) InstallAsioDriver(DX610_ASIO_DRIVER_PATH);
#endif
    plat::win32::ShellClearLaunches();
    if (options_.beforeDevices) options_.beforeDevices();
    auto first = std::make_unique<Port>();
    first->port = plat::usb::AddUsbHostController(options_.firstFrame);
    first->model = std::make_unique<Dx610Model>();
    if (options_.configureController) options_.configureController(*plat::usb::PortController(first->port));
    // Stored before Plug(0), which finds the port through ports_.
    ports_.push_back(std::move(first));
    plat::PnpEnumerateRoot();
    if (options_.plugDevice) Plug(0);
}

// Devices and bus go first, so the leak report shows only pool that outlived them. The registry is
// saved before the kernel shuts down, and the models are freed last because the USB layer was
// given plain pointers to them.
Machine::~Machine() {
    plat::PnpRemoveAll();
    plat::usb::UsbBusShutdown();
    g_lastShutdownLeaks = plat::PoolLeakReport();
    // SaveRegistry leaves the string alone when no file is named, so an earlier machine's error
    // would otherwise remain.
    g_lastRegistrySaveError.clear();
    SaveRegistry(&g_lastRegistrySaveError);
    plat::DetachCurrentThread();
    plat::KernelShutdown();
    ports_.clear();
}

Dx610Model& Machine::Device(size_t index) {
    return *ports_.at(index)->model;
}

// Plugs the device in whatever plugDevice says, and does not run configureController. With one
// port present, the new one gets index 1.
size_t Machine::AddDevice(uint32_t firstFrame) {
    auto port = std::make_unique<Port>();
    port->port = plat::usb::AddUsbHostController(firstFrame);
    port->model = std::make_unique<Dx610Model>();
    ports_.push_back(std::move(port));
    plat::PnpEnumerateRoot();
    Plug(ports_.size() - 1);
    return ports_.size() - 1;
}

void Machine::Plug(size_t index) {
    Port& p = *ports_.at(index);
    plat::usb::PlugUsbDevice(p.port, p.model.get());
}

void Machine::Unplug(size_t index) {
    plat::usb::UnplugUsbDevice(ports_.at(index)->port);
}

void Machine::PlugNewDevice(size_t index) {
    Port& p = *ports_.at(index);
    // The old model lives in this local until the method returns; freeing it before Plug would
    // leave the controller pointing at a destroyed object.
    std::unique_ptr<Dx610Model> old = std::exchange(p.model, std::make_unique<Dx610Model>());
    Plug(index);  // the controller lets go of the old model here
}

PDEVICE_OBJECT Machine::DevicePdo(size_t index) {
    return plat::usb::UsbDevicePdo(ports_.at(index)->port);
}

plat::usb::HostController& Machine::Controller(size_t index) {
    return *plat::usb::PortController(ports_.at(index)->port);
}

NTSTATUS Machine::Sleep() {
    return plat::PowerSleep();
}

void Machine::Wake() {
    plat::PowerWake();
}

void Machine::RunFor(plat::VirtualDuration duration) {
    plat::RunFor(duration);
}

bool Machine::RunUntil(const std::function<bool()>& condition, plat::VirtualDuration limit) {
    return plat::RunUntil(condition, limit);
}

std::vector<std::string> Machine::TraceLines() const {
    return plat::DebugLines();
}

bool Machine::SaveRegistry(std::string* error) const {
    if (options_.registryFile.empty()) return true;
    if (!loadError_.empty()) {
        if (error) *error = "not saved, the file was not loaded: " + loadError_;
        return false;
    }
    return plat::RegistrySaveToFile(options_.registryFile, error);
}

}  // namespace sim
