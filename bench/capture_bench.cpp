// The capture path under load: device seconds of capture per CPU second of the whole process, with
// every consumer active (an ASIO client, the outside client's audio, the WDM capture stream and the
// tuner), at both rates; and the pool allocations made per second of streaming, beside those of the
// same machine before any client starts (the surface engine's register writes make some).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <vector>

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/io_device.h"
#include "platform/kernel/object.h"
#include "platform/kernel/pool.h"
#include "sim/machine.h"
#include "sim/register_file.h"
#include "usb-driver/test/engine_test_entry.h"
#include "usb-driver/test/test_entry.h"

namespace {

using namespace std::chrono_literals;

// The driver's test entries, looked up once in the loaded module.
class DriverEntries {
  public:
    // RTLD_NOLOAD finds the module only if it is already in the process, so build this after the
    // sim::Machine that is given the same path; otherwise module_ is null. A successful call still
    // takes a reference, which the destructor gives back.
    DriverEntries() : module_(dlopen(DX610_TEST_DRIVER_PATH, RTLD_NOW | RTLD_NOLOAD)) {}
    ~DriverEntries() {
        if (module_) dlclose(module_);
    }
    template <class Function>
    Function Get(const char* name) const {
        // A missing module and a missing export both give null, so the caller can test all its
        // entries in one condition.
        return module_ ? reinterpret_cast<Function>(dlsym(module_, name)) : nullptr;
    }

  private:
    void* module_;
};

constexpr uint32_t kStreamFormat = 0x8 | 0x4;  // 32-bit stereo
constexpr uint32_t kStateStop = 0, kStateRun = 3;
constexpr uint32_t kAsioFrames = 1024;

void StreamCall(Dx610StreamCallFunction call, PDEVICE_OBJECT fdo, Dx610StreamOperation operation,
                uint32_t value, void* buffer = nullptr) {
    Dx610StreamCall c{operation, 0, value, buffer};
    call(fdo, &c);
}

// Each iteration is one second of device time with all consumers attached. The idle allocation
// rate is taken first, while no client is attached, and the consumers start before the timed loop,
// so their start-up is not counted.
void BM_CaptureAllConsumers(benchmark::State& state) {
    const bool rate48k = state.range(0) == 48000;
    sim::MachineOptions options;
    options.driverModule = DX610_TEST_DRIVER_PATH;
    sim::Machine machine(options);
    for (sim::Channel channel : {sim::Channel::A, sim::Channel::B})
        machine.Device().SetSignal(sim::Input::Analog, channel, sim::Signal::Ramp());
    PDEVICE_OBJECT fdo = plat::IoReferenceDeviceByName(u"\\Device\\DX610Fdo0");
    DriverEntries entries;
    auto surfaceCall = entries.Get<Dx610SurfaceCallFunction>(DX610_SURFACE_CALL_EXPORT);
    auto setClient = entries.Get<Dx610SetEngineClientFunction>(DX610_SET_ENGINE_CLIENT_EXPORT);
    auto setAsio = entries.Get<Dx610SetAsioClientFunction>(DX610_SET_ASIO_CLIENT_EXPORT);
    auto stream = entries.Get<Dx610StreamCallFunction>(DX610_STREAM_CALL_EXPORT);
    auto readFifo = entries.Get<Dx610ReadEngineFifoFunction>(DX610_READ_ENGINE_FIFO_EXPORT);
    if (!fdo || !surfaceCall || !setClient || !setAsio || !stream || !readFifo) {
        state.SkipWithError("the DX610 driver or its test entries are missing");
        return;
    }

    // The next surface report sets the device's rate.
    Dx610SurfaceCall rate{};
    rate.operation = Dx610SurfaceOperation::RequestSampleRate;
    rate.arguments[0] = rate48k ? 1 : 0;
    surfaceCall(fdo, &rate);
    machine.RunFor(100ms);
    // Compares the device's own control bit with the wanted rate, so a request that never reached
    // the device ends the run instead of reporting figures under the wrong rate.
    if (((machine.Device().State().control & sim::CONTROL_48K) != 0) != rate48k) {
        state.SkipWithError("the device did not take the rate");
        return;
    }

    constexpr int kIdleSeconds = 5;
    machine.RunFor(1s);  // the start's register writes are done
    const uint64_t idleBefore = plat::PoolAllocationCount();
    machine.RunFor(std::chrono::seconds(kIdleSeconds));
    // A mean over the idle stretch: 10 allocations in 5 seconds report as 2 per second.
    const double idleAllocations =
        static_cast<double>(plat::PoolAllocationCount() - idleBefore) / kIdleSeconds;

    // The stream is handed this memory by pointer, so the vector must stay in place and unresized
    // until the stop at the end.
    std::vector<uint8_t> ring(128 * 1024);
    StreamCall(stream, fdo, Dx610StreamOperation::SetBuffer, static_cast<uint32_t>(ring.size()), ring.data());
    StreamCall(stream, fdo, Dx610StreamOperation::SetState, kStateStop);
    StreamCall(stream, fdo, Dx610StreamOperation::SetFormat, kStreamFormat);
    StreamCall(stream, fdo, Dx610StreamOperation::SetState, kStateRun);
    setClient(fdo, DX610_CLIENT_HOST_AUDIO, 1);
    setClient(fdo, DX610_CLIENT_TUNER, 1);

    auto* semaphore =
        static_cast<PKSEMAPHORE>(plat::ObCreateObject(*ExSemaphoreObjectType, sizeof(KSEMAPHORE)));
    KeInitializeSemaphore(semaphore, 0, 1000);
    HANDLE handle = nullptr;
    plat::ObInsertHandle(nullptr, semaphore, SEMAPHORE_ALL_ACCESS, true, &handle);
    std::vector<uint32_t> halves(4 * kAsioFrames);
    uint8_t index = 0;
    Dx610AsioTestClient client{4, 3, {}, &index, handle};
    // Splits the one vector into four blocks of 1024 words: i = 2 fills inputHalves[1][0] with
    // word 2048, i = 3 fills inputHalves[1][1] with word 3072.
    for (int i = 0; i < 4; ++i) client.inputHalves[i / 2][i % 2] = &halves[i * kAsioFrames];
    setAsio(fdo, &client);
    machine.RunFor(200ms);  // past the start-up

    std::vector<uint32_t> drained(4096);
    uint64_t allocations = 0;
    const uint64_t packetsBefore = machine.Device().State().capturePackets;
    for (auto _ : state) {
        const uint64_t before = plat::PoolAllocationCount();
        // One second of device time, with the host thread taking each period as the ASIO driver does.
        for (int ms = 0; ms < 1000; ms += 20) {
            machine.RunFor(20ms);
            // Takes every pending count, one per wait. The count is checked first and the time-out
            // is zero, so the wait does not block this thread, which also has to advance the
            // machine.
            while (KeReadStateSemaphore(semaphore) > 0) {
                LARGE_INTEGER now{};
                KeWaitForSingleObject(semaphore, Executive, KernelMode, FALSE, &now);
            }
            uint32_t read = 0;
            // 4096 is the length of drained, so the two must change together. The data and the
            // returned count are discarded; only the emptying of both FIFOs matters here.
            readFifo(fdo, DX610_FIFO_HOST_CAPTURE + 0, drained.data(), 4096, &read);
            readFifo(fdo, DX610_FIFO_HOST_CAPTURE + 1, drained.data(), 4096, &read);
        }
        allocations += plat::PoolAllocationCount() - before;
    }
    // kIsRate divides by the measured CPU time, which is the whole process's here: 10 iterations
    // that cost 0.5 CPU seconds report 20.
    state.counters["device_s_per_cpu_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["pool_allocations_per_device_s"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.counters["idle_pool_allocations_per_device_s"] = idleAllocations;
    state.counters["capture_packets_per_device_s"] =
        static_cast<double>(machine.Device().State().capturePackets - packetsBefore) /
        static_cast<double>(state.iterations());

    // The ASIO client is detached before its semaphore, index and halves go away, and the stream
    // is stopped before the ring is freed. The handle and the creating reference to the semaphore
    // are released separately.
    setAsio(fdo, nullptr);
    setClient(fdo, DX610_CLIENT_TUNER, 0);
    setClient(fdo, DX610_CLIENT_HOST_AUDIO, 0);
    StreamCall(stream, fdo, Dx610StreamOperation::SetState, kStateStop);
    plat::ObCloseHandle(handle, KernelMode);
    ObDereferenceObject(semaphore);
    ObDereferenceObject(fdo);
}

// The argument is the rate in hertz; the body compares it with 48000 and treats any other value as
// a request for the lower rate.
BENCHMARK(BM_CaptureAllConsumers)
    ->Arg(44100)
    ->Arg(48000)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
