// The playback path under load, for each mix of sources (the render stream in 32- or 16-bit, the
// ASIO output with 4- or 2-byte samples, both, the outside client alone and all three together): CPU time of
// the whole process per playback packet the device received, beside the same machine capturing for the tuner
// alone with nothing to play; and how many frames ahead of the device the next playback transfer starts (its
// least value must never be negative).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <ctime>
#include <vector>

#include "platform/kernel/io_device.h"
#include "platform/kernel/object.h"
#include "sim/machine.h"
#include "usb-driver/test/engine_test_entry.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kRender = 1;
constexpr uint32_t kStateStop = 0, kStateRun = 3;
constexpr uint32_t kFormat16 = 0x1, kStereo = 0x4, kFormat32 = 0x8;
constexpr uint32_t kAsioFrames = 1024;

enum Mix : int64_t {
    kTunerOnly,
    kRender32,
    kRender16,
    kAsio4,
    kAsio2,
    kAsio4Render32,
    kAsio2Render16,
    kHost,
    kAll
};

constexpr uint32_t kHostRingBytes = 16384;
constexpr uint32_t kHostBlockBytes = 1024 * 4;  // a block at the default ASIO buffer size

// An outside client that takes every block and reports its position at the block's end.
uint32_t TakeEveryBlock(uint32_t captureOffset, void*) {
    return (captureOffset + kHostBlockBytes) % kHostRingBytes;
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_PlaybackMix(benchmark::State& state) {
    const auto mix = static_cast<Mix>(state.range(0));
    sim::MachineOptions options;
    options.driverModule = DX610_TEST_DRIVER_PATH;
    sim::Machine machine(options);
    PDEVICE_OBJECT fdo = plat::IoReferenceDeviceByName(u"\\Device\\DX610Fdo0");
    void* module = dlopen(DX610_TEST_DRIVER_PATH, RTLD_NOW | RTLD_NOLOAD);
    const auto get = [&](const char* name) { return module ? dlsym(module, name) : nullptr; };
    auto setClient = reinterpret_cast<Dx610SetEngineClientFunction>(get(DX610_SET_ENGINE_CLIENT_EXPORT));
    auto setOutput = reinterpret_cast<Dx610SetAsioOutputFunction>(get(DX610_SET_ASIO_OUTPUT_EXPORT));
    auto stream = reinterpret_cast<Dx610StreamCallFunction>(get(DX610_STREAM_CALL_EXPORT));
    auto probe = reinterpret_cast<Dx610ProbePlaybackFunction>(get(DX610_PROBE_PLAYBACK_EXPORT));
    if (!fdo || !setClient || !setOutput || !stream || !probe || !get(DX610_SET_HOST_CLIENT_EXPORT)) {
        state.SkipWithError("the DX610 driver or its test entries are missing");
        if (module) dlclose(module);
        return;
    }
    machine.RunFor(1s);  // the start's register writes are done

    auto setHost = reinterpret_cast<Dx610SetHostClientFunction>(get(DX610_SET_HOST_CLIENT_EXPORT));
    const bool render =
        mix == kRender32 || mix == kRender16 || mix == kAsio4Render32 || mix == kAsio2Render16 || mix == kAll;
    const bool asio =
        mix == kAsio4 || mix == kAsio2 || mix == kAsio4Render32 || mix == kAsio2Render16 || mix == kAll;
    const bool host = mix == kHost || mix == kAll;
    const uint32_t renderFormat =
        (mix == kRender16 || mix == kAsio2Render16 ? kFormat16 : kFormat32) | kStereo;
    const uint32_t sampleBytes = mix == kAsio2 || mix == kAsio2Render16 ? 2 : 4;
    std::vector<uint8_t> ring(64 * 1024, 0x11);
    std::vector<uint8_t> halves(2 * kAsioFrames * sampleBytes, 0x22);
    if (render) {
        for (Dx610StreamCall call :
             {Dx610StreamCall{Dx610StreamOperation::SetBuffer, kRender, static_cast<uint32_t>(ring.size()),
                              ring.data()},
              Dx610StreamCall{Dx610StreamOperation::SetState, kRender, kStateStop, nullptr},
              Dx610StreamCall{Dx610StreamOperation::SetFormat, kRender, renderFormat, nullptr},
              Dx610StreamCall{Dx610StreamOperation::SetState, kRender, kStateRun, nullptr}})
            stream(fdo, &call);
    }
    if (asio) {
        uint8_t* half[2] = {halves.data(), halves.data() + kAsioFrames * sampleBytes};
        const Dx610AsioTestOutput output{3, {{half[0], half[1]}, {half[0], half[1]}}, sampleBytes};
        setOutput(fdo, &output);
        setClient(fdo, DX610_CLIENT_ASIO, 1);
    }
    std::vector<uint8_t> hostRings(4 * kHostRingBytes, 0x33);
    if (host) {
        const Dx610HostTestClient client{4,
                                         kHostRingBytes,
                                         3,
                                         3,
                                         {&hostRings[0], &hostRings[kHostRingBytes]},
                                         {&hostRings[2 * kHostRingBytes], &hostRings[3 * kHostRingBytes]},
                                         &TakeEveryBlock,
                                         nullptr};
        setHost(fdo, &client);
    }
    const bool plays = render || asio || host;
    if (!plays) setClient(fdo, DX610_CLIENT_TUNER, 1);
    machine.RunFor(300ms);  // past the start-up and the first periods

    int32_t leastAhead = INT32_MAX;
    double aheadSum = 0;
    uint64_t samples = 0;
    double cpu = 0;
    const uint64_t packetsBefore = machine.Device().State().playbackPackets;
    const uint64_t capturedBefore = machine.Device().State().capturePackets;
    for (auto _ : state) {
        // One second of device time; the lead of the next transfer looked at every 20 ms.
        const double start = ProcessCpuSeconds();
        for (int ms = 0; ms < 1000; ms += 20) {
            machine.RunFor(20ms);
            Dx610PlaybackProbe p{};
            probe(fdo, &p);
            if (p.playbackTransfers == 0) continue;
            const auto ahead = static_cast<int32_t>(p.nextPlaybackFrame - machine.Device().State().frame);
            leastAhead = std::min(leastAhead, ahead);
            aheadSum += ahead;
            ++samples;
        }
        cpu += ProcessCpuSeconds() - start;
    }
    const double packets = static_cast<double>(machine.Device().State().playbackPackets - packetsBefore);
    const double captured = static_cast<double>(machine.Device().State().capturePackets - capturedBefore);
    // With nothing to play, the cost per capture packet is the baseline the mixes are measured against.
    state.counters["cpu_us_per_packet"] = 1e6 * cpu / std::max(plays ? packets : captured, 1.0);
    state.counters["playback_packets_per_device_s"] = packets / static_cast<double>(state.iterations());
    if (samples) {
        state.counters["least_frames_ahead"] = leastAhead;
        state.counters["mean_frames_ahead"] = aheadSum / static_cast<double>(samples);
    }

    if (asio) {
        setClient(fdo, DX610_CLIENT_ASIO, 0);
        const Dx610AsioTestOutput none{0, {}, 4};
        setOutput(fdo, &none);
    }
    if (render) {
        Dx610StreamCall stop{Dx610StreamOperation::SetState, kRender, kStateStop, nullptr};
        stream(fdo, &stop);
    }
    if (host) setHost(fdo, nullptr);
    if (!plays) setClient(fdo, DX610_CLIENT_TUNER, 0);
    ObDereferenceObject(fdo);
    dlclose(module);
}

BENCHMARK(BM_PlaybackMix)
    ->ArgName("mix")
    ->Arg(kTunerOnly)
    ->Arg(kRender32)
    ->Arg(kRender16)
    ->Arg(kAsio4)
    ->Arg(kAsio2)
    ->Arg(kAsio4Render32)
    ->Arg(kAsio2Render16)
    ->Arg(kHost)
    ->Arg(kAll)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
