// One ASIO host streaming two inputs and two outputs through the control device, at each buffer size:
// CPU time of the whole process per ASIO period (the driver's hand-over, the host's buffer switch and
// the machine around them), and how many frames the device had sent past a half's last sample when
// that half's release woke the host.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>

#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/registry.h"
#include "platform/usb/usb_bus.h"
#include "sim/dx610_descriptors.h"
#include "sim/machine.h"
#include "sim/signal_source.h"
#include "tests/support/asio_host.h"
#include "tests/support/hooked_device.h"

namespace {

using namespace std::chrono_literals;

void BM_AsioPeriod(benchmark::State& state) {
    const auto frames = static_cast<uint32_t>(state.range(0));
    dx610::test::HookedDx610 device;  // outlives the machine that drives it
    // The ramp counter of the last frame the device has sent.
    std::atomic<uint32_t> lastSent{0};
    device.onIsochIn = [&](uint8_t endpoint, uint32_t, std::span<const uint8_t> packet,
                           const plat::usb::TransferOutcome& outcome) {
        if (endpoint != sim::EP_CAPTURE || outcome.kind != plat::usb::TransferOutcome::Kind::Done) return;
        const std::vector<sim::StereoFrame> sent = sim::DecodeFrames(packet);
        if (!sent.empty()) lastSent.store(sim::RampCounter(sent.back().a), std::memory_order_relaxed);
    };
    sim::MachineOptions options;
    options.plugDevice = false;
    options.beforeDevices = [frames] {
        plat::RegistryCreateKeyPath(sim::kDx610ParametersPath);
        plat::RegistrySetValue(sim::kDx610ParametersPath, "AsioBufferSize", REG_DWORD, &frames,
                               sizeof frames);
    };
    sim::Machine machine(options);
    plat::usb::UsbPort* port = plat::usb::AddUsbHostController();
    plat::PnpEnumerateRoot();
    plat::usb::PlugUsbDevice(port, &device);
    plat::PnpWaitIdle();
    for (sim::Channel channel : {sim::Channel::A, sim::Channel::B})
        device.Model().SetSignal(sim::Input::Analog, channel, sim::Signal::Ramp());
    machine.RunFor(1s);  // the start's register writes are done

    dx610::test::AsioHost host;
    host.SetRecording(false);
    if (!host.DeviceOpen() || !host.CreateBuffers({32, frames, {0, 1}, {0, 1}}).ok) {
        state.SkipWithError("the control device or its ASIO buffers are missing");
        return;
    }
    host.Echo(0, 0);
    host.Echo(1, 1);
    std::atomic<bool> measuring{false};
    uint32_t leastDelay = UINT32_MAX, mostDelay = 0;
    double delaySum = 0;
    uint64_t delays = 0;
    host.OnSwitch([&](const dx610::test::AsioSwitch& s) {
        if (!measuring.load(std::memory_order_relaxed)) return;
        const uint32_t delay = (lastSent.load(std::memory_order_relaxed) - sim::RampCounter(s.lastSample)) &
                               sim::RAMP_COUNTER_MASK;
        leastDelay = std::min(leastDelay, delay);
        mostDelay = std::max(mostDelay, delay);
        delaySum += delay;
        ++delays;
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
    if (delays) {
        state.counters["least_release_delay_frames"] = leastDelay;
        state.counters["mean_release_delay_frames"] = delaySum / static_cast<double>(delays);
        state.counters["most_release_delay_frames"] = mostDelay;
    }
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
