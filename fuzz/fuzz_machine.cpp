#include "fuzz/fuzz_machine.h"

#include <dlfcn.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "fuzz/driver_coverage.h"
#include "fuzz/machine_reset.h"
#include "platform/kernel/boot.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/io_device.h"
#include "platform/kernel/io_interface.h"
#include "platform/kernel/object.h"
#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/spinlock.h"
#include "platform/kernel/verifier.h"
#include "platform/portcls/ks.h"
#include "shared/control_interface.h"
#include "sim/dx610_descriptors.h"

namespace dx610::fuzz {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<sim::Machine> g_machine;
std::unique_ptr<ControlProcess> g_panel;
uint64_t g_seed = 0;  // the schedule's seed, from the input

// A machine that Machine() booted, kept for the next input: what its boot left, to be reset to.
bool g_kept = false;
MachineState g_booted;
bool g_needsNewDevice = false;
bool g_wdm = false;
bool g_wdmWave = false;
bool g_shipped = false;
std::function<void()> g_install;  // of a target on the shipped driver

uint64_t g_trace = 0;  // FNV-1a of what the input traced
size_t g_traced = 0;

// DX610_FUZZ_PROFILE=1: the real time of each phase of the inputs, printed when the program ends.
enum Phase { kRestore, kNewDevice, kStartFade, kSettle, kBody, kBoot, kShutDown, kPhases };
constexpr std::array<const char*, kPhases> kPhaseNames = {"restore", "new device", "start fade", "settle",
                                                          "body",    "boot",       "shut down"};

struct PhaseTotals {
    bool on = false;
    std::array<std::chrono::steady_clock::duration, kPhases> spent{};
    std::array<uint64_t, kPhases> counts{};
    std::array<plat::VirtualDuration, kPhases> virtualTime{};
    std::array<uint64_t, kPhases> handOffs{};
    uint64_t inputs = 0;
    std::map<std::string, uint64_t> newDeviceReasons;  // why a kept machine's reset plugged anew
    ~PhaseTotals() {
        if (!on) return;
        fprintf(stderr, "dx610 fuzz: %llu inputs\n", static_cast<unsigned long long>(inputs));
        for (const auto& [reason, count] : newDeviceReasons)
            fprintf(stderr, "dx610 fuzz: new device %8llu times: %s\n",
                    static_cast<unsigned long long>(count), reason.c_str());
        for (size_t i = 0; i < kPhases; ++i) {
            if (!counts[i]) continue;
            const double ms = std::chrono::duration<double, std::milli>(spent[i]).count();
            const double n = static_cast<double>(counts[i]);
            fprintf(stderr,
                    "dx610 fuzz: %-10s %8llu times, %10.1f ms, %8.3f ms each, %8.2f ms of virtual time and "
                    "%8.0f turns each\n",
                    kPhaseNames[i], static_cast<unsigned long long>(counts[i]), ms, ms / n,
                    std::chrono::duration<double, std::milli>(virtualTime[i]).count() / n,
                    static_cast<double>(handOffs[i]) / n);
        }
    }
};

PhaseTotals& Totals() {
    static PhaseTotals totals = [] {
        PhaseTotals t;
        // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in the program sets the environment
        t.on = std::getenv("DX610_FUZZ_PROFILE") != nullptr;
        return t;
    }();
    return totals;
}

class PhaseTimer {
  public:
    explicit PhaseTimer(Phase phase) : phase_(phase), start_(std::chrono::steady_clock::now()) {
        if (!Totals().on || !plat::KernelRunning()) return;
        virtualStart_ = plat::Now();
        handOffs_ = plat::Scheduler::Get().HandOffs();
    }
    ~PhaseTimer() {
        PhaseTotals& t = Totals();
        if (!t.on) return;
        t.spent[phase_] += std::chrono::steady_clock::now() - start_;
        ++t.counts[phase_];
        if (!plat::KernelRunning() || !virtualStart_) return;
        t.virtualTime[phase_] += plat::Now() - *virtualStart_;
        t.handOffs[phase_] += plat::Scheduler::Get().HandOffs() - handOffs_;
    }
    PhaseTimer(const PhaseTimer&) = delete;
    PhaseTimer& operator=(const PhaseTimer&) = delete;

  private:
    Phase phase_;
    std::chrono::steady_clock::time_point start_;
    std::optional<plat::VirtualDuration> virtualStart_;  // none when no machine ran at the start
    uint64_t handOffs_ = 0;
};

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

bool HasFilter(const GUID& category, std::u16string_view name) {
    for (const std::u16string& path : plat::IoEnabledDeviceInterfaces(category))
        if (path.size() > name.size() && path.ends_with(name) && path[path.size() - name.size() - 1] == u'\\')
            return true;
    return false;
}

bool DeviceStarted() {
    if (plat::IoEnabledDeviceInterfaces(ControlInterfaceClassGuid).empty() || !Fdo()) return false;
    return !g_wdm ||
           (HasFilter(KSCATEGORY_AUDIO, u"Midi1") && HasFilter(KSCATEGORY_AUDIO, u"MidiC") &&
            HasFilter(KSCATEGORY_TOPOLOGY, u"Topology") &&
            (!g_wdmWave || (HasFilter(KSCATEGORY_AUDIO, u"Wave1") && HasFilter(KSCATEGORY_AUDIO, u"Wave2"))));
}

void WriteWdmSettings() {
    if (!g_wdm) return;
    const ULONG midiOnly = g_wdmWave ? 0 : 1;  // the MIDI and topology filters need no wave stream
    plat::RegistryCreateKeyPath(sim::kDx610ParametersPath);
    plat::RegistrySetValue(sim::kDx610ParametersPath, "MidiOnlyMode", REG_DWORD, &midiOnly, sizeof(midiOnly));
}

}  // namespace

bool FreeSchedule() {
    static const bool free = [] {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in the program sets the environment
        const char* mode = std::getenv("DX610_SCHEDULE");
        return mode && std::strcmp(mode, "free") == 0;
    }();
    return free;
}

void RunLooking(int64_t first, const std::function<int64_t()>& look) {
    constexpr LONGLONG kStepTicks = std::chrono::duration_cast<std::chrono::nanoseconds>(1ms).count() / 100;
    struct Watch {
        const std::function<int64_t()>& look;
        KEVENT done{};
        static void Step(void* context) {
            auto* watch = static_cast<Watch*>(context);
            const int64_t steps = watch->look();
            if (steps > 0)
                plat::ScheduleAt(plat::NowTicks() + steps * kStepTicks, Step, watch);
            else
                KeSetEvent(&watch->done, IO_NO_INCREMENT, FALSE);
        }
    };
    Watch watch{look};
    KeInitializeEvent(&watch.done, NotificationEvent, FALSE);
    plat::ScheduleAt(plat::NowTicks() + first * kStepTicks, &Watch::Step, &watch);
    plat::Scheduler& scheduler = plat::Scheduler::Get();
    const bool story = scheduler.StoryRunning(true);  // the time passes as in RunFor
    KeWaitForSingleObject(&watch.done, Executive, KernelMode, FALSE, nullptr);
    if (story) scheduler.StoryRunning(false);
}

bool RunStepsUntil(const std::function<bool()>& condition, plat::VirtualDuration limit) {
    if (FreeSchedule()) return g_machine->RunUntil(condition, limit);
    const LONGLONG end = plat::NowTicks() + limit.count() / 100;
    if (condition()) return true;
    if (plat::NowTicks() >= end) return false;
    bool met = false;
    RunLooking(1, [&]() -> int64_t {
        met = condition();
        return met || plat::NowTicks() >= end ? 0 : 1;
    });
    return met;
}

namespace {

// The last surface report a wait saw come, on which model: it came in this frame or later.
struct ReportSeen {
    const sim::Dx610Model* device = nullptr;
    uint64_t count = 0;
    int64_t frame = 0;
};
ReportSeen g_reportSeen;

// A wait for the DX-610's surface reports, from look to look at its state.
struct ReportWait {
    sim::Dx610Model& device;
    uint64_t count;
    plat::VirtualDuration end;
    int64_t steps = 0;
    uint64_t before = 0;
    bool reached = false;
    bool early = false;  // a report came before the steps run at once had ended

    // The steps to the next look, 0 when the wait is over.
    int64_t Plan(const sim::DeviceState& state) {
        reached = state.surfaceReports >= count;
        if (reached || plat::Now() >= end) return 0;
        steps = 1;
        // A frame of margin on either side: the report may have come a frame before the one it was
        // seen in, and a step may end at the start of a frame.
        if (!FreeSchedule() && g_reportSeen.device == &device && g_reportSeen.count == state.surfaceReports)
            steps = g_reportSeen.frame + sim::SURFACE_INTERVAL_MS - 2 - static_cast<int64_t>(state.frame);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - plat::Now()).count();
        steps = std::max<int64_t>(1, std::min<int64_t>(steps, left));
        before = state.surfaceReports;
        return steps;
    }
    // At the end of the steps planned.
    int64_t operator()() {
        const sim::DeviceState state = device.State();
        if (state.surfaceReports != before) {
            if (steps > 1) {
                early = true;
                return 0;
            }
            g_reportSeen = {&device, state.surfaceReports, static_cast<int64_t>(state.frame) - 1};
        }
        return Plan(state);
    }
};

// As RunUntil(the DX-610 has sent count surface reports, limit), stopping at the same step of
// virtual time. The device sends a report 8 frames after the last one at the earliest, so the steps
// that end before then are run at once; the clock looks at the device at the end of each run, so that
// the calling thread wakes once for the whole wait. In the free schedule, where the machine's threads
// run on while this one looks, the calling thread looks itself, a step at a time.
bool RunUntilReports(uint64_t count, plat::VirtualDuration limit) {
    ReportWait wait{g_machine->Device(), count, plat::Now() + limit};
    const int64_t first = wait.Plan(wait.device.State());
    if (FreeSchedule()) {
        for (int64_t steps = first; steps > 0; steps = wait())
            g_machine->RunFor(std::chrono::milliseconds(steps));
    } else if (first > 0) {
        RunLooking(first, [&wait] { return wait(); });
    }
    if (wait.early)
        Fail("a surface report came sooner than %u frames after the last", sim::SURFACE_INTERVAL_MS);
    return wait.reached;
}

// The start's last steps done (the first reports, the settings writer), inputs start just after a
// surface report, so that the reports fall at the same points of a kept machine's input as of a fresh
// one's.
void Settle(plat::VirtualDuration first = 50ms) {
    const PhaseTimer timer(kSettle);
    g_machine->RunFor(first);
    if (!RunUntilReports(g_machine->Device().State().surfaceReports + 1, 1s))
        Fail("the DX-610 sends no surface reports");
}

// An input starts just after a surface report, with no register write of the driver's in flight (a
// target may count the write contexts the input made). afterReport: the machine is just after one.
void StartInput(bool afterReport = false) {
    if (!afterReport) Settle(0ms);
    const PhaseTimer timer(kSettle);
    if (!g_machine->RunUntil([] { return Probe().registerWritesFree == g_booted.probe.registerWritesFree; },
                             50ms))
        Fail("the register writes of a surface report do not drain");
}

void WriteValues(const std::vector<RegistryValue>& values) {
    for (const RegistryValue& v : values) {
        plat::RegistryCreateKeyPath(v.path);
        plat::RegistrySetValue(v.path, v.name, v.type, v.data.data(), v.data.size());
    }
}

void CheckRemoved() {
    for (const ULONG tag : {plat::PoolTag("Wdm "), plat::PoolTag("HWnp")})
        if (const SIZE_T blocks = plat::PoolOutstandingCount(tag))
            Fail("%zu blocks of pool tag \"%s\" left after the device was removed",
                 static_cast<size_t>(blocks), plat::PoolTagText(tag).c_str());
}

// The device goes and comes back as a new one, with the registry as the boot left it.
void NewDevice() {
    std::optional<PhaseTimer> timer(kNewDevice);
    g_panel.reset();
    if (DeviceStarted()) g_machine->Unplug();
    plat::PnpWaitIdle();  // a device pulled out earlier goes with the last handle's close
    for (const ULONG tag : {plat::PoolTag("Wdm "), plat::PoolTag("HWnp")})
        if (const SIZE_T blocks = plat::PoolOutstandingCount(tag))
            Fail("%zu blocks of pool tag \"%s\" left after the device was removed",
                 static_cast<size_t>(blocks), plat::PoolTagText(tag).c_str());
    RestoreRegistry(g_booted);
    g_reportSeen = {};  // a new model, perhaps where the old one was
    g_machine->PlugNewDevice();
    if (!RunStepsUntil(DeviceStarted, 2s)) Fail("the DX-610 did not start again");
    g_panel = std::make_unique<ControlProcess>();
    timer.reset();
    Settle();
    const PhaseTimer fade(kStartFade);
    SettleStart(g_booted.status.sampleRate);
}

// What the last input left for the next surface report (the ramp of an input switch, a resend of the
// surface) is taken and its register writes drained before the state is compared, as an input
// starts; true when the machine is at that point.
bool TakeReportWork() {
    const PhaseTimer timer(kSettle);
    return RunUntilReports(g_machine->Device().State().surfaceReports + 1, 100ms) &&
           g_machine->RunUntil([] { return Probe().registerWritesFree == g_booted.probe.registerWritesFree; },
                               50ms);
}

// The turns of an input follow from its seed alone: a thread that the boot or the reset left runnable
// (the clock amid the callback that woke this one, as the last turns before fell) runs out its turn
// first, with no time passing, so that the seed's first pick is made among the same threads.
void StartSchedule(uint64_t seed) {
    if (plat::DeterministicSchedule()) plat::LetOthersRunUntil([] { return false; });
    plat::ReseedSchedule(seed);
}

void Reset() {
    const bool started = !g_needsNewDevice && DeviceStarted();
    const bool afterReport = started && TakeReportWork();
    const plat::VirtualDuration reported = plat::Now();
    std::optional<PhaseTimer> timer(kRestore);
    bool atReport = false;
    const bool restored = started && RestoreMachineState(g_booted, atReport);
    timer.reset();
    if (!restored && Totals().on)
        ++Totals().newDeviceReasons[g_needsNewDevice   ? std::string("the input asked for one")
                                    : !DeviceStarted() ? std::string("the device is not started")
                                                       : ReadMachineState().Differences(g_booted)];
    if (!restored) {
        NewDevice();
        const PhaseTimer checking(kRestore);
        const MachineState now = ReadMachineState();
        if (!(now == g_booted))
            Fail("a new device does not start as the booted one did: %s", now.Differences(g_booted).c_str());
    }
    g_needsNewDevice = false;
    // A reset that ran no time after the report starts the input just after it.
    StartInput(restored && ((afterReport && plat::Now() == reported) || atReport));
}

}  // namespace

// The free schedule keeps every CPU.
void KeepOnOneCpu() {
    static const bool pinned = [] {
        if (FreeSchedule()) return false;
        const int cpu = sched_getcpu();
        if (cpu < 0) return false;
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        return sched_setaffinity(0, sizeof set, &set) == 0;
    }();
    (void)pinned;
}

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
    // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in the program sets the environment
    static const bool fresh = std::getenv("DX610_FUZZ_FRESH") != nullptr;
    if (fresh) ShutDown();
    uint64_t seed = 0xCBF29CE484222325ULL;  // FNV-1a of the input
    for (size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 0x100000001B3ULL;
    g_seed = seed;
    g_trace = 0xCBF29CE484222325ULL;
    g_traced = 0;
    if (g_machine && g_kept) Reset();
    if (g_machine) StartSchedule(seed);
    DriverCoverageBeginInput();
}

InputScope::~InputScope() {
    DriverCoverageEndInput();
}

sim::Machine& Boot(const std::vector<RegistryValue>& values) {
    ShutDown();
    KeepOnOneCpu();
    const PhaseTimer timer(kBoot);
    plat::VerifierSetHandler(VerifierFinding);
    sim::MachineOptions options;
    options.seed = g_seed;
    // Most targets reach into the driver through its test entries.
    if (!g_shipped) options.driverModule = DX610_TEST_DRIVER_PATH;
    if (g_wdm) {
        options.installWdmDriver = true;
        options.wdmDriverModule = DX610WDM_TEST_DRIVER_PATH;
    }
    options.beforeDevices = [&values] {
        if (g_install) g_install();
        WriteWdmSettings();
        WriteValues(values);
    };
    g_reportSeen = {};
    g_machine = std::make_unique<sim::Machine>(std::move(options));
    // The fuzzer ends the program with exit(), which ends this thread's objects first: the machine goes
    // before the scheduler's record of the thread (made by the machine, so ended after this one).
    thread_local ShutDownAtExit atExit;
    atExit.armed = true;
    if (!RunStepsUntil(DeviceStarted, 2s)) Fail("the DX-610 did not start");
    g_panel = std::make_unique<ControlProcess>();
    return *g_machine;
}

sim::Machine& Machine() {
    if (!g_machine) {
        Boot();
        Settle();
        SettleStart(g_panel->Status().sampleRate);
        g_booted = ReadMachineState();
        StartInput();  // as a reset ends
        g_kept = true;
        g_needsNewDevice = false;
        StartSchedule(g_seed);  // the input's turns follow from its seed alone
    }
    return *g_machine;
}

void UseWdmDriver(WdmFilters filters) {
    g_wdm = true;
    g_wdmWave = filters == WdmFilters::WaveToo;
}

void UseShippedDriver(std::function<void()> install) {
    g_shipped = true;
    g_install = std::move(install);
}

void NeedsNewDevice() {
    g_needsNewDevice = true;
}

void PlugInAgain() {
    Machine();
    NewDevice();
}

void PlugInAnew(const std::vector<RegistryValue>& values, const std::vector<std::string>& emptied) {
    if (!g_machine || g_kept) Fail("no booted machine to plug a device into");
    const PhaseTimer timer(kNewDevice);
    g_panel.reset();
    if (DeviceStarted()) g_machine->Unplug();
    plat::PnpWaitIdle();
    CheckRemoved();
    plat::DebugTakeLines();  // bounded, but a kept machine would hold them from input to input
    // The registry as a boot with the values has it: the driver writes only under "Parameters".
    plat::RegistryDeleteValues(sim::kDx610ParametersPath);
    for (const std::string& path : emptied) plat::RegistryDeleteValues(path);
    WriteWdmSettings();
    WriteValues(values);
    g_reportSeen = {};  // a new model, perhaps where the old one was
    g_machine->PlugNewDevice();
    if (!RunStepsUntil(DeviceStarted, 2s)) Fail("the DX-610 did not start again");
    g_panel = std::make_unique<ControlProcess>();
}

bool Running() {
    return g_machine != nullptr;
}

void ShutDown() {
    g_kept = false;
    if (!g_machine) return;
    const PhaseTimer timer(kShutDown);
    g_panel.reset();
    g_machine.reset();
    const std::string leaks = sim::Machine::LastShutdownLeaks();
    if (!leaks.empty()) Fail("pool left allocated after every device was removed:\n%s", leaks.c_str());
}

void RunFor(plat::VirtualDuration duration) {
    Machine().RunFor(duration);
}

void RunReports(uint64_t count) {
    if (!RunUntilReports(Machine().Device().State().surfaceReports + count, 1s))
        Fail("the DX-610 sends no surface reports");
}

bool RunUntilSurfaceReports(uint64_t total, plat::VirtualDuration limit) {
    Machine();
    return RunUntilReports(total, limit);
}

ControlProcess& Panel() {
    Machine();
    return *g_panel;
}

PDEVICE_OBJECT Fdo() {
    // Every check asks; a lookup by name upcases it and searches the names. While the object the last
    // lookup found still has its name, it is the device of that name (a freed address is only a key of
    // the name table here, never read).
    thread_local PDEVICE_OBJECT last = nullptr;
    thread_local std::u16string lastName;
    if (last && plat::IoDeviceNamed(last, lastName)) return last;
    last = plat::IoReferenceDeviceByName(u"\\Device\\DX610Fdo0");
    if (!last) return nullptr;
    ObDereferenceObject(last);  // the machine keeps it
    lastName = plat::IoDeviceName(last);
    return last;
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

// The extra reference on the module is dropped at once: only the driver's loader holds the module.
// The loader keeps a module's image from its first load to the end of the program (driver_image.h),
// so an export found once stays where it is: the probes after every step look it up once.
void* Entry(const char* name) {
    thread_local std::map<std::string, void*, std::less<>> found;
    if (auto it = found.find(std::string_view(name)); it != found.end()) return it->second;
    void* module = dlopen(DX610_TEST_DRIVER_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (!module) return nullptr;
    void* entry = dlsym(module, name);
    dlclose(module);
    if (entry) found.emplace(name, entry);
    return entry;
}

void Trace(const void* bytes, size_t size) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < size; ++i) g_trace = (g_trace ^ p[i]) * 0x100000001B3ULL;
    g_traced += size;
}

int RunInput(const uint8_t* data, size_t size, void (*body)(const uint8_t* data, size_t size)) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in the program sets the environment
    static const bool check = std::getenv("DX610_FUZZ_CHECK_RESET") != nullptr;
    uint64_t reset = 0;
    size_t resetBytes = 0;
    ++Totals().inputs;
    {
        InputScope scope(data, size);
        const PhaseTimer timer(kBody);
        body(data, size);
        reset = g_trace;
        resetBytes = g_traced;
    }
    if (!check) return 0;
    ShutDown();
    {
        InputScope scope(data, size);
        body(data, size);
        if (g_trace != reset || g_traced != resetBytes)
            Fail(
                "the input ran otherwise on a reset machine (%zu bytes traced, hash %016llx) than on a fresh "
                "one (%zu bytes, hash %016llx)",
                resetBytes, static_cast<unsigned long long>(reset), g_traced,
                static_cast<unsigned long long>(g_trace));
    }
    return 0;
}

DeviceStatus CheckInvariants() {
    for (const std::string& finding : plat::VerifierTakeFindings()) Fail("verifier: %s", finding.c_str());
    return Panel().Status();
}

void EndInput(bool removed) {
    if (removed) {
        for (const std::string& finding : plat::VerifierTakeFindings()) Fail("verifier: %s", finding.c_str());
        return;
    }
    const DeviceStatus status = CheckInvariants();
    Trace(&status, sizeof status);
}

}  // namespace dx610::fuzz
