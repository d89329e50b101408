// The state that one input can leave in a kept machine, and taking it back to what the boot left.
// Internal to the harness (fuzz_machine.cpp).
#pragma once

#include <string>
#include <vector>

#include "platform/kernel/registry.h"
#include "shared/asio_records.h"
#include "shared/panel_records.h"
#include "usb-driver/test/engine_test_entry.h"
#include "usb-driver/test/test_entry.h"

namespace dx610::fuzz {

// Everything of the driver, the device and the registry that a later input could tell apart from a
// fresh boot, read through the panel's requests, the test entries and the model.
struct MachineState {
    Dx610DeviceProbe probe;
    uint32_t clients, engineBusy, captureRunning, capturePending, playbackArmed, captureResources;
    SurfaceSettings surface;
    DeviceStatus status;
    AsioStatus asio;
    uint32_t bufferSize, tunerChannel, tuningStandard, inputMode, midiOnly;
    TunerReading tuner;
    size_t driverPool;                         // blocks of the driver's tag
    std::vector<std::vector<uint8_t>> device;  // the model's registers, LEDs, gains, channel status, setup
    std::vector<plat::RegistryKeyContents> registry;

    bool operator==(const MachineState&) const;
    std::string Differences(const MachineState& other) const;
};

MachineState ReadMachineState();

// Ends the clients the panel may have left (the tuner, the change notification) and restores the
// driver's registry key. False when the state still differs from the booted one (the caller then
// plugs the device in anew). atReport: it ended where an input starts, just after a surface report
// with the report's register writes drained.
bool RestoreMachineState(const MachineState& booted, bool& atReport);
// Has the driver write the device's control register, channel status and gains anew from its settings
// and lets it take the requests.
void RewriteDeviceRegisters(uint32_t sampleRate);
// After a kept machine's device started: the start's fade over, the pool of write contexts grown to
// its room and the registers written anew, so that a reset can bring the device back to the same.
void SettleStart(uint32_t sampleRate);
// The driver's registry key alone, as the boot left it.
void RestoreRegistry(const MachineState& booted);

}  // namespace dx610::fuzz
