// Full-duplex ASIO streaming at 48 kHz through the registered ASIO driver, loaded by an ASIO host as
// hosts load it: the process's CPU time per second of device time at each buffer size, the part of
// it that the buffer switch thread spends (the driver's dispatch and the host's copy), and the delay
// from a half's last captured frame to the host's callback for it. The process's time is split by the
// platform's accounting of the code it calls: the USB driver (its completion routines, work items and
// dispatch), the ASIO driver (its switch thread), the host's callbacks, and the rest, the simulated
// machine (model, host controller, scheduler, clock). Beside it, the floor of the same device second:
// unpacking the 3-byte samples into the ASIO layout, packing them back, and a memcpy of the same bytes;
// the drivers' part is also given in floors.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

#include "bench/hooked_machine.h"
#include "platform/asio/asio_host.h"
#include "platform/kernel/code_accounting.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kRate = 48000;
constexpr int kChannels = 2;

// The floor of one device second at 48 kHz in both directions: the captured 3-byte stereo frames
// unpacked into two ASIO channel buffers of 4-byte samples, the same packed back into device frames,
// and a memcpy of the device bytes.
struct Floor {
    std::vector<uint8_t> device = std::vector<uint8_t>(kRate * 6);
    std::vector<uint8_t> back = std::vector<uint8_t>(kRate * 6);
    std::vector<int32_t> asio[kChannels] = {std::vector<int32_t>(kRate), std::vector<int32_t>(kRate)};
    Floor() {
        for (size_t i = 0; i < device.size(); ++i) device[i] = static_cast<uint8_t>(i * 37 + 11);
    }

    void Unpack() {
        for (uint32_t n = 0; n < kRate; ++n)
            for (int c = 0; c < kChannels; ++c) {
                const uint8_t* p = &device[6 * n + 3 * c];
                asio[c][n] =
                    static_cast<int32_t>(uint32_t{p[0]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 24);
            }
        benchmark::DoNotOptimize(asio[0].data());
        benchmark::DoNotOptimize(asio[1].data());
    }
    void Pack() {
        for (uint32_t n = 0; n < kRate; ++n)
            for (int c = 0; c < kChannels; ++c) {
                const auto s = static_cast<uint32_t>(asio[c][n]);
                uint8_t* p = &back[6 * n + 3 * c];
                p[0] = static_cast<uint8_t>(s >> 8);
                p[1] = static_cast<uint8_t>(s >> 16);
                p[2] = static_cast<uint8_t>(s >> 24);
            }
        benchmark::DoNotOptimize(back.data());
    }
    void Copy() {
        std::memcpy(back.data(), device.data(), device.size());
        benchmark::DoNotOptimize(back.data());
    }
};

// The whole floor, unpack, pack and memcpy, in seconds: the best of a few runs.
double FloorSeconds() {
    static const double seconds = [] {
        Floor f;
        double best = 1e9;
        for (int run = 0; run < 20; ++run) {
            const auto start = std::chrono::steady_clock::now();
            f.Unpack();
            f.Pack();
            f.Copy();
            best = std::min(best,
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        return best;
    }();
    return seconds;
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The accounts of the measured stretch, in milliseconds per device second.
void ReportSplit(benchmark::State& state, double processSeconds, double deviceSeconds) {
    const auto ms = [&](const char* account) {
        return static_cast<double>(plat::CodeAccountUsageOf(account).nanoseconds) * 1e-6 / deviceSeconds;
    };
    const double usb = ms("DX610"), asio = ms("AsioDX610"), host = ms(plat::kHostAccount);
    const double drivers = usb + asio;
    const double process = 1000.0 * processSeconds / deviceSeconds;
    state.counters["process_cpu_ms_per_device_s"] = process;
    state.counters["usb_driver_ms_per_device_s"] = usb;
    state.counters["asio_driver_ms_per_device_s"] = asio;
    state.counters["drivers_ms_per_device_s"] = drivers;
    state.counters["host_ms_per_device_s"] = host;
    state.counters["machine_ms_per_device_s"] = process - drivers - host;
    state.counters["usb_driver_calls_per_device_s"] =
        static_cast<double>(plat::CodeAccountUsageOf("DX610").calls) / deviceSeconds;
    state.counters["floor_ms_per_device_s"] = 1000.0 * FloorSeconds();
    state.counters["drivers_in_floors"] = drivers / (1000.0 * FloorSeconds());
}

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_AsioFullDuplex48k(benchmark::State& state) {
    const auto frames = static_cast<uint32_t>(state.range(0));
    bench::HookedMachine hooked(frames);
    sim::Machine& machine = hooked.Machine();

    plat::asio::AsioHost host("benchhost.exe");
    const std::vector<plat::asio::AsioDriverEntry> drivers = plat::asio::ListAsioDrivers();
    if (drivers.empty() || FAILED(host.Load(drivers[0])) || host.Init() != ASIOTrue ||
        host.SetSampleRate(kRate) != ASE_OK) {
        state.SkipWithError("the ASIO driver did not load, initialise or take 48 kHz");
        return;
    }
    machine.RunFor(500ms);  // the rate reaches the device at its next surface report
    host.RecordSwitches(false);
    if (host.CreateBuffers({0, 1}, {0, 1}, static_cast<int32_t>(frames)) != ASE_OK) {
        state.SkipWithError("createBuffers failed");
        return;
    }
    std::atomic<bool> measuring{false};
    double switchCpu = 0, lastCpu = -1;
    bench::ReleaseDelay delay;
    const auto& buffers = host.Buffers();
    host.OnBufferSwitch([&](int32_t index) {
        // The host's work: the inputs echoed to the outputs.
        for (int c = 0; c < kChannels; ++c)
            std::memcpy(buffers[2 + c].buffers[index], buffers[c].buffers[index], frames * 4);
        const double now = ThreadCpuSeconds();
        if (measuring.load(std::memory_order_relaxed)) {
            if (lastCpu >= 0) switchCpu += now - lastCpu;
            const int32_t last = static_cast<const int32_t*>(buffers[0].buffers[index])[frames - 1];
            delay.Add(hooked.FramesSentSince(last >> 8));
        }
        lastCpu = now;
    });
    // On before the start: a thread whose body began with the accounting off is charged nothing.
    plat::CodeAccountingEnable(true);
    if (host.Start() != ASE_OK) {
        state.SkipWithError("start was refused");
        return;
    }
    machine.RunFor(500ms);  // past the engine's start

    FloorSeconds();  // measured before the stretch, not in it
    measuring = true;
    const uint64_t before = host.SwitchCount();
    plat::CodeAccountingReset();
    // Under callgrind, the measured stretch alone is dumped: its instructions per device second.
    CALLGRIND_ZERO_STATS;
    const double cpuBefore = ProcessCpuSeconds();
    for (auto _ : state) machine.RunFor(1s);
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    CALLGRIND_DUMP_STATS_AT("measured");
    plat::CodeAccountingEnable(false);
    measuring = false;
    const double switches = static_cast<double>(host.SwitchCount() - before);
    const double seconds = static_cast<double>(state.iterations());
    state.counters["switches_per_device_s"] = switches / seconds;
    state.counters["switch_thread_cpu_ms_per_device_s"] = 1000.0 * switchCpu / seconds;
    ReportSplit(state, cpu, seconds);
    delay.Report(state);
    host.Stop();
    host.DisposeBuffers();
}

BENCHMARK(BM_AsioFullDuplex48k)
    ->ArgName("frames")
    ->Arg(256)
    ->Arg(2048)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

void BM_FloorUnpack(benchmark::State& state) {
    Floor f;
    for (auto _ : state) f.Unpack();
}
BENCHMARK(BM_FloorUnpack)->Unit(benchmark::kMicrosecond);

void BM_FloorPack(benchmark::State& state) {
    Floor f;
    for (auto _ : state) f.Pack();
}
BENCHMARK(BM_FloorPack)->Unit(benchmark::kMicrosecond);

void BM_FloorMemcpy(benchmark::State& state) {
    Floor f;
    for (auto _ : state) f.Copy();
}
BENCHMARK(BM_FloorMemcpy)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
