// The machine of the lifecycle target: booted for one input (and again when the input reboots it)
// with two DX-610s, each on its host controller, and the way to each device's function device and
// control interface across unplugs, new plugs and reboots. Pool left at a shutdown and verifier
// findings fail the input.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/registry.h"
#include "sim/machine.h"
#include "usb-driver/test/engine_test_entry.h"
#include "usb-driver/test/test_entry.h"

namespace dx610::fuzz {

inline constexpr size_t kLifecyclePorts = 2;

class LifecycleMachine {
  public:
    // Boots with the values under the driver's "Parameters" key, plugs both devices in and waits for
    // both to start.
    LifecycleMachine(uint64_t seed, const std::vector<plat::RegistryValue>& parameters);
    // Removes every device, shuts the machine down, and fails on pool left allocated.
    ~LifecycleMachine();
    LifecycleMachine(const LifecycleMachine&) = delete;
    LifecycleMachine& operator=(const LifecycleMachine&) = delete;

    sim::Machine& M() { return *machine_; }
    sim::Dx610Model& Device(size_t port) { return machine_->Device(port); }

    // Plugged in and started (its control interface enabled); false once pulled out.
    bool Present(size_t port) const { return present_[port]; }
    // The device goes from the bus; files open on it keep its objects until they close.
    void Unplug(size_t port);
    // A new model on the port, plugged in; fails unless it starts.
    void Plug(size_t port);

    // The function device of the port's present device; fails when there is none.
    PDEVICE_OBJECT Fdo(size_t port) const;
    Dx610DeviceProbe Probe(size_t port) const;
    Dx610EngineProbe Engine(size_t port) const;
    // The port's place among the enabled control interfaces, as SetupAPI lists them; none when its
    // interface is not enabled.
    std::optional<size_t> Member(size_t port) const;
    // The port whose control interface is that member; none when no present device has it.
    std::optional<size_t> PortOfMember(size_t member) const;

    // The values under "Parameters" as they stand.
    static std::vector<plat::RegistryValue> Parameters();
    // DwordOf(Parameters(), name), read without a copy of the whole key.
    static std::optional<uint32_t> Parameter(std::string_view name);

  private:
    void WaitStarted(size_t port);

    std::unique_ptr<sim::Machine> machine_;
    bool present_[kLifecyclePorts] = {};
    uint32_t unit_[kLifecyclePorts] = {};
    std::u16string fdoName_[kLifecyclePorts];  // of the unit's function device
    std::u16string link_[kLifecyclePorts];
};

// A REG_DWORD of exactly four bytes among the values; none otherwise.
std::optional<uint32_t> DwordOf(const std::vector<plat::RegistryValue>& values, std::string_view name);

}  // namespace dx610::fuzz
