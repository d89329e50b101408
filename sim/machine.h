// The simulated computer: a fresh kernel with its registry, USB host controllers with DX-610 models
// plugged in, and the DX610 driver installed, loaded and started by the PnP manager. Tests and the
// rig drive everything through it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/boot.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/io_types.h"
#include "platform/usb/host_controller.h"
#include "sim/dx610_model.h"

namespace sim {

inline constexpr char kServicesPath[] = "\\Registry\\Machine\\System\\CurrentControlSet\\Services";
inline constexpr char kDx610ServicePath[] = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\DX610";
inline constexpr char kDx610ParametersPath[] =
    "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\DX610\\Parameters";

struct MachineOptions {
    std::string registryFile;    // loaded at boot when it exists, saved when the machine shuts down
    bool freshRegistry = false;  // do not load registryFile, only save over it
    uint32_t firstFrame = 0;     // the first device's host controller starts its frame numbers here
    double pace = 0;             // 0 runs as fast as possible, 1 paces the clock to real time
    // The seed that orders the machine's threads; none takes DX610_SEED, or a fixed default.
    std::optional<uint64_t> seed;
    std::optional<plat::ScheduleMode> schedule;  // none: DX610_SCHEDULE, or deterministic
    // Virtual time the constructing thread may wait outside RunFor and RunUntil (plat::BootOptions).
    std::chrono::nanoseconds waitLimit = plat::BootOptions{}.waitLimit;
    bool plugDevice = true;  // plug the first DX-610 in at boot
    bool installDriver = true;
    bool installAsioDriver = true;  // the AsioDX610 module and its COM and ASIO registration
    // The module the DX610 service loads; empty for the shipped driver. Tests that need a probe
    // give the test module.
    std::string driverModule;
    // DX610Wdm on the child audio device's hardware ID, as its installer puts it. Off by default: the
    // child then has no driver, and tests that bind a client of their own install it on that ID.
    bool installWdmDriver = false;
    std::string wdmDriverModule;  // empty for the shipped module
    // Runs once the registry is ready and the driver installed, before any device is enumerated.
    std::function<void()> beforeDevices;
    // Runs on the first device's host controller before the device is plugged in.
    std::function<void(plat::usb::HostController&)> configureController;
};

class Machine {
  public:
    explicit Machine(MachineOptions options = {});
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The DX-610 models, one per host controller.
    Dx610Model& Device(size_t index = 0);
    size_t DeviceCount() const { return ports_.size(); }
    // Another DX-610 on a host controller of its own, plugged in and started; returns its index.
    size_t AddDevice(uint32_t firstFrame = 0);
    void Plug(size_t index = 0);
    void Unplug(size_t index = 0);
    // An unplugged device's port gets a new model, as it comes from the factory, plugged in.
    void PlugNewDevice(size_t index = 0);
    PDEVICE_OBJECT DevicePdo(size_t index = 0);
    plat::usb::HostController& Controller(size_t index = 0);

    NTSTATUS Sleep();
    void Wake();

    void RunFor(plat::VirtualDuration duration);
    bool RunUntil(const std::function<bool()>& condition, plat::VirtualDuration limit);

    std::vector<std::string> TraceLines() const;  // the kernel debug output so far
    // False with the reason when the file could not be written. A file that could not be loaded at
    // boot is never written over.
    bool SaveRegistry(std::string* error = nullptr) const;

    // Pool still allocated when the last machine had removed every device (empty when none).
    static std::string LastShutdownLeaks();
    // Why the last machine's save at shutdown failed (empty when it succeeded or had no file).
    static std::string LastRegistrySaveError();

  private:
    struct Port;
    MachineOptions options_;
    std::string loadError_;
    std::vector<std::unique_ptr<Port>> ports_;
};

}  // namespace sim
