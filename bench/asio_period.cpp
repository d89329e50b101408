// One ASIO host streaming two inputs and two outputs through the control device, at each buffer size:
// CPU time of the whole process per ASIO period (the driver's hand-over, the host's buffer switch and
// the machine around them), and how many frames the device had sent past a half's last sample when
// that half's release woke the host.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "bench/hooked_machine.h"
#include "tests/support/asio_host.h"

namespace {

using namespace std::chrono_literals;

void BM_AsioPeriod(benchmark::State& state) {
    const auto frames = static_cast<uint32_t>(state.range(0));
    bench::HookedMachine hooked(frames);
    sim::Machine& machine = hooked.Machine();

    dx610::test::AsioHost host;
    host.SetRecording(false);
    if (!host.DeviceOpen() || !host.CreateBuffers({32, frames, {0, 1}, {0, 1}}).ok) {
        state.SkipWithError("the control device or its ASIO buffers are missing");
        return;
    }
    host.Echo(0, 0);
    host.Echo(1, 1);
    std::atomic<bool> measuring{false};
    bench::ReleaseDelay delay;
    host.OnSwitch([&](const dx610::test::AsioSwitch& s) {
        if (!measuring.load(std::memory_order_relaxed)) return;
        delay.Add(hooked.FramesSentSince(s.lastSample));
    });
    if (!host.Start().ok) {
        state.SkipWithError("the ASIO start was refused");
        return;
    }
    machine.RunFor(300ms);  // past the engine's start

    measuring = true;
    const size_t before = host.Releases(0);
    for (auto _ : state) machine.RunFor(1s);
    measuring = false;
    const double periods = static_cast<double>(host.Releases(0) - before);
    // The process's CPU seconds over the periods: the inverse of a rate over the measured CPU time.
    state.counters["cpu_per_period"] =
        benchmark::Counter(std::max(periods, 1.0), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["periods_per_device_s"] = periods / static_cast<double>(state.iterations());
    delay.Report(state);
    host.Stop();
    host.Dispose();
}

BENCHMARK(BM_AsioPeriod)
    ->ArgName("frames")
    ->Arg(256)
    ->Arg(512)
    ->Arg(1024)
    ->Arg(2048)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
