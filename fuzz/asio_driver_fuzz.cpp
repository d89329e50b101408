// The ASIO driver under a hostile host: up to two host processes load AsioDX610 through COM, as hosts
// find it in the registry, and call its operations in any order with any arguments: init twice or
// never, every query with null or odd pointers, any channel and direction, any rate and clock source,
// buffer plans of any shape (null records, counts over the range, channels twice, any size, callbacks
// missing), createBuffers twice, disposeBuffers without buffers, start and stop in any order, any
// future selector, the control panel, and the last Release at any point, also while the stream runs.
// Time runs between the calls; the host's buffer switches can be slow, or call stop, disposeBuffers
// or getSamplePosition from the switch itself. The control panel changes the buffer size from its own
// process, and the device may be pulled out under a running driver.
//
// Checked: every result is one the operation may give, with what it wrote in range (the channel
// names and types, the clock sources, the buffer size, the latencies, the sample position); a refused
// createBuffers hands the host no address; the switches of a stream come with the indexes 0, 1, 0, ...
// and the sample positions 0, F, 2F, ... in the time info, whose rate is the device's; no switch comes
// after stop (or disposeBuffers, or the last Release) returned; the buffers are mapped into the owning
// host's process only; and once every host is gone, the USB driver has no ASIO client, no mapping is
// left, the driver's pool is as the input found it and the verifier found nothing.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "platform/asio/asio_host.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/mdl.h"
#include "platform/kernel/object.h"
#include "platform/kernel/pool.h"
#include "platform/win32/module_api.h"
#include "platform/win32/shell_api.h"
#include "platform/win32/windows.h"
#include "shared/control_codes.h"
#include "sim/register_file.h"

namespace {

using namespace dx610::fuzz;
using namespace std::chrono_literals;

constexpr int kHosts = 2;
constexpr int32_t ASIO_DEFAULT_FRAMES = 256;  // the driver's size before init
constexpr SIZE_T kBlocksPerWriteContext = 3;  // a register write's context, its IRP and its URB
constexpr int32_t kBufferSizes[] = {256, 512, 1024, 2048};
constexpr const char* kInputNames[] = {"DX610 A", "DX610 B"};
constexpr const char* kOutputNames[] = {"DX610 L", "DX610 R"};
constexpr const char* kClockNames[] = {"Internal", "Digital In"};
// A clock source request fades the output down from the top and up again, one step of four fader
// indexes a surface report (every 8 ms), with the switch between: 129 reports.
constexpr plat::VirtualDuration kClockSwitchFade = 129 * 8ms;
// What a refused createBuffers must leave in the host's records (or clear).
void* const kUntouched = reinterpret_cast<void*>(uintptr_t{0x5a5a5a50});

bool IsAsioError(int64_t result) {
    return result == ASE_OK || result == ASE_SUCCESS || (result >= ASE_NotPresent && result <= ASE_NoMemory);
}

bool IsOfferedRate(double rate) {
    return rate == 44100.0 || rate == 48000.0;
}

bool IsBufferSize(int32_t frames) {
    for (int32_t size : kBufferSizes)
        if (frames == size) return true;
    return false;
}

// What a switch of the host's callback does besides its checks; taken by the one switch that does it.
enum class SwitchAction : int { None, Stop, Dispose, Position, Slow };

// One host process and the driver it loaded, with what the calls so far let it expect.
struct Host {
    // Whether the switches reach the host: through the callback its answer asks for, or the other one.
    bool SwitchesVisible() const {
        return (timeInfoTaken && callbacks.bufferSwitchTimeInfo) || callbacks.bufferSwitch;
    }

    std::unique_ptr<plat::asio::AsioHost> asio;
    int number = 0;
    bool created = false;  // createBuffers took the last plan and no dispose or release came since
    bool running = false;  // start returned ASE_OK and no stop since
    // Buffers made anew while it runs: the USB driver ends the stream before it frees the old ones, so
    // no switch comes until the next start, though the driver object still counts itself running.
    bool streamEnded = false;
    int32_t frames = 0;         // of the created buffers
    ASIOCallbacks callbacks{};  // the record the driver keeps; lives as long as the host
    bool present = true;        // loaded while the device was there
    bool initialized = false;   // init returned ASIOTrue

    // Written on the driver's thread, read on the input's, or the other way.
    std::atomic<int32_t> supportsTimeInfo{1};  // the answer to kAsioSupportsTimeInfo
    std::atomic<bool> timeInfoTaken{false};    // the driver took the answer 1 at the last createBuffers
    std::atomic<bool> slowSwitches{false};

    std::atomic<bool> streamOpen{false};    // a switch may come
    std::atomic<int32_t> streamFrames{0};   // F of the stream that runs
    std::atomic<uint32_t> expectedRate{0};  // the device's rate at start; 0 when not known
    std::atomic<DWORD> switchThread{0};     // of the stream whose switches come
    std::atomic<uint32_t> switches{0};      // of that stream
    std::atomic<uint32_t> lastPosition{0};  // of the last switch that reached the host
    // Buffers made anew while the stream runs change its F from one switch to another: its positions are
    // not checked until the next start.
    std::atomic<bool> positionsKnown{true};
    std::atomic<int> action{static_cast<int>(SwitchAction::None)};
    std::atomic<bool> actionDone{false};
    // Set with actionDone: the input sleeps until the switch has acted rather than looking each millisecond.
    KEVENT actionEvent{};
    std::atomic<int32_t> actionResult{0};
};

// The callbacks find their host by the calling process.
std::array<std::atomic<Host*>, kHosts> g_hosts{};
std::array<std::atomic<PEPROCESS>, kHosts> g_processes{};
// Only a buffer size the panel asked for makes the USB driver ask the host for a reset.
std::atomic<bool> g_sizeAsked{false};

Host* CallingHost() {
    const PEPROCESS process = plat::CurrentProcess();
    for (int i = 0; i < kHosts; ++i)
        if (g_processes[i] == process && g_hosts[i]) return g_hosts[i];
    Fail("a host callback came in a process of no host");
}

void ActOnSwitch(Host& host) {
    const auto action = static_cast<SwitchAction>(host.action.exchange(static_cast<int>(SwitchAction::None)));
    if (action == SwitchAction::None) return;
    int32_t result = ASE_OK;
    switch (action) {
        case SwitchAction::Stop: result = host.asio->Stop(); break;
        case SwitchAction::Dispose: result = host.asio->DisposeBuffers(); break;
        case SwitchAction::Position: {
            ASIOSamples position{};
            ASIOTimeStamp stamp{};
            result = host.asio->GetSamplePosition(&position, &stamp);
            // Within a switch the position is that switch's.
            if (result == ASE_OK && host.positionsKnown &&
                (position.hi != 0 || position.lo != host.lastPosition))
                Fail("host %d: getSamplePosition in the switch at %u gave {%u, %u}", host.number,
                     host.lastPosition.load(), position.hi, position.lo);
            break;
        }
        case SwitchAction::Slow: Sleep(25); break;
        case SwitchAction::None: break;
    }
    // Stopped from its own switch: no other switch may follow.
    if ((action == SwitchAction::Stop || action == SwitchAction::Dispose) && result == ASE_OK)
        host.streamOpen = false;
    host.actionResult = result;
    host.actionDone = true;
    KeSetEvent(&host.actionEvent, 0, FALSE);
}

// Every switch: in a stream that may switch, the next index, and with the time info the position and
// the rate.
void Switched(Host& host, int32_t index, const ASIOTime* time) {
    if (!host.streamOpen)
        Fail("host %d: a buffer switch (index %d) after the stream was stopped", host.number, index);
    const DWORD thread = GetCurrentThreadId();
    if (host.switchThread.exchange(thread) != thread) host.switches = 0;  // a new start's thread
    const uint32_t n = host.switches;
    if (index != static_cast<int32_t>(n % 2))
        Fail("host %d: switch %u of its stream has index %d", host.number, n, index);
    if (time) {
        const ASIOTimeInfo& info = time->timeInfo;
        const int32_t frames = host.streamFrames;
        if (host.positionsKnown &&
            (info.samplePosition.hi != 0 || info.samplePosition.lo != n * static_cast<uint32_t>(frames)))
            Fail("host %d: switch %u of %d frames has the sample position {%u, %u}", host.number, n, frames,
                 info.samplePosition.hi, info.samplePosition.lo);
        if ((info.flags & (kSystemTimeValid | kSamplePositionValid)) !=
            (kSystemTimeValid | kSamplePositionValid))
            Fail("host %d: time info flags 0x%x", host.number, info.flags);
        if (info.flags & kSampleRateValid) {
            if (!IsOfferedRate(info.sampleRate))
                Fail("host %d: time info rate %f", host.number, info.sampleRate);
            const uint32_t rate = host.expectedRate;
            if (rate && (info.sampleRate != rate || (info.flags & kSampleRateChanged)))
                Fail("host %d: time info rate %f (flags 0x%x), the device runs at %u", host.number,
                     info.sampleRate, info.flags, rate);
        }
        if (time->timeCode.flags != 0)
            Fail("host %d: time code flags 0x%x", host.number, time->timeCode.flags);
    }
    host.switches = n + 1;
    host.lastPosition = n * static_cast<uint32_t>(host.streamFrames);
    if (host.slowSwitches) Sleep(3);
    ActOnSwitch(host);
}

void BufferSwitch(int32_t index, ASIOBool) {
    Host& host = *CallingHost();
    if (host.timeInfoTaken && host.callbacks.bufferSwitchTimeInfo)
        Fail("host %d: bufferSwitch to a host that takes the time info", host.number);
    Switched(host, index, nullptr);
}

ASIOTime* BufferSwitchTimeInfo(ASIOTime* params, int32_t index, ASIOBool) {
    Host& host = *CallingHost();
    if (!host.timeInfoTaken) Fail("host %d: bufferSwitchTimeInfo to a host without it", host.number);
    if (!params) Fail("host %d: bufferSwitchTimeInfo without a record", host.number);
    Switched(host, index, params);
    return params;
}

void SampleRateDidChange(ASIOSampleRate) {
    Fail("sampleRateDidChange called");
}

int32_t AsioMessage(int32_t selector, int32_t, void*, double*) {
    Host& host = *CallingHost();
    switch (selector) {
        case kAsioSupportsTimeInfo: return host.supportsTimeInfo;
        case kAsioSupportsInputMonitor: return 1;
        case kAsioResetRequest:
            if (!g_sizeAsked) Fail("host %d: a reset request without a buffer size change", host.number);
            return 1;
        case kAsioSelectorSupported:
        case kAsioEngineVersion: return 1;
        default: Fail("asioMessage with selector %d", selector);
    }
}

class Run {
  public:
    explicit Run(FuzzedDataProvider& input) : input_(input) {
        for (int i = 0; i < kHosts; ++i) {
            hosts_[i].number = i;
            KeInitializeEvent(&hosts_[i].actionEvent, NotificationEvent, FALSE);
        }
        const Dx610DeviceProbe probe = Probe();
        bootedSize_ = probe.asioBufferSize;
        pool_ = plat::PoolOutstandingCount(plat::PoolTag("Wdm "));
        writeContexts_ = probe.registerWritesFree;
        drivers_ = plat::asio::ListAsioDrivers();
        if (drivers_.size() != 1) Fail("%zu ASIO drivers registered", drivers_.size());
        plat::win32::ShellClearLaunches();
        g_sizeAsked = false;
        outputLevel_ = OutputLevel();
    }
    ~Run() {
        for (int i = 0; i < kHosts; ++i) {
            g_hosts[i] = nullptr;
            g_processes[i] = nullptr;
        }
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    bool Removed() const { return removed_; }

    void Step() {
        Host& host = hosts_[input_.ConsumeIntegralInRange<int>(0, kHosts - 1)];
        const int op = input_.ConsumeIntegralInRange<int>(0, 27);
        if (op == 0 || !host.asio || !host.asio->Driver()) {
            if (op >= 24) return Other(op);
            return Load(host);
        }
        switch (op) {
            case 1: Init(host); break;
            case 2: Channels(host); break;
            case 3: Latencies(host); break;
            case 4: BufferSize(host); break;
            case 5: CanRate(host); break;
            case 6: GetRate(host); break;
            case 7: SetRate(host); break;
            case 8: ClockSources(host); break;
            case 9: SetClock(host); break;
            case 10: Position(host); break;
            case 11: ChannelInfo(host); break;
            case 12:
            case 13: Create(host); break;
            case 14: Dispose(host); break;
            case 15:
            case 16: Start(host); break;
            case 17: Stop(host); break;
            case 18: Fixed(host); break;
            case 19: Future(host); break;
            case 20: Release(host); break;
            case 21: OnSwitch(host); break;
            case 22: host.slowSwitches = input_.ConsumeBool(); break;
            case 23: EndProcess(host); break;
            default: Other(op); break;
        }
        Check();
    }

    void Finish() {
        for (Host& host : hosts_)
            if (input_.ConsumeBool())
                EndProcess(host);
            else
                Release(host);
        RunFor(10ms);
        for (Host& host : hosts_) {
            if (host.asio && !host.asio->Process().Ended()) {
                if (const SIZE_T left = plat::MmUserMappingCount(host.asio->Process().Process()))
                    Fail("host %d: %zu user mappings left after its release", host.number,
                         static_cast<size_t>(left));
                host.asio->Process().End();
            }
            host.streamOpen = false;
            host.asio.reset();
        }
        if (removed_) return;
        if (!Machine().RunUntil([] { return Engine().activeClients == 0; }, 1s))
            Fail("the USB driver keeps an engine client after every host went");
        if (Panel().Send(IOCTL_PANEL_SET_ASIO_BUFFER_SIZE, &bootedSize_, sizeof bootedSize_, nullptr, 0).ok &&
            Probe().asioBufferSize != bootedSize_)
            Fail("the buffer size does not return to %u once no host is left", bootedSize_);
        // The register writes' pool keeps the contexts that a burst of writes made, up to its capacity.
        const ULONG tag = plat::PoolTag("Wdm ");
        const auto expected = [&] {
            return pool_ + kBlocksPerWriteContext *
                               (static_cast<SIZE_T>(Probe().registerWritesFree) - writeContexts_);
        };
        if (!Machine().RunUntil([&] { return plat::PoolOutstandingCount(tag) == expected(); }, 1s))
            Fail(
                "the driver holds %zu pool blocks after every host went, %zu before and %u register write "
                "contexts "
                "more",
                static_cast<size_t>(plat::PoolOutstandingCount(tag)), static_cast<size_t>(pool_),
                Probe().registerWritesFree - static_cast<uint32_t>(writeContexts_));
        EndClockSwitchFade();
    }

  private:
    static sim::GainPair OutputLevel() { return Machine().Device().State().gains[sim::GAIN_GROUP_OUTPUT]; }

    // The fade of the last clock source request, run out in one go: waited for a report at a time, as
    // the next input's reset would, it costs a turn of every thread each millisecond.
    void EndClockSwitchFade() {
        if (!clockAsked_) return;
        const plat::VirtualDuration end = *clockAsked_ + kClockSwitchFade;
        if (plat::Now() < end) RunFor(end - plat::Now());
        Machine().RunUntil([&] { return OutputLevel() == outputLevel_; }, 100ms);
    }

    // The rate calls go to the driver itself: the host's record of a call keeps its rate as an integer.
    template <class Call>
    ASIOError WithRate(Host& host, Call&& call) {
        auto in = host.asio->Process().Enter();
        return call(*host.asio->Driver());
    }

    void Result(Host& host, const char* what, int64_t result) {
        if (!IsAsioError(result))
            Fail("host %d: %s gave %lld, no ASIO error code", host.number, what,
                 static_cast<long long>(result));
        Trace(&result, sizeof result);
    }

    void Expect(Host& host, const char* what, int64_t result, std::initializer_list<int64_t> allowed) {
        Result(host, what, result);
        for (int64_t a : allowed)
            if (result == a) return;
        Fail("host %d: %s gave %lld", host.number, what, static_cast<long long>(result));
    }

    // With the device gone, every request fails: the operations that make them may say so.
    bool Fails(int64_t result) const { return removed_ && result != ASE_OK; }

    // A driver made while the device was gone answers every operation that needs it with ASE_NotPresent.
    bool Absent(Host& host, const char* what, int64_t result) {
        if (host.present) return false;
        Expect(host, what, result, {ASE_NotPresent});
        return true;
    }

    void Load(Host& host) {
        if (host.asio && host.asio->Driver()) return;
        if (!host.asio) {
            host.asio = std::make_unique<plat::asio::AsioHost>(host.number ? "second.exe" : "hostile.exe");
            g_hosts[host.number] = &host;
        }
        g_processes[host.number] = host.asio->Process().Process();
        const HRESULT hr = host.asio->Load(drivers_[0]);
        if (hr != S_OK || !host.asio->Driver())
            Fail("host %d: loading the driver gave 0x%08x", host.number, static_cast<unsigned>(hr));
        host.created = host.running = host.initialized = host.streamEnded = false;
        host.present = !removed_;
        host.switchThread = 0;
        host.lastPosition = 0;
        Trace(&host.number, sizeof host.number);
    }

    void Init(Host& host) {
        const ASIOBool ok = host.asio->Init();
        if (ok != ASIOTrue && ok != ASIOFalse) Fail("host %d: init gave %d", host.number, ok);
        // The USB driver serves one ASIO client at a time.
        if (ok != ASIOTrue && host.present && !removed_ && (owner_ < 0 || owner_ == host.number))
            Fail("host %d: init failed: %s", host.number, host.asio->ErrorMessage().c_str());
        host.initialized = ok == ASIOTrue;
        Trace(&ok, sizeof ok);
    }

    void Channels(Host& host) {
        int32_t inputs = -1, outputs = -1;
        const bool null = input_.ConsumeBool();
        const ASIOError r =
            null ? host.asio->GetChannels(nullptr, &outputs) : host.asio->GetChannels(&inputs, &outputs);
        if (Absent(host, "getChannels", r)) return;
        Expect(host, "getChannels", r, {null ? ASE_InvalidParameter : ASE_OK});
        if (!null && (inputs != 2 || outputs != 2))
            Fail("host %d: %d inputs and %d outputs", host.number, inputs, outputs);
    }

    int32_t Preferred(Host& host) {
        int32_t min = 0, max = 0, preferred = 0, granularity = -1;
        const ASIOError r = host.asio->GetBufferSize(&min, &max, &preferred, &granularity);
        if (Absent(host, "getBufferSize", r)) return ASIO_DEFAULT_FRAMES;
        Expect(host, "getBufferSize", r, {ASE_OK});
        if (min != preferred || max != preferred || granularity != 0 || !IsBufferSize(preferred))
            Fail("host %d: buffer sizes %d, %d, %d, granularity %d", host.number, min, max, preferred,
                 granularity);
        return preferred;
    }

    void BufferSize(Host& host) {
        if (input_.ConsumeBool()) {
            int32_t a = 0;
            const ASIOError r = host.asio->GetBufferSize(&a, &a, nullptr, &a);
            if (!Absent(host, "getBufferSize", r))
                Expect(host, "getBufferSize with a null pointer", r, {ASE_InvalidParameter});
            return;
        }
        Preferred(host);
    }

    void Latencies(Host& host) {
        int32_t in = -1, out = -1;
        if (input_.ConsumeBool()) {
            const ASIOError r = host.asio->GetLatencies(nullptr, &out);
            if (!Absent(host, "getLatencies", r))
                Expect(host, "getLatencies with a null pointer", r, {ASE_InvalidParameter});
            return;
        }
        const ASIOError r = host.asio->GetLatencies(&in, &out);
        if (Absent(host, "getLatencies", r)) return;
        if (Fails(r)) return Result(host, "getLatencies", r);
        Expect(host, "getLatencies", r, {ASE_OK});
        // in = B + R / 1000 + 31 and out = X + 7R / 1000 + 2B + 30 for the one rate R the status gave.
        const int32_t size = Preferred(host);
        const int32_t b = size < 1024 ? size : 1024;
        const int32_t x = size == 256 ? 110 : size == 512 ? 120 : size == 1024 ? 150 : 1185;
        const int32_t kilo = in - b - 31;
        const int32_t rest = out - x - 2 * b - 30;
        if (kilo < 0 || kilo > 200 || rest < 7 * kilo || rest > 7 * kilo + 6)
            Fail("host %d: latencies %d and %d at %d frames", host.number, in, out, size);
    }

    double AnyRate() {
        constexpr double kRates[] = {44100.0, 48000.0, 0.0, -44100.0, 96000.0, 44100.5, 47999.999, 1e300};
        switch (input_.ConsumeIntegralInRange<int>(0, 3)) {
            case 0: return std::nan("");
            case 1: return input_.ConsumeFloatingPoint<double>();
            default: return kRates[input_.ConsumeIntegralInRange<size_t>(0, std::size(kRates) - 1)];
        }
    }

    void CanRate(Host& host) {
        const double rate = AnyRate();
        const ASIOError r = WithRate(host, [&](IASIO& driver) { return driver.canSampleRate(rate); });
        if (!Absent(host, "canSampleRate", r))
            Expect(host, "canSampleRate", r, {IsOfferedRate(rate) ? ASE_OK : ASE_NoClock});
    }

    void GetRate(Host& host) {
        double rate = -1.0;
        const bool null = input_.ConsumeBool();
        const ASIOError r = host.asio->GetSampleRate(null ? nullptr : &rate);
        if (Absent(host, "getSampleRate", r)) return;
        if (null) return Expect(host, "getSampleRate with a null pointer", r, {ASE_InvalidParameter});
        if (Fails(r)) return Result(host, "getSampleRate", r);
        Expect(host, "getSampleRate", r, {ASE_OK, ASE_NoClock});
        if (r == ASE_OK ? !IsOfferedRate(rate) : rate != 0.0)
            Fail("host %d: getSampleRate gave %d with %f", host.number, r, rate);
    }

    void SetRate(Host& host) {
        const double rate = AnyRate();
        const ASIOError r = WithRate(host, [&](IASIO& driver) { return driver.setSampleRate(rate); });
        if (Absent(host, "setSampleRate", r)) return;
        if (Fails(r)) return Result(host, "setSampleRate", r);
        // On the digital input the external clock decides, whatever the rate asked.
        Expect(host, "setSampleRate", r, {ASE_OK, ASE_NoClock});
        if (r == ASE_NoClock && IsOfferedRate(rate))
            Fail("host %d: setSampleRate(%f) refused", host.number, rate);
        if (r == ASE_OK && IsOfferedRate(rate)) rateAsked_ = static_cast<uint32_t>(rate);
        RateMayChange();
    }

    void ClockSources(Host& host) {
        std::array<ASIOClockSource, 3> clocks{};
        std::memset(clocks.data(), 0x7f, sizeof clocks);
        int32_t count = input_.ConsumeIntegralInRange<int32_t>(-2, 3);
        const int32_t asked = count;
        const bool null = input_.ConsumeBool();
        const ASIOError r = host.asio->GetClockSources(null ? nullptr : clocks.data(), &count);
        if (Absent(host, "getClockSources", r)) return;
        if (null && asked >= 1)
            return Expect(host, "getClockSources without a record", r, {ASE_InvalidParameter});
        if (Fails(r)) return Result(host, "getClockSources", r);
        Expect(host, "getClockSources", r, {ASE_OK});
        const int32_t filled = asked < 1 ? 0 : asked < 2 ? 1 : 2;
        if (count != (asked < 1 ? asked : filled))
            Fail("host %d: %d clock sources for room for %d", host.number, count, asked);
        int current = 0;
        for (int32_t i = 0; i < filled; ++i) {
            const ASIOClockSource& c = clocks[i];
            if (c.index != i || c.associatedChannel != (i ? 2 : -1) || c.associatedGroup != (i ? 0 : -1) ||
                std::strncmp(c.name, kClockNames[i], sizeof c.name) != 0 ||
                (c.isCurrentSource != ASIOTrue && c.isCurrentSource != ASIOFalse))
                Fail("host %d: clock source %d is {%d, %d, %d, %d, \"%.32s\"}", host.number, i, c.index,
                     c.associatedChannel, c.associatedGroup, c.isCurrentSource, c.name);
            current += c.isCurrentSource;
        }
        if (filled == 2 && current != 1) Fail("host %d: %d current clock sources", host.number, current);
        if (clocks[filled].index != 0x7f7f7f7f)
            Fail("host %d: getClockSources wrote past its room", host.number);
    }

    void SetClock(Host& host) {
        const int32_t reference = input_.ConsumeBool() ? input_.ConsumeIntegralInRange<int32_t>(-2, 3)
                                                       : input_.ConsumeIntegral<int32_t>();
        const ASIOError r = host.asio->SetClockSource(reference);
        if (Absent(host, "setClockSource", r)) return;
        if (reference >= 2) return Expect(host, "setClockSource", r, {ASE_InvalidParameter});
        if (Fails(r)) return Result(host, "setClockSource", r);
        Expect(host, "setClockSource", r, {ASE_OK});
        clockAsked_ = plat::Now();
        RateMayChange();
    }

    void Position(Host& host) {
        ASIOSamples position{};
        ASIOTimeStamp stamp{};
        const int nulls = input_.ConsumeIntegralInRange<int>(0, 3);
        const ASIOError r =
            host.asio->GetSamplePosition(nulls == 1 ? nullptr : &position, nulls == 2 ? nullptr : &stamp);
        if (Absent(host, "getSamplePosition", r)) return;
        if (nulls == 1 || nulls == 2)
            return Expect(host, "getSamplePosition with a null pointer", r, {ASE_InvalidParameter});
        Expect(host, "getSamplePosition", r, {ASE_OK});
        // The last switch's, or the one's that the stream's thread has begun since (it sets the position
        // before it calls the host).
        if (!host.positionsKnown) return;
        const uint32_t last = host.lastPosition;
        const uint32_t next = host.switchThread ? last + static_cast<uint32_t>(host.streamFrames) : 0;
        if (position.hi != 0 || (position.lo != last && position.lo != next))
            Fail("host %d: sample position {%u, %u}, the last switch's is %u", host.number, position.hi,
                 position.lo, last);
    }

    void ChannelInfo(Host& host) {
        ASIOChannelInfo info{};
        std::memset(&info, 0x55, sizeof info);
        info.channel = input_.ConsumeBool() ? input_.ConsumeIntegralInRange<int32_t>(-2, 3)
                                            : input_.ConsumeIntegral<int32_t>();
        info.isInput = input_.ConsumeBool() ? input_.ConsumeIntegralInRange<int32_t>(0, 1)
                                            : input_.ConsumeIntegral<int32_t>();
        if (input_.ConsumeIntegralInRange<int>(0, 15) == 0) {
            const ASIOError r = host.asio->GetChannelInfo(nullptr);
            if (!Absent(host, "getChannelInfo", r))
                Expect(host, "getChannelInfo without a record", r, {ASE_InvalidParameter});
            return;
        }
        const ASIOError r = host.asio->GetChannelInfo(&info);
        if (Absent(host, "getChannelInfo", r)) return;
        const bool valid = info.channel >= 0 && info.channel < 2;
        Expect(host, "getChannelInfo", r, {valid ? ASE_OK : ASE_InvalidParameter});
        if (!valid) return;
        const char* name = info.isInput ? kInputNames[info.channel] : kOutputNames[info.channel];
        if (info.isActive != ASIOTrue || info.channelGroup != 0 || info.type != ASIOSTInt32LSB ||
            std::strncmp(info.name, name, sizeof info.name) != 0)
            Fail("host %d: channel %d (input %d) is {%d, %d, %d, \"%.32s\"}", host.number, info.channel,
                 info.isInput, info.isActive, info.channelGroup, info.type, info.name);
    }

    void Create(Host& host) {
        const int32_t count = input_.ConsumeIntegralInRange<int32_t>(0, 5);
        std::vector<ASIOBufferInfo> infos(static_cast<size_t>(count) + 1);
        int inputs = 0, outputs = 0;
        bool inRange = true;
        for (int32_t i = 0; i < count; ++i) {
            ASIOBufferInfo& info = infos[i];
            info.isInput = input_.ConsumeIntegralInRange<int32_t>(0, 7) == 7
                               ? input_.ConsumeIntegral<int32_t>()
                               : input_.ConsumeBool();
            info.channelNum = input_.ConsumeIntegralInRange<int32_t>(0, 7) == 7
                                  ? input_.ConsumeIntegral<int32_t>()
                                  : input_.ConsumeIntegralInRange<int32_t>(0, 1);
            info.buffers[0] = info.buffers[1] = kUntouched;
            ++(info.isInput ? inputs : outputs);
            inRange = inRange && info.channelNum >= 0 && info.channelNum < 2;
        }
        int32_t numChannels = count;
        switch (input_.ConsumeIntegralInRange<int>(0, 9)) {
            case 0: numChannels = input_.ConsumeIntegral<int32_t>() % 64; break;  // more or fewer than given
            case 1: numChannels = -count; break;
            default: break;
        }
        const int32_t preferred = Preferred(host);
        int32_t frames = preferred;
        switch (input_.ConsumeIntegralInRange<int>(0, 5)) {
            case 0: frames = kBufferSizes[input_.ConsumeIntegralInRange<int>(0, 3)]; break;
            case 1: frames = input_.ConsumeIntegral<int32_t>(); break;
            default: break;
        }
        const int callbacks = input_.ConsumeIntegralInRange<int>(0, 7);
        const int answer = input_.ConsumeIntegralInRange<int>(0, 3);
        const bool nullInfos = input_.ConsumeIntegralInRange<int>(0, 15) == 0;
        // A running stream's switches read the callbacks and the host's answer: a new plan keeps them.
        if (!host.running) {
            host.callbacks = {BufferSwitch, SampleRateDidChange, AsioMessage, BufferSwitchTimeInfo};
            if (callbacks == 1) host.callbacks.bufferSwitch = nullptr;
            if (callbacks == 2) host.callbacks.bufferSwitchTimeInfo = nullptr;
            if (callbacks == 3) host.callbacks.asioMessage = nullptr;
            host.supportsTimeInfo = answer == 3 ? 2 : answer ? 1 : 0;
        }
        // A count over the records given reads one more, zeroed; a plan that lacks it is refused unread.
        const bool fits = numChannels >= 1 && numChannels <= count;
        if (numChannels > count) numChannels = count + 1;
        const ASIOError r = host.asio->CreateBuffersRaw(nullInfos ? nullptr : infos.data(), numChannels,
                                                        frames, callbacks == 4 ? nullptr : &host.callbacks);
        if (Absent(host, "createBuffers", r)) return;
        Result(host, "createBuffers", r);
        const bool valid = !nullInfos && fits && numChannels == count && inRange && inputs <= 2 &&
                           outputs <= 2 && callbacks != 4 && frames == preferred;
        if (r == ASE_OK) {
            if (!valid && numChannels == count)
                Fail("host %d: createBuffers took %d inputs and %d outputs (channels %s) at %d frames of %d",
                     host.number, inputs, outputs, inRange ? "in range" : "out of range", frames, preferred);
            for (int32_t i = 0; i < numChannels; ++i)
                if (!infos[i].buffers[0] || !infos[i].buffers[1] ||
                    infos[i].buffers[0] == infos[i].buffers[1] || infos[i].buffers[0] == kUntouched)
                    Fail("host %d: buffer %d has the halves %p and %p", host.number, i, infos[i].buffers[0],
                         infos[i].buffers[1]);
            Own(host);
            host.timeInfoTaken = host.supportsTimeInfo == 1 && host.callbacks.asioMessage;
            host.created = true;
            host.frames = frames;
            if (host.running) host.positionsKnown = false;
            if (host.running) host.streamEnded = true;
            return;
        }
        // A size the panel set since init is the USB driver's; the host learns it at its next init.
        if (valid && host.initialized && !removed_ && owner_ < 0 &&
            static_cast<uint32_t>(frames) == Probe().asioBufferSize)
            Fail("host %d: createBuffers refused a plan of %d inputs and %d outputs with %d", host.number,
                 inputs, outputs, r);
        for (const ASIOBufferInfo& info : infos)
            for (void* half : info.buffers)
                if (half != kUntouched && half != nullptr)
                    Fail("host %d: a refused createBuffers gave the host the address %p", host.number, half);
        // Whether a refused plan left the earlier buffers is the USB driver's to say; the mappings show it.
        if (host.created && plat::MmUserMappingCount(host.asio->Process().Process()) == 0) {
            host.created = false;
            if (owner_ == host.number) owner_ = -1;
        }
    }

    void Own(Host& host) {
        if (owner_ >= 0 && owner_ != host.number)
            Fail("host %d: buffers created while host %d owns them", host.number, owner_);
        owner_ = host.number;
    }
    void Disown(Host& host) {
        host.created = false;
        host.running = false;
        host.streamOpen = false;
        if (owner_ == host.number) owner_ = -1;
    }

    void Dispose(Host& host) {
        const ASIOError r = host.asio->DisposeBuffers();
        if (Absent(host, "disposeBuffers", r)) return;
        Result(host, "disposeBuffers", r);
        if (r == ASE_OK) {
            Disown(host);
        } else if (host.created && !Fails(r)) {
            Fail("host %d: disposeBuffers gave %d with buffers", host.number, r);
        }
    }

    void Start(Host& host) {
        uint32_t rate = 0;
        if (!removed_) {
            const sim::DeviceState state = Machine().Device().State();
            if (!state.digitalInput && IsOfferedRate(state.sampleRate)) rate = state.sampleRate;
        }
        // The USB driver answers with a rate it asked for at once; the device runs at it a little later.
        if (rateAsked_ && rate != rateAsked_) rate = 0;
        host.expectedRate = rate;
        host.streamFrames = host.frames;
        host.streamOpen = true;
        const ASIOError r = host.asio->Start();
        if (Absent(host, "start", r)) return;
        Result(host, "start", r);
        if (r == ASE_OK) {
            if (!host.created && !removed_) Fail("host %d: start without buffers", host.number);
            host.running = true;
            host.streamEnded = false;
            host.positionsKnown = host.SwitchesVisible();
            return;
        }
        if (!host.running) host.streamOpen = false;
        if (host.created && !removed_) Fail("host %d: start gave %d", host.number, r);
    }

    void Stop(Host& host) {
        const ASIOError r = host.asio->Stop();
        if (Absent(host, "stop", r)) return;
        Result(host, "stop", r);
        if (r == ASE_OK) {
            host.running = false;
            host.streamOpen = false;
        } else if (host.running && host.created && !removed_) {
            Fail("host %d: stop of a running stream gave %d", host.number, r);
        }
    }

    void Fixed(Host& host) {
        switch (input_.ConsumeIntegralInRange<int>(0, 4)) {
            case 0: Expect(host, "outputReady", host.asio->OutputReady(), {ASE_OK}); break;
            case 1: Expect(host, "controlPanel", host.asio->ControlPanel(), {ASE_OK}); break;
            case 2:
                if (host.asio->DriverName() != "DX610 24-bit")
                    Fail("host %d: driver name \"%s\"", host.number, host.asio->DriverName().c_str());
                break;
            case 3:
                if (host.asio->DriverVersion() != 2)
                    Fail("host %d: driver version %d", host.number, host.asio->DriverVersion());
                break;
            default:
                if (host.asio->ErrorMessage().size() >= 124)
                    Fail("host %d: an error text of %zu characters", host.number,
                         host.asio->ErrorMessage().size());
                break;
        }
    }

    void Future(Host& host) {
        const int32_t selector = input_.ConsumeBool() ? input_.ConsumeIntegralInRange<int32_t>(-1, 17)
                                                      : input_.ConsumeIntegral<int32_t>();
        ASIOInputMonitor monitor{input_.ConsumeIntegralInRange<int32_t>(-3, 35),
                                 input_.ConsumeIntegral<int32_t>(), input_.ConsumeIntegral<int32_t>(),
                                 input_.ConsumeIntegralInRange<int32_t>(0, 2),
                                 input_.ConsumeIntegral<int32_t>()};
        const bool null = input_.ConsumeIntegralInRange<int>(0, 7) == 0;
        const ASIOError r = host.asio->Future(selector, null ? nullptr : &monitor);
        Result(host, "future", r);
        switch (selector) {
            case kAsioEnableTimeCodeRead:
            case kAsioDisableTimeCodeRead:
            case kAsioCanInputMonitor:
            case kAsioCanTimeInfo: Expect(host, "future", r, {ASE_SUCCESS}); break;
            case kAsioSetInputMonitor:
                Expect(host, "future(kAsioSetInputMonitor)", r, {ASE_SUCCESS, ASE_InvalidParameter});
                break;
            default: Expect(host, "future", r, {ASE_NotPresent}); break;
        }
    }

    // The last reference goes: the stream, the buffers and the driver's thread with it.
    void Release(Host& host) {
        if (!host.asio || !host.asio->Driver()) return;
        host.asio->Release(input_.ConsumeBool());
        Disown(host);
        host.switchThread = 0;
    }

    // The process ends without a release; the USB driver takes back what it mapped there. A process
    // here ends without ending its threads, so a stream's thread would outlive its module: a running
    // host is released instead.
    void EndProcess(Host& host) {
        if (!host.asio) return;
        if (host.running) return Release(host);
        host.action = static_cast<int>(SwitchAction::None);
        host.asio->Process().End();
        Disown(host);
        host.asio.reset();
        g_hosts[host.number] = nullptr;
        host.switchThread = 0;
    }

    static bool WaitForAction(Host& host, plat::VirtualDuration limit) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = -std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count() / 100;
        KeWaitForSingleObject(&host.actionEvent, Executive, KernelMode, FALSE, &timeout);
        return host.actionDone;
    }

    // The next switch of a running stream stops it, disposes its buffers, reads the position or takes
    // its time; the input waits until it has.
    void OnSwitch(Host& host) {
        const auto action = static_cast<SwitchAction>(input_.ConsumeIntegralInRange<int>(1, 4));
        if (!host.running || host.streamEnded || !host.SwitchesVisible()) return;
        host.actionDone = false;
        KeClearEvent(&host.actionEvent);
        host.action = static_cast<int>(action);
        const bool done = WaitForAction(host, 500ms);
        if (!done && host.action.exchange(static_cast<int>(SwitchAction::None)) ==
                         static_cast<int>(SwitchAction::None))
            WaitForAction(host, 1s);  // taken just now
        if (!host.actionDone) {
            if (!removed_) Fail("host %d: no buffer switch came in 500 ms of a running stream", host.number);
            return;
        }
        const int32_t r = host.actionResult;
        Result(host, "a call from the buffer switch", r);
        if ((action == SwitchAction::Stop || action == SwitchAction::Dispose) && r == ASE_OK) {
            host.running = false;
            if (action == SwitchAction::Dispose) Disown(host);
        }
        // The thread ends once the switch has returned.
        RunFor(5ms);
    }

    // The whole machine: time, the panel's buffer size, the device pulled out.
    void Other(int op) {
        switch (op) {
            case 24:
            case 25: RunFor(std::chrono::milliseconds(input_.ConsumeIntegralInRange<int>(0, 120))); break;
            case 26: {
                if (removed_) break;
                uint32_t size = static_cast<uint32_t>(kBufferSizes[input_.ConsumeIntegralInRange<int>(0, 3)]);
                if (input_.ConsumeIntegralInRange<int>(0, 7) == 0) size = input_.ConsumeIntegral<uint32_t>();
                g_sizeAsked = true;
                Panel().Send(IOCTL_PANEL_SET_ASIO_BUFFER_SIZE, &size, sizeof size, nullptr, 0);
                break;
            }
            default:
                if (removed_ || input_.ConsumeIntegralInRange<int>(0, 3) != 0) break;
                Machine().Unplug();
                removed_ = true;
                RateMayChange();
                RunFor(std::chrono::milliseconds(input_.ConsumeIntegralInRange<int>(0, 8)));
                break;
        }
    }

    void RateMayChange() {
        for (Host& host : hosts_) host.expectedRate = 0;
    }

    void Check() {
        int mapped = -1;
        for (Host& host : hosts_) {
            if (!host.asio || host.asio->Process().Ended()) continue;
            const SIZE_T mappings = plat::MmUserMappingCount(host.asio->Process().Process());
            if (mappings == 0) continue;
            // Without the device, the buffers stay mapped until the driver closes its handle.
            if (mappings != 2 || (!host.created && !removed_) || mapped >= 0)
                Fail("host %d has %zu user mappings (buffers %s, host %d mapped too)", host.number,
                     static_cast<size_t>(mappings), host.created ? "created" : "not created", mapped);
            mapped = host.number;
        }
    }

    FuzzedDataProvider& input_;
    std::array<Host, kHosts> hosts_;
    std::vector<plat::asio::AsioDriverEntry> drivers_;
    uint32_t bootedSize_ = 0;
    SIZE_T pool_ = 0;
    SIZE_T writeContexts_ = 0;  // free in the register writes' pool when the input began
    int owner_ = -1;            // the host whose buffers the USB driver holds
    bool removed_ = false;
    sim::GainPair outputLevel_;                        // as the input found it
    std::optional<plat::VirtualDuration> clockAsked_;  // the last clock source request
    uint32_t rateAsked_ = 0;                           // by the last setSampleRate that took a rate
};

void RunSteps(const uint8_t* data, size_t size) {
    Machine();
    FuzzedDataProvider input(data, size);
    Run run(input);
    for (int steps = 0; steps < 48 && input.remaining_bytes() > 0; ++steps) run.Step();
    run.Finish();
    EndInput(run.Removed());
}

}  // namespace

// The driver's constructors and destructors touch only its own data: a host's load takes back an
// instance that another host unloaded, rather than mapping a copy of the module anew (about three
// loads an input).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    plat::win32::KeepUnloadedInstances(DX610_ASIO_DRIVER_PATH);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return RunInput(data, size, RunSteps);
}
