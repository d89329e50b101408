// How fast the simulated machine runs: one and two DX-610s, each streaming two inputs and two outputs
// to an ASIO host of its own, in the deterministic schedule (one thread at a time, the turn handed on)
// and in the free one (every thread at once). Device seconds per CPU second of the whole process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "platform/kernel/boot.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/scheduler.h"
#include "sim/machine.h"
#include "sim/signal_source.h"
#include "tests/support/asio_host.h"

namespace {

using namespace std::chrono_literals;

void BM_MachineSpeed(benchmark::State& state) {
    const auto devices = static_cast<size_t>(state.range(0));
    sim::MachineOptions options;
    options.seed = 1;
    options.schedule = state.range(1) ? plat::ScheduleMode::Free : plat::ScheduleMode::Deterministic;
    options.beforeDevices = [] {
        const uint32_t frames = 256;
        plat::RegistryCreateKeyPath(sim::kDx610ParametersPath);
        plat::RegistrySetValue(sim::kDx610ParametersPath, "AsioBufferSize", REG_DWORD, &frames,
                               sizeof frames);
    };
    sim::Machine machine(options);
    while (machine.DeviceCount() < devices) machine.AddDevice();
    for (size_t d = 0; d < devices; ++d)
        for (sim::Channel channel : {sim::Channel::A, sim::Channel::B})
            machine.Device(d).SetSignal(sim::Input::Analog, channel, sim::Signal::Ramp());
    machine.RunFor(1s);  // the starts' register writes are done

    std::vector<std::unique_ptr<dx610::test::AsioHost>> hosts;
    for (size_t d = 0; d < devices; ++d) {
        auto host = std::make_unique<dx610::test::AsioHost>(false, "asiohost.exe", d);
        host->SetRecording(false);
        if (!host->DeviceOpen() || !host->CreateBuffers({32, 256, {0, 1}, {0, 1}}).ok) {
            state.SkipWithError("a control device or its ASIO buffers are missing");
            return;
        }
        host->Echo(0, 0);
        host->Echo(1, 1);
        if (!host->Start().ok) {
            state.SkipWithError("an ASIO start was refused");
            return;
        }
        hosts.push_back(std::move(host));
    }
    machine.RunFor(300ms);  // past the engines' start

    const uint64_t handOffs = plat::Scheduler::Get().HandOffs();
    const uint64_t switches = plat::Scheduler::Get().ThreadSwitches();
    for (auto _ : state) machine.RunFor(1s);
    const auto seconds = static_cast<double>(state.iterations());
    state.counters["device_s_per_cpu_s"] =
        benchmark::Counter(seconds * static_cast<double>(devices), benchmark::Counter::kIsRate);
    // Each one a turn of the deterministic schedule.
    state.counters["hand_offs_per_machine_s"] =
        static_cast<double>(plat::Scheduler::Get().HandOffs() - handOffs) / seconds;
    // The hand-offs that had to wake a host thread (a thread that waits out its own time-out takes the
    // turn back without one).
    state.counters["thread_switches_per_machine_s"] =
        static_cast<double>(plat::Scheduler::Get().ThreadSwitches() - switches) / seconds;
    for (auto& host : hosts) {
        host->Stop();
        host->Dispose();
    }
}

BENCHMARK(BM_MachineSpeed)
    ->ArgNames({"devices", "free"})
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// Device time with nothing to stream, in the deterministic schedule: the DX-610 started with no client
// (its surface reports, MIDI-in reads and the model's frame), or pulled out (the host controller's
// frame alone). Each iteration is one second of device time.
void BM_IdleFrames(benchmark::State& state) {
    sim::MachineOptions options;
    options.seed = 1;
    options.schedule = plat::ScheduleMode::Deterministic;
    sim::Machine machine(options);
    machine.RunFor(1s);  // the start's register writes are done
    if (state.range(0)) {
        machine.Unplug();
        machine.RunFor(1s);  // the removal's waits are over
    }
    for (auto _ : state) machine.RunFor(1s);
    // CPU seconds a 1 ms frame costs (printed with its prefix, u for microseconds).
    state.counters["cpu_s_per_frame"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * 1000,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
}

BENCHMARK(BM_IdleFrames)
    ->ArgNames({"pulled_out"})
    ->Arg(0)
    ->Arg(1)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
