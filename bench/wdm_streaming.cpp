// Windows audio at 48 kHz, 24-bit stereo, in both directions at once: an application in a user process
// plays into "Wave2" and records "Wave1" through the audio-stack client, in pieces of 100 ms. The
// process's CPU time per second of device time is split by the platform's accounting of the code it
// calls into the two kernel drivers (DX610 and DX610Wdm) and the rest, the simulated machine (model,
// host controller, scheduler, clock, the port and the client); beside it, a memcpy of the same bytes.
// DX610Wdm is charged where the port asks its stream for the position; its notify callback runs
// inside DX610's capture and playback completions and is charged to DX610.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/kernel/code_accounting.h"
#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/registry.h"
#include "platform/portcls/client/ks_client.h"
#include "platform/win32/user_process.h"
#include "platform/win32/win_error.h"
#include "sim/machine.h"
#include "sim/signal_source.h"
#include "wdm-driver/wave/wave_filters.h"

namespace {

using namespace std::chrono_literals;

constexpr plat::ks::WaveShape kShape{2, 24, 48000};
constexpr uint32_t kPieceFrames = 4800;
constexpr size_t kSecondBytes = size_t{48000} * 6;

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A memcpy of one device second in each direction, in seconds: the best of a few runs.
double FloorSeconds() {
    static const double seconds = [] {
        std::vector<uint8_t> from(2 * kSecondBytes), to(2 * kSecondBytes);
        for (size_t i = 0; i < from.size(); ++i) from[i] = static_cast<uint8_t>(i * 37 + 11);
        double best = 1e9;
        for (int run = 0; run < 20; ++run) {
            const auto start = std::chrono::steady_clock::now();
            std::memcpy(to.data(), from.data(), from.size());
            benchmark::DoNotOptimize(to.data());
            best = std::min(best,
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        return best;
    }();
    return seconds;
}

std::unique_ptr<sim::Machine> BootWithWaveFilters() {
    sim::MachineOptions options;
    options.installWdmDriver = true;
    options.waitLimit = std::chrono::hours(24);  // the application's writes and reads wait outside RunFor
    options.beforeDevices = [] {
        const ULONG midiOnly = 0;
        plat::RegistryCreateKeyPath(sim::kDx610ParametersPath);
        plat::RegistrySetValue(sim::kDx610ParametersPath, "MidiOnlyMode", REG_DWORD, &midiOnly,
                               sizeof midiOnly);
    };
    auto machine = std::make_unique<sim::Machine>(options);
    machine->Device().SetRecordLimit(64);  // the model's records stay small over a long run
    for (sim::Channel channel : {sim::Channel::A, sim::Channel::B})
        machine->Device().SetSignal(sim::Input::Analog, channel, sim::Signal::Ramp());
    machine->RunFor(2s);  // the child audio device and its filters are up
    return machine;
}

void BM_WdmRenderAndCapture48k24(benchmark::State& state) {
    std::unique_ptr<sim::Machine> machine = BootWithWaveFilters();
    const ULONG pieceBytes = kPieceFrames * kShape.FrameBytes();
    std::vector<uint8_t> played(pieceBytes), recorded(pieceBytes);
    for (size_t i = 0; i < played.size(); ++i) played[i] = static_cast<uint8_t>(i * 13 + 5);

    plat::win32::UserProcess process("wavebench.exe");
    {
        auto in = process.Enter();
        plat::ks::WaveStream render, capture;
        if (render.Open(KSCATEGORY_AUDIO, "Wave2", WAVE_STREAMING_PIN, kShape) != ERROR_SUCCESS ||
            capture.Open(KSCATEGORY_AUDIO, "Wave1", WAVE_STREAMING_PIN, kShape) != ERROR_SUCCESS) {
            state.SkipWithError("\"Wave2\" or \"Wave1\" would not open and run");
            return;
        }
        bool failed = false;
        // One device second: a piece written, a piece read, until a second of pieces went each way.
        const auto second = [&] {
            for (uint32_t n = 0; n < 48000 / kPieceFrames && !failed; ++n) {
                ULONG got = 0;
                failed = render.Write(played.data(), pieceBytes) != ERROR_SUCCESS ||
                         capture.Read(recorded.data(), pieceBytes, &got, 2000) != ERROR_SUCCESS ||
                         got != pieceBytes;
            }
        };
        second();  // the streams reach their steady state: the render buffer full, capture flowing
        FloorSeconds();
        plat::CodeAccountingEnable(true);
        plat::CodeAccountingReset();
        const auto deviceBefore = plat::Now();
        const double cpuBefore = ProcessCpuSeconds();
        for (auto _ : state) second();
        const double cpu = ProcessCpuSeconds() - cpuBefore;
        const double deviceSeconds = std::chrono::duration<double>(plat::Now() - deviceBefore).count();
        plat::CodeAccountingEnable(false);
        if (failed || deviceSeconds <= 0) {
            state.SkipWithError("a write or a read failed");
            return;
        }
        const auto ms = [&](const char* account) {
            return static_cast<double>(plat::CodeAccountUsageOf(account).nanoseconds) * 1e-6 / deviceSeconds;
        };
        const double usb = ms("DX610"), wdm = ms("DX610Wdm");
        const double process_ms = 1000.0 * cpu / deviceSeconds;
        state.counters["device_s_per_iteration"] = deviceSeconds / static_cast<double>(state.iterations());
        state.counters["process_cpu_ms_per_device_s"] = process_ms;
        state.counters["usb_driver_ms_per_device_s"] = usb;
        state.counters["wdm_driver_ms_per_device_s"] = wdm;
        state.counters["drivers_ms_per_device_s"] = usb + wdm;
        state.counters["wdm_driver_calls_per_device_s"] =
            static_cast<double>(plat::CodeAccountUsageOf("DX610Wdm").calls) / deviceSeconds;
        state.counters["machine_ms_per_device_s"] = process_ms - usb - wdm;
        state.counters["floor_memcpy_ms_per_device_s"] = 1000.0 * FloorSeconds();
        state.counters["drivers_in_floors"] = (usb + wdm) / (1000.0 * FloorSeconds());
        render.Close();
        capture.Close();
    }
    process.End();
}

BENCHMARK(BM_WdmRenderAndCapture48k24)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_FloorMemcpy(benchmark::State& state) {
    std::vector<uint8_t> from(2 * kSecondBytes, 1), to(2 * kSecondBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
    }
}
BENCHMARK(BM_FloorMemcpy)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
