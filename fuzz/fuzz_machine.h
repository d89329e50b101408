// The harness of the fuzz targets: one simulated machine at a time with the DX-610 plugged in and the
// DX610 driver started (booted with registry values of the input's, or kept from input to input), a
// control-panel process on its control device, the driver's test entries, and the checks each input
// ends with. Every failed check and every verifier finding aborts with its message, which the fuzzer
// reports as a crash of the input.
//
// A target:
//     extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
//         dx610::fuzz::InputScope input(data, size);
//         dx610::fuzz::Machine();  // or Boot(values) for a fresh one
//         ... drive the driver, RunFor(...) ...
//         dx610::fuzz::CheckInvariants();
//         return 0;
//     }
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fuzz/control_process.h"
#include "platform/kernel/clock.h"
#include "sim/machine.h"
#include "usb-driver/test/engine_test_entry.h"
#include "usb-driver/test/test_entry.h"

namespace dx610::fuzz {

// Aborts with the message.
[[noreturn, gnu::format(printf, 1, 2)]] void Fail(const char* format, ...);

// One input's run: the fuzzer sees the driver's coverage of this input. A machine kept from the last
// input is reset first (see Machine()); with DX610_FUZZ_FRESH set in the environment it is shut down
// instead. The order of the machine's threads follows from the input: a machine booted for it takes
// its seed, and a kept one is reseeded with it.
class InputScope {
  public:
    InputScope(const uint8_t* data, size_t size);
    ~InputScope();
    InputScope(const InputScope&) = delete;
    InputScope& operator=(const InputScope&) = delete;
};

// A registry value written before the device is constructed; a type of REG_NONE with no data still
// makes the value.
struct RegistryValue {
    std::string path;  // a full key path, e.g. sim::kDx610ParametersPath
    std::string name;
    ULONG type;
    std::vector<uint8_t> data;
};

// Called before the first machine: every machine then installs DX610Wdm (its test module) on the
// child audio device, in MIDI-only mode unless the wave filters are asked for too, and a device counts
// as started once its MIDI and topology filters (and its wave filters) are.
enum class WdmFilters { MidiOnly, WaveToo };
void UseWdmDriver(WdmFilters filters = WdmFilters::MidiOnly);
// Called before the first machine: every machine then loads the shipped DX610 module, which has no
// test entries (Probe, Engine and Entry are not for such a target; its machines are booted, not
// kept), and runs install once the driver is installed, before any device is enumerated.
void UseShippedDriver(std::function<void()> install = {});

// In the deterministic schedule one of the machine's threads runs at a time, and each hand-off of the
// turn wakes the next thread: on the same CPU that costs a fraction of a wake-up across CPUs. The
// calling thread (and every thread it makes after) stays on the CPU it runs on; called before a machine
// is made (Boot does), and once is enough.
void KeepOnOneCpu();

// Shuts down the machine that runs, if any, and boots a new one with the values; fails when the
// device does not start and open its control device.
sim::Machine& Boot(const std::vector<RegistryValue>& values = {});
// The machine that runs, booted without values when there is none. A machine booted here is kept from
// input to input: the next InputScope takes it back to the state this boot left (processes, handles,
// clients, settings, registry, pool, device), or plugs the device in anew when an input left what
// requests cannot undo (a pulled-out device, a saved snapshot, a fault), and starts the input at the
// same point of the surface's report cycle.
sim::Machine& Machine();
// The input left state that only a new device start undoes.
void NeedsNewDevice();
// The device pulled out (when it is still in) and a new one plugged in and started, with the registry
// as the boot left it and the panel process opened on it anew; every other process must have closed
// its handles of the old device first.
void PlugInAgain();
// For a target that boots with Boot() and reads its input at a device start: the device pulled out
// (the driver unloads with its last device, so the next start loads it afresh), and a new one plugged
// in and started on the registry as Boot(values) makes it: the driver's "Parameters" key and the
// emptied keys lose every value, then the values are written. The panel process is opened on it anew
// and the kernel debug output so far is dropped. Fails unless a booted machine runs.
void PlugInAnew(const std::vector<RegistryValue>& values, const std::vector<std::string>& emptied = {});
bool Running();
// Ends the panel process, shuts the machine down and fails on pool left allocated.
void ShutDown();

void RunFor(plat::VirtualDuration duration);
// Runs until the DX-610 has sent count more surface reports; fails when it sends none.
void RunReports(uint64_t count);
// As RunUntil(the DX-610 has sent total surface reports since it was plugged in, limit), stopping at
// the same step; the calling thread wakes once for the whole wait.
bool RunUntilSurfaceReports(uint64_t total, plat::VirtualDuration limit);
// The free schedule (DX610_SCHEDULE=free): the machine's threads run on while the harness looks.
bool FreeSchedule();
// Runs the machine with look() called by the clock first after `first` milliseconds, then after as
// many as it returns, until it returns 0: the calling thread wakes once, not at every look. look()
// only reads the machine's state (the clock may not wait). Deterministic schedule only.
void RunLooking(int64_t first, const std::function<int64_t()>& look);
// As Machine().RunUntil(condition, limit) in steps of a millisecond, stopping at the same step, with
// the condition looked at by the clock at the end of each step; in the free schedule, RunUntil itself.
// For a condition the clock may look at: one that waits for nothing.
bool RunStepsUntil(const std::function<bool()>& condition, plat::VirtualDuration limit);
// What a request leaves for the next surface report is taken at the first one the device sends after
// it; by the second, the driver has processed that one.
inline constexpr uint64_t kReportsTaken = 2;

// The control-panel process that the harness keeps open on the device while the machine runs.
ControlProcess& Panel();

// The driver's function device of the first DX-610 and its test entries.
PDEVICE_OBJECT Fdo();
Dx610DeviceProbe Probe();
Dx610EngineProbe Engine();
// The module's export, null when it has none; valid while the module is loaded.
void* Entry(const char* name);

// What the input did, as a fresh boot and a reset machine must both see it (DX610_FUZZ_CHECK_RESET).
void Trace(const void* bytes, size_t size);

// Runs the input's body in its InputScope. With DX610_FUZZ_CHECK_RESET set, it runs twice, on the
// machine reset from the last input and on a freshly booted one, and fails unless both traced the
// same.
int RunInput(const uint8_t* data, size_t size, void (*body)(const uint8_t* data, size_t size));

// No verifier finding (they abort as they happen) and the driver still answers the panel's status
// request with the whole record; returns that record.
DeviceStatus CheckInvariants();

// The end of an input of a target that keeps its machine: with the device pulled out (the next reset
// plugs it in again), no verifier finding; otherwise the invariants, and the status record traced.
void EndInput(bool removed);

}  // namespace dx610::fuzz
