// What the device and its cable can send the driver: surface reports of any bytes and length, MIDI-in
// packets of any cable and code index in transfers of any length, capture packets of any size and
// status, the digital input at any rate, and stalls, errors and silences on every endpoint,
// interleaved with device time and with the engine's clients coming and going. After each input the
// engine streams again once the faults are gone and stops when its clients leave, the surface keeps
// reporting, the driver answers the panel, and the removal leaves nothing behind.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "platform/kernel/object.h"
#include "platform/kernel/registry.h"
#include "sim/dx610_descriptors.h"
#include "usb-driver/surface/monitor_mixer.h"
#include "usb-driver/surface/surface_state.h"
#include "usb-driver/test/engine_test_entry.h"
#include "usb-driver/test/midi_test_entry.h"
#include "usb-driver/test/test_entry.h"

namespace {

namespace fuzz = dx610::fuzz;
using namespace std::chrono_literals;

constexpr uint8_t kEndpoints[] = {sim::EP_FPGA,    sim::EP_REGISTERS, sim::EP_MIDI_OUT, sim::EP_SURFACE,
                                  sim::EP_MIDI_IN, sim::EP_CAPTURE,   sim::EP_PLAYBACK};

// Errors a host controller reports, and values no controller should.
constexpr LONG kStatuses[] = {
    USBD_STATUS_CRC,          USBD_STATUS_STALL_PID,     USBD_STATUS_DEV_NOT_RESPONDING,
    USBD_STATUS_DATA_OVERRUN, USBD_STATUS_DATA_UNDERRUN, USBD_STATUS_BUFFER_OVERRUN,
    USBD_STATUS_NOT_ACCESSED, USBD_STATUS_ISO_TD_ERROR,  USBD_STATUS_ISO_NOT_ACCESSED_BY_HW,
    USBD_STATUS_CANCELED,     USBD_STATUS_DEVICE_GONE,   USBD_STATUS_ERROR_SHORT_TRANSFER,
    USBD_STATUS_SUCCESS,      USBD_STATUS_PENDING,
};

// The report pipe's recovery and the engine's restart reset these pipes.
constexpr uint8_t kResetByDriver[] = {sim::EP_SURFACE, sim::EP_CAPTURE, sim::EP_PLAYBACK};

constexpr size_t kInputSwitchByte = 10;         // of the report: ANA
constexpr uint32_t kSurfaceEvent = 0x2BBF0000;  // cable 2, control change, channel 16
constexpr uint8_t kMidiBurst = 5;
constexpr uint8_t kDiagnostics = 0x40;  // of the input's first byte

// The digital input's rates: the device's own, near them, and far off.
constexpr uint32_t kDigitalRates[] = {44100, 48000, 32000, 41000, 42000, 50000, 51000, 96000, 0};
constexpr uint32_t kSaneRate = 48000;

enum class Step : uint8_t {
    ReportBytes,    // some bytes of the surface report
    ReportLength,   // the next reports short or long
    MidiPackets,    // raw event packets on the MIDI-in endpoint
    MidiBytes,      // bytes at the MIDI IN jack
    MidiLength,     // the next MIDI-in transfers of this length
    CaptureLength,  // the next capture packets of this size
    Fail,           // the next transfers or packets of an endpoint fail
    Stall,
    Hold,  // the endpoint goes silent
    Release,
    WrongFrame,  // isochronous packets served for another frame
    Tuner,       // the engine's clients, each on or off
    Asio,
    HostAudio,
    CaptureStream,
    DigitalInput,  // the input, and the digital input's rate
    Run,
    kMaxValue = Run,
};

// Longer than the capture transfers in flight take: what they carry was served under the faults.
constexpr auto kInFlight = 60ms;
// How long an engine without faults must stream without a restart.
constexpr auto kQuiet = 200ms;

constexpr uint32_t kStreamCapture = 0;
constexpr uint32_t kStateStop = 0, kStateRun = 3;
constexpr uint32_t kStreamFormats[] = {0x1, 0x2, 0x8, 0x1 | 0x4, 0x2 | 0x4, 0x8 | 0x4, 0};
constexpr size_t kStreamBytes = 4096;
constexpr size_t kAsioHalfBytes = 2048 * 4;  // the largest buffer size in 4-byte samples
constexpr uint32_t kHostRingBytes = 16384;
constexpr uint32_t kHostBlockBytes = 1024;

// The clients' buffers, which the driver writes while the engine runs.
struct Buffers {
    alignas(8) uint8_t stream[kStreamBytes];
    alignas(8) uint8_t asioInput[2][2][kAsioHalfBytes];
    alignas(8) uint8_t asioOutput[2][2][kAsioHalfBytes];
    uint8_t sharedIndex;
    alignas(8) uint8_t hostInput[2][kHostRingBytes];
    alignas(8) uint8_t hostOutput[2][kHostRingBytes];
};
Buffers g_buffers;

// The outside client takes every block it is offered.
uint32_t TakeHostBlock(uint32_t captureOffset, void*) {
    return (captureOffset + kHostBlockBytes) % kHostRingBytes;
}

// A semaphore with a kernel handle, as the ASIO start references the client's. Nobody waits on it, so
// its limit must not be reached.
class Semaphore {
  public:
    Semaphore() {
        body_ = static_cast<PKSEMAPHORE>(plat::ObCreateObject(*ExSemaphoreObjectType, sizeof(KSEMAPHORE)));
        KeInitializeSemaphore(body_, 0, std::numeric_limits<LONG>::max());
        if (plat::ObInsertHandle(nullptr, body_, SEMAPHORE_ALL_ACCESS, true, &handle_) != STATUS_SUCCESS)
            fuzz::Fail("no handle for the semaphore");
    }
    ~Semaphore() {
        plat::ObCloseHandle(handle_, KernelMode);
        ObDereferenceObject(body_);
    }
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;
    HANDLE Handle() const { return handle_; }

  private:
    PKSEMAPHORE body_ = nullptr;
    HANDLE handle_ = nullptr;
};

template <class Function, class... Args>
void Call(const char* name, Args... args) {
    auto entry = reinterpret_cast<Function>(fuzz::Entry(name));
    if (!entry) fuzz::Fail("the DX610 module does not export %s", name);
    const NTSTATUS status = entry(fuzz::Fdo(), args...);
    if (status != STATUS_SUCCESS) fuzz::Fail("%s failed: 0x%08X", name, static_cast<unsigned>(status));
}

void StreamCall(Dx610StreamOperation operation, uint32_t value, void* buffer = nullptr) {
    Dx610StreamCall call{operation, kStreamCapture, value, buffer};
    Call<Dx610StreamCallFunction>(DX610_STREAM_CALL_EXPORT, &call);
}

uint8_t AnyEndpoint(FuzzedDataProvider& in) {
    return in.PickValueInArray(kEndpoints);
}

LONG AnyStatus(FuzzedDataProvider& in) {
    return in.ConsumeBool() ? in.PickValueInArray(kStatuses) : in.ConsumeIntegral<LONG>();
}

uint32_t Transfers(FuzzedDataProvider& in) {
    return in.ConsumeIntegralInRange<uint32_t>(1, 40);
}
uint32_t SampleBytes(FuzzedDataProvider& in) {
    return in.ConsumeBool() ? 4 : 2;
}
uint32_t ChannelMask(FuzzedDataProvider& in) {
    return in.ConsumeIntegralInRange<uint32_t>(0, 3);
}

bool Steady() {
    const Dx610EngineProbe e = fuzz::Engine();
    return e.captureRunning && e.captureStartCount == 2 && !e.engineBusy;
}

bool CaptureStopped() {
    const Dx610EngineProbe e = fuzz::Engine();
    return !e.captureRunning && !e.capturePending;
}

class Session {
  public:
    explicit Session(sim::Machine& machine) : machine_(machine), model_(machine.Device()) {}

    // The clients that run from the start and how the input ends, then the steps.
    void Play(FuzzedDataProvider& in, uint8_t first) {
        constexpr Step kFirst[] = {Step::Tuner, Step::Asio, Step::HostAudio, Step::CaptureStream};
        for (size_t k = 0; k < std::size(kFirst); ++k)
            if (first >> k & 1) Do(in, kFirst[k]);
        removal_ = first & 0x10 ? ((first & 0x20) ? Removal::Unplugged : Removal::Removed) : Removal::None;
        for (int steps = 0; steps < 48 && in.remaining_bytes() > 0; ++steps) Do(in, in.ConsumeEnum<Step>());
    }

    // The input may end with the device taken away amid its faults and clients: pulled out, or removed
    // as the machine shuts down.
    bool EndsWithRemoval() const { return removal_ != Removal::None; }
    void Remove() {
        // The test client's rings are the harness's, not the driver's: they leave before the device,
        // since a removal frees the buffers of a client that opened them through the interface.
        if (hostAudio_) StopHostAudio();
        if (removal_ == Removal::Unplugged) {
            machine_.Unplug();
            machine_.RunFor(kInFlight);
        }
    }

    // With the faults gone and the digital input back at a rate of the device's, the engine streams
    // again for its clients and stops when they leave; the surface keeps reporting. An endpoint still
    // halted stays so where the driver resets the pipe itself.
    void Settle() {
        std::vector<uint8_t> halted;
        for (uint8_t endpoint : kResetByDriver)
            if (model_.Halted(endpoint)) halted.push_back(endpoint);
        model_.ClearFaults();
        for (uint8_t endpoint : halted) model_.Stall(endpoint);
        model_.SetDigitalInputRate(kSaneRate);
        if (tuner_ || asio_ || hostAudio_ || streaming_) {
            // An input switch changes the packet sizes, which restarts the engine: it must be over first.
            SurfaceState* surface = nullptr;
            Call<Dx610SurfaceRecordFunction>(DX610_SURFACE_RECORD_EXPORT, &surface);
            if (inputSwitched_ &&
                !machine_.RunUntil(
                    [&] { return !surface->inputSwitchRequest && surface->rampState == RAMP_IDLE; }, 3s))
                fuzz::Fail("the input switch did not end");
            machine_.RunFor(kInFlight);
            if (!machine_.RunUntil(Steady, 2s))
                fuzz::Fail("the engine did not stream again after the faults");
            const uint32_t runs = fuzz::Engine().engineRuns;
            machine_.RunFor(kQuiet);
            if (fuzz::Engine().engineRuns != runs) fuzz::Fail("the engine kept restarting without a fault");
        }
        FuzzedDataProvider none(nullptr, 0);
        if (tuner_) Do(none, Step::Tuner);
        if (asio_) Do(none, Step::Asio);
        if (hostAudio_) Do(none, Step::HostAudio);
        if (streaming_) Do(none, Step::CaptureStream);
        if (!machine_.RunUntil(CaptureStopped, 1s))
            fuzz::Fail("the capture did not stop when the last client left");
        const uint64_t reports = model_.State().surfaceReports;
        if (!machine_.RunUntil([&] { return model_.State().surfaceReports >= reports + 3; }, 2s))
            fuzz::Fail("the surface reports stopped after the faults were cleared");
        CheckSurfaceEvents();
        CheckMidiIn();
    }

  private:
    // Whatever the reports held, the surface speaks only in control changes on channel 16 of its cable.
    void CheckSurfaceEvents() {
        uint32_t events[256];
        uint32_t count = 0;
        Call<Dx610TakeSurfaceEventsFunction>(DX610_TAKE_SURFACE_EVENTS_EXPORT, events,
                                             uint32_t{std::size(events)}, &count);
        for (uint32_t k = 0; k < count; ++k)
            if ((events[k] & 0xFFFF8080) != kSurfaceEvent) fuzz::Fail("surface event %08X", events[k]);
    }

    // A burst of packets reaches the driver whole and in order, after what still waited in the device,
    // unless every read has failed and retired.
    void CheckMidiIn() {
        std::vector<uint32_t> taken = TakeMidiIn();
        std::vector<sim::MidiPacket> burst;
        for (uint8_t k = 0; k < kMidiBurst; ++k)
            burst.push_back({0x1F, 0xF8, k, static_cast<uint8_t>(0x80 | k)});
        model_.MidiInPackets(burst);
        machine_.RunFor(kInFlight);
        taken = TakeMidiIn();
        if (taken.empty()) return;
        if (taken.size() < kMidiBurst)
            fuzz::Fail("%zu of %u MIDI-in packets arrived", taken.size(), kMidiBurst);
        const uint32_t* arrived = &taken[taken.size() - kMidiBurst];
        for (uint8_t k = 0; k < kMidiBurst; ++k) {
            const sim::MidiPacket& p = burst[k];
            const uint32_t word = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
            if (arrived[k] != word) fuzz::Fail("MIDI-in packet %u arrived as %08X", k, arrived[k]);
        }
    }

    std::vector<uint32_t> TakeMidiIn() {
        std::vector<uint32_t> events(256);
        uint32_t count = 0;
        Call<Dx610TakeMidiInEventsFunction>(DX610_TAKE_MIDI_IN_EVENTS_EXPORT, events.data(), uint32_t{256},
                                            &count);
        events.resize(count);
        return events;
    }

    // Arguments are read in order, one statement each.
    void Do(FuzzedDataProvider& in, Step step) {
        switch (step) {
            case Step::ReportBytes: {
                const size_t count = in.ConsumeIntegralInRange<size_t>(1, sim::SURFACE_REPORT_BYTES);
                for (size_t k = 0; k < count; ++k) {
                    const size_t index = in.ConsumeIntegralInRange<size_t>(0, sim::SURFACE_REPORT_BYTES - 1);
                    model_.SetReportByte(index, in.ConsumeIntegral<uint8_t>());
                    inputSwitched_ |= index == kInputSwitchByte;
                }
                break;
            }
            case Step::ReportLength: Length(in, sim::EP_SURFACE, 64); break;
            case Step::MidiPackets: {
                std::vector<sim::MidiPacket> packets(in.ConsumeIntegralInRange<size_t>(0, 40));
                for (sim::MidiPacket& p : packets)
                    for (uint8_t& b : p) b = in.ConsumeIntegral<uint8_t>();
                model_.MidiInPackets(packets);
                break;
            }
            case Step::MidiBytes:
                model_.MidiIn(in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 64)));
                break;
            case Step::MidiLength: Length(in, sim::EP_MIDI_IN, 80); break;
            case Step::CaptureLength: Length(in, sim::EP_CAPTURE, 320); break;
            case Step::Fail: {
                const uint8_t endpoint = AnyEndpoint(in);
                const LONG status = AnyStatus(in);
                model_.AddFault(endpoint, sim::Fault::Fail(status, Transfers(in)));
                break;
            }
            case Step::Stall: model_.AddFault(AnyEndpoint(in), sim::Fault::Stall()); break;
            case Step::Hold: model_.Hold(AnyEndpoint(in)); break;
            case Step::Release: model_.Release(AnyEndpoint(in)); break;
            case Step::WrongFrame: {
                const uint8_t endpoint = in.ConsumeBool() ? sim::EP_CAPTURE : sim::EP_PLAYBACK;
                const int32_t offset = in.ConsumeIntegralInRange<int32_t>(-30, 30);
                model_.AddFault(endpoint, sim::Fault::WrongFrame(offset, Transfers(in)));
                break;
            }
            case Step::Tuner:
                Call<Dx610SetEngineClientFunction>(DX610_SET_ENGINE_CLIENT_EXPORT,
                                                   uint32_t{DX610_CLIENT_TUNER}, tuner_ ? 0u : 1u);
                tuner_ = !tuner_;
                break;
            case Step::Asio: asio_ ? StopAsio() : StartAsio(in); break;
            case Step::HostAudio: hostAudio_ ? StopHostAudio() : StartHostAudio(in); break;
            case Step::CaptureStream:
                if (streaming_) {
                    StreamCall(Dx610StreamOperation::SetState, kStateStop);
                } else {
                    StreamCall(Dx610StreamOperation::SetBuffer, kStreamBytes, g_buffers.stream);
                    StreamCall(Dx610StreamOperation::SetFormat, in.PickValueInArray(kStreamFormats));
                    StreamCall(Dx610StreamOperation::SetState, kStateRun);
                }
                streaming_ = !streaming_;
                break;
            case Step::DigitalInput: {
                Dx610SurfaceCall call{};
                call.operation = Dx610SurfaceOperation::RequestInputSource;
                call.arguments[0] = in.ConsumeBool() ? 1 : 0;
                const bool known = in.ConsumeBool();
                model_.SetDigitalInputRate(known ? in.PickValueInArray(kDigitalRates)
                                                 : in.ConsumeIntegralInRange<uint32_t>(0, 100000));
                Call<Dx610SurfaceCallFunction>(DX610_SURFACE_CALL_EXPORT, &call);
                inputSwitched_ = true;
                break;
            }
            case Step::Run:
                machine_.RunFor(std::chrono::milliseconds(in.ConsumeIntegralInRange<int>(1, 300)));
                break;
        }
    }

    // The next transfers (isochronous: packets) of an IN endpoint carry this many bytes.
    void Length(FuzzedDataProvider& in, uint8_t endpoint, size_t most) {
        const size_t bytes = in.ConsumeIntegralInRange<size_t>(0, most);
        model_.AddFault(endpoint, sim::Fault::PacketLength(bytes, Transfers(in)));
    }

    // An ASIO client streaming with the input and output buffers of its choice.
    void StartAsio(FuzzedDataProvider& in) {
        const uint32_t sampleBytes = SampleBytes(in);
        const uint32_t inputMask = ChannelMask(in);
        const uint32_t outputMask = ChannelMask(in);
        semaphore_ = std::make_unique<Semaphore>();
        Dx610AsioTestClient client{sampleBytes, inputMask, {}, &g_buffers.sharedIndex, semaphore_->Handle()};
        Dx610AsioTestOutput output{outputMask, {}, sampleBytes};
        for (int c = 0; c < 2; ++c)
            for (int half = 0; half < 2; ++half) {
                client.inputHalves[c][half] = g_buffers.asioInput[c][half];
                output.outputHalves[c][half] = g_buffers.asioOutput[c][half];
            }
        Call<Dx610SetAsioOutputFunction>(DX610_SET_ASIO_OUTPUT_EXPORT,
                                         static_cast<const Dx610AsioTestOutput*>(&output));
        Call<Dx610SetAsioClientFunction>(DX610_SET_ASIO_CLIENT_EXPORT,
                                         static_cast<const Dx610AsioTestClient*>(&client));
        asio_ = true;
    }

    void StopAsio() {
        const Dx610AsioTestOutput none{0, {}, 4};
        Call<Dx610SetAsioClientFunction>(DX610_SET_ASIO_CLIENT_EXPORT,
                                         static_cast<const Dx610AsioTestClient*>(nullptr));
        Call<Dx610SetAsioOutputFunction>(DX610_SET_ASIO_OUTPUT_EXPORT, &none);
        semaphore_.reset();
        asio_ = false;
    }

    void StartHostAudio(FuzzedDataProvider& in) {
        const uint32_t sampleBytes = SampleBytes(in);
        const uint32_t inputMask = ChannelMask(in);
        const uint32_t outputMask = ChannelMask(in);
        const Dx610HostTestClient client{sampleBytes,
                                         kHostRingBytes,
                                         inputMask,
                                         outputMask,
                                         {g_buffers.hostInput[0], g_buffers.hostInput[1]},
                                         {g_buffers.hostOutput[0], g_buffers.hostOutput[1]},
                                         TakeHostBlock,
                                         nullptr};
        Call<Dx610SetHostClientFunction>(DX610_SET_HOST_CLIENT_EXPORT, &client);
        hostAudio_ = true;
    }

    void StopHostAudio() {
        Call<Dx610SetHostClientFunction>(DX610_SET_HOST_CLIENT_EXPORT,
                                         static_cast<const Dx610HostTestClient*>(nullptr));
        hostAudio_ = false;
    }

    enum class Removal { None, Removed, Unplugged };

    sim::Machine& machine_;
    sim::Dx610Model& model_;
    Removal removal_ = Removal::None;
    bool inputSwitched_ = false;  // the panel or the surface's ANA button may have switched the input
    bool tuner_ = false;
    bool asio_ = false;
    bool hostAudio_ = false;
    bool streaming_ = false;
    std::unique_ptr<Semaphore> semaphore_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputScope scope(data, size);
    FuzzedDataProvider in(data, size);
    // Its first byte also says whether the diagnostic trace of the reports, with its test actions, is on.
    const uint8_t first = in.ConsumeIntegral<uint8_t>();
    std::vector<fuzz::RegistryValue> values;
    if (first & kDiagnostics)
        values.push_back(
            {std::string(sim::kServicesPath) + "\\DbgMsg", "DX830Diag", REG_DWORD, {1, 0, 0, 0}});
    bool removed = false;
    {
        Session session(fuzz::Boot(values));
        session.Play(in, first);
        removed = session.EndsWithRemoval();
        if (removed)
            session.Remove();
        else
            session.Settle();
    }
    if (!removed) fuzz::CheckInvariants();
    fuzz::ShutDown();
    return 0;
}
