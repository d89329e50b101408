// What the ASIO benchmarks share: a machine with a DX-610 whose capture packets are watched, playing
// its ramp at a given ASIO buffer size, and the delay from a half's last captured frame to the host's
// buffer switch for it.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <memory>
#include <vector>

#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/registry.h"
#include "platform/usb/usb_bus.h"
#include "sim/dx610_descriptors.h"
#include "sim/machine.h"
#include "sim/signal_source.h"
#include "tests/support/hooked_device.h"

namespace bench {

class HookedMachine {
  public:
    explicit HookedMachine(uint32_t frames) {
        device_.onIsochIn = [this](uint8_t endpoint, uint32_t, std::span<const uint8_t> packet,
                                   const plat::usb::TransferOutcome& outcome) {
            if (endpoint != sim::EP_CAPTURE || outcome.kind != plat::usb::TransferOutcome::Kind::Done) return;
            // Only the packet's last frame counts: decoding the rest would charge the machine for it.
            const size_t frames = packet.size() / sim::FRAME_BYTES;
            if (frames)
                lastSent_.store(sim::RampCounter(sim::GetSample24(&packet[(frames - 1) * sim::FRAME_BYTES])),
                                std::memory_order_relaxed);
        };
        sim::MachineOptions options;
        options.plugDevice = false;
        options.beforeDevices = [frames] {
            plat::RegistryCreateKeyPath(sim::kDx610ParametersPath);
            plat::RegistrySetValue(sim::kDx610ParametersPath, "AsioBufferSize", REG_DWORD, &frames,
                                   sizeof frames);
        };
        machine_ = std::make_unique<sim::Machine>(options);
        plat::usb::UsbPort* port = plat::usb::AddUsbHostController();
        plat::PnpEnumerateRoot();
        plat::usb::PlugUsbDevice(port, &device_);
        plat::PnpWaitIdle();
        for (sim::Channel channel : {sim::Channel::A, sim::Channel::B})
            device_.Model().SetSignal(sim::Input::Analog, channel, sim::Signal::Ramp());
        machine_->RunFor(std::chrono::seconds(1));  // the start's register writes are done
    }

    sim::Machine& Machine() { return *machine_; }
    // Frames the device has sent past the ramp sample given (a 24-bit sample of input A).
    uint32_t FramesSentSince(int32_t sample) const {
        return (lastSent_.load(std::memory_order_relaxed) - sim::RampCounter(sample)) &
               sim::RAMP_COUNTER_MASK;
    }

  private:
    dx610::test::HookedDx610 device_;  // outlives the machine that drives it
    std::atomic<uint32_t> lastSent_{0};
    std::unique_ptr<sim::Machine> machine_;
};

struct ReleaseDelay {
    uint32_t least = UINT32_MAX, most = 0;
    double sum = 0;
    uint64_t count = 0;

    void Add(uint32_t frames) {
        least = std::min(least, frames);
        most = std::max(most, frames);
        sum += frames;
        ++count;
    }
    void Report(benchmark::State& state) const {
        if (!count) return;
        state.counters["least_release_delay_frames"] = least;
        state.counters["mean_release_delay_frames"] = sum / static_cast<double>(count);
        state.counters["most_release_delay_frames"] = most;
    }
};

}  // namespace bench
