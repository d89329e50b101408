// What the device and its cable can send the driver: surface reports of any bytes and length, MIDI-in
// packets of any cable and code index in transfers of any length, capture packets of any size and
// status, the digital input at any rate, and stalls, errors and silences on every endpoint,
// interleaved with device time and with the engine's clients coming and going: the tuner and an ASIO
// client on the control device, a capture stream of the transport client, the outside client's audio.
// The shipped driver is fed only through the model's endpoints and answers only through the paths it
// publishes. What the transport client hears is what the device sent, in order (a packet may be lost
// to a short transfer, and a long one pads with empty packets), or the surface's control changes.
// After each input, with the faults gone, the engine streams again without restarts and feeds every
// client, stops when they leave, the surface keeps reporting, a MIDI burst arrives whole, a move of
// the master fader is heard as its one control change, the driver answers the panel, and the removal
// leaves nothing behind. The machine is kept from input to input; each starts a new device.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "fuzz/transport_client.h"
#include "platform/kernel/registry.h"
#include "shared/asio_records.h"
#include "shared/control_codes.h"
#include "shared/host_interface.h"
#include "sim/dx610_descriptors.h"
#include "sim/register_file.h"
#include "tests/dx610/host/host_client.h"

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

constexpr size_t kMasterFaderByte = 8;  // of the report
constexpr size_t kModeByte = 10;
constexpr uint8_t kAnaButton = 0x80;
constexpr uint64_t kIgnoredReports = 10;  // after the start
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
// A window of capture packets, one a frame, without the gap of an engine restart (25 frames or more).
constexpr int kWindowMs = 30;
// A window without capture packets: the engine stands.
constexpr int kStillMs = 10;
// How long an engine without faults must stream without a restart.
constexpr int kQuietMs = 200;
// An input switch fades the output down and up again, one step a report: a window longer than the
// report pipe's recovery without a step is one without the ramp.
constexpr auto kRampWindow = 40ms;

constexpr uint32_t kStreamFormats[] = {0x1, 0x2, 0x8, 0x1 | 0x4, 0x2 | 0x4, 0x8 | 0x4, 0};
constexpr uint32_t kStreamSizeFlags = 0x1 | 0x2 | 0x8;
constexpr uint32_t kHostRingBytes = 16384;

uint32_t Word(const sim::MidiPacket& p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// A control change on channel 16 of the surface's cable, as the surface speaks.
bool SurfaceEvent(uint32_t word) {
    return (word & 0xFFFF8080) == 0x2BBF0000;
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

// The outside client: it finds the driver's interface as any such client does and takes every block
// it is offered.
class OutsideClient {
  public:
    ~OutsideClient() { client_.Release(); }

    void Start(uint32_t sampleBytes, uint32_t inputMask, uint32_t outputMask) {
        if (!client_.Host()) {
            if (!client_.Open()) fuzz::Fail("the outside client finds no interface");
            if (client_.Host()->SetHostNotify(&OutsideClient::OnNotify, &OutsideClient::OnBlock, this) !=
                STATUS_SUCCESS)
                fuzz::Fail("the outside client's callbacks were refused");
        }
        blockBytes_ = client_.BlockSize() * sampleBytes;
        HostAudioOpenRecord record{};
        for (int c = 0; c < 2; ++c) {
            record.inputEnable[c] = inputMask >> c & 1;
            record.outputEnable[c] = outputMask >> c & 1;
        }
        record.bufferBytes = kHostRingBytes;
        record.flags = sampleBytes == 2 ? HOST_AUDIO_16BIT : 0;
        Command(HOST_CMD_OPEN_AUDIO, &record);
        Command(HOST_CMD_START, nullptr);
        feeds_ = inputMask || outputMask;
    }

    void Stop() {
        Command(HOST_CMD_STOP, nullptr);
        Command(HOST_CMD_CLOSE_AUDIO, nullptr);
        feeds_ = false;
    }

    // Only a client with a channel is offered blocks.
    bool Fed() const { return feeds_; }
    uint32_t Blocks() const { return blocks_.load(); }

  private:
    void Command(ULONG code, void* record) {
        const NTSTATUS status = client_.Command(code, 0, record);
        if (status != STATUS_SUCCESS)
            fuzz::Fail("outside-client command 0x%X failed: 0x%08X", static_cast<unsigned>(code),
                       static_cast<unsigned>(status));
    }

    static ULONG OnNotify(ULONG, ULONG, ULONG*, IHostInterface*) { return 0; }
    static ULONG OnBlock(ULONG offset, void* context) {
        auto& self = *static_cast<OutsideClient*>(context);
        self.blocks_.fetch_add(1, std::memory_order_relaxed);
        return (offset + self.blockBytes_.load(std::memory_order_relaxed)) % kHostRingBytes;
    }

    dx610::test::HostClient client_;
    std::atomic<uint32_t> blockBytes_{0};  // read by the block callback in the driver's completions
    bool feeds_ = false;
    std::atomic<uint32_t> blocks_{0};
};

class Session {
  public:
    explicit Session(sim::Machine& machine)
        : machine_(machine), model_(machine.Device()), transport_(fuzz::TransportClient()) {}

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
        if (removal_ == Removal::Unplugged) {
            machine_.Unplug();
            machine_.RunFor(kInFlight);
        }
        outside_.reset();  // its interface object outlives the device, cut off from it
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
        const bool engine = tuner_ || asio_ || outside_running_ || streaming_;
        if (engine) {
            // An input switch changes the packet sizes, which restarts the engine: it must be over first.
            if (inputSwitched_) WaitForRamp();
            machine_.RunFor(kInFlight);
            Drain();
            if (!Until([&] { return Streams(kWindowMs); }, 3s))
                fuzz::Fail("the engine did not stream again after the faults");
            CheckClientsFed();
        }
        FuzzedDataProvider none(nullptr, 0);
        if (tuner_) Do(none, Step::Tuner);
        if (asio_) Do(none, Step::Asio);
        if (outside_running_) Do(none, Step::HostAudio);
        if (streaming_) Do(none, Step::CaptureStream);
        if (!Until([&] { return Served(kStillMs) == 0; }, 1s))
            fuzz::Fail("the capture did not stop when the last client left");
        if (Served(kWindowMs)) fuzz::Fail("the capture started again after the last client left");
        // Three reports after the faults, and past the first ones, which the driver ignores.
        const uint64_t reports = std::max(model_.State().surfaceReports + 3, kIgnoredReports + 2);
        if (!fuzz::RunUntilSurfaceReports(reports, 2s))
            fuzz::Fail("the surface reports stopped after the faults were cleared");
        TakeMidi();
        CheckMidiBurst();
        CheckMasterFader();
    }

  private:
    // Runs the machine in windows until the condition holds after one; false when the limit passed.
    template <class Condition>
    bool Until(Condition condition, plat::VirtualDuration limit) {
        const auto end = plat::Now() + limit;
        while (plat::Now() < end)
            if (condition()) return true;
        return false;
    }

    // The capture packets the device served in a window of this many milliseconds: one a frame (less
    // one at either end) while the engine streams, none while it stands.
    uint64_t Served(int ms) {
        const uint64_t before = model_.State().capturePackets;
        machine_.RunFor(std::chrono::milliseconds(ms));
        Drain();
        return model_.State().capturePackets - before;
    }
    bool Streams(int ms) { return Served(ms) + 2 >= static_cast<uint64_t>(ms); }

    // The output fades while an input switch takes place: done when a window leaves it as it was.
    void WaitForRamp() {
        auto level = [&] { return model_.State().gains[sim::GAIN_GROUP_OUTPUT]; };
        const bool over = Until(
            [&] {
                const sim::GainPair before = level();
                machine_.RunFor(kRampWindow);
                Drain();
                return level() == before;
            },
            3s);
        if (!over) fuzz::Fail("the input switch did not end");
    }

    // A quiet window without a restart, in which every client that streams is fed.
    void CheckClientsFed() {
        const TransportInterface& t = transport_.transport;
        const uint32_t notifies = transport_.notifies[TRANSPORT_STREAM_CAPTURE].load();
        const ULONG position = t.GetStreamPosition(t.Context, TRANSPORT_STREAM_CAPTURE);
        const uint32_t blocks = outside_ ? outside_->Blocks() : 0;
        if (!Streams(kQuietMs)) fuzz::Fail("the engine kept restarting without a fault");
        if (asio_ && asioChannels_ && !released_)
            fuzz::Fail("the ASIO client's semaphore was never released");
        if (streaming_ && (streamFormat_ & kStreamSizeFlags)) {
            if (transport_.notifies[TRANSPORT_STREAM_CAPTURE].load() == notifies)
                fuzz::Fail("the capture stream's client was not notified");
            if (t.GetStreamPosition(t.Context, TRANSPORT_STREAM_CAPTURE) == position)
                fuzz::Fail("the capture stream's position stood still");
        }
        if (outside_running_ && outside_->Fed() && outside_->Blocks() == blocks)
            fuzz::Fail("the outside client was offered no block");
    }

    // Takes the period releases of the ASIO client's semaphore, as its buffer-switch thread would.
    void Drain() {
        released_ = 0;
        if (!asioSemaphore_) return;
        while (released_ < 2000 && fuzz::Panel().TakeSignal(asioSemaphore_)) ++released_;
    }

    // What the client heard: every word one the device sent, in the order sent (some lost to short
    // transfers), an empty padding packet, or the surface's control change.
    std::vector<uint32_t> TakeMidi() {
        std::vector<uint32_t> heard = fuzz::TakeTransportClientMidi();
        fuzz::Trace(heard.data(), heard.size() * sizeof(uint32_t));
        for (uint32_t word : heard) {
            if (SurfaceEvent(word) || word == 0) continue;
            while (!sent_.empty() && sent_.front() != word) sent_.pop_front();
            if (sent_.empty()) fuzz::Fail("the MIDI-in client heard %08X, which the device never sent", word);
            sent_.pop_front();
        }
        return heard;
    }

    void Send(const std::vector<sim::MidiPacket>& packets) {
        for (const sim::MidiPacket& p : packets) sent_.push_back(Word(p));
        model_.MidiInPackets(packets);
    }

    // A burst of packets reaches the client whole and in order, after what still waited in the device,
    // unless every read has failed and retired.
    void CheckMidiBurst() {
        std::vector<sim::MidiPacket> burst;
        for (uint8_t k = 0; k < kMidiBurst; ++k)
            burst.push_back({0x1F, 0xF8, k, static_cast<uint8_t>(0x80 | k)});
        Send(burst);
        machine_.RunFor(kInFlight);
        std::vector<uint32_t> taken = TakeMidi();
        std::erase_if(taken, SurfaceEvent);
        if (taken.empty()) return;
        if (taken.size() < kMidiBurst)
            fuzz::Fail("%zu of %u MIDI-in packets arrived", taken.size(), kMidiBurst);
        const uint32_t* arrived = &taken[taken.size() - kMidiBurst];
        for (uint8_t k = 0; k < kMidiBurst; ++k)
            if (arrived[k] != Word(burst[k])) fuzz::Fail("MIDI-in packet %u arrived as %08X", k, arrived[k]);
    }

    // Whatever the reports held and whatever mode they left the surface in, a move of the master fader
    // is heard as its control change, and nothing else is.
    void CheckMasterFader() {
        const uint8_t position = model_.Surface()[kMasterFaderByte] ^ 0x80;
        const uint32_t expected = 0x2BBF4B00 | position >> 1;
        model_.SetReportByte(kMasterFaderByte, position);
        std::vector<uint32_t> heard;
        machine_.RunUntil(
            [&] {
                for (uint32_t word : fuzz::TakeTransportClientMidi()) heard.push_back(word);
                return !heard.empty();
            },
            200ms);
        machine_.RunFor(2 * std::chrono::milliseconds(sim::SURFACE_INTERVAL_MS));
        for (uint32_t word : fuzz::TakeTransportClientMidi()) heard.push_back(word);
        if (heard.size() != 1 || heard[0] != expected)
            fuzz::Fail("the master fader at %u was heard as %zu events, the first %08X", position,
                       heard.size(), heard.empty() ? 0u : heard[0]);
    }

    // Arguments are read in order, one statement each.
    void Do(FuzzedDataProvider& in, Step step) {
        switch (step) {
            case Step::ReportBytes: {
                const size_t count = in.ConsumeIntegralInRange<size_t>(1, sim::SURFACE_REPORT_BYTES);
                for (size_t k = 0; k < count; ++k) {
                    const size_t index = in.ConsumeIntegralInRange<size_t>(0, sim::SURFACE_REPORT_BYTES - 1);
                    const uint8_t value = in.ConsumeIntegral<uint8_t>();
                    model_.SetReportByte(index, value);
                    // The ANA button held may have switched the input (the report starts all clear).
                    if (index == kModeByte && (value & kAnaButton)) inputSwitched_ = true;
                }
                break;
            }
            case Step::ReportLength: Length(in, sim::EP_SURFACE, 64); break;
            case Step::MidiPackets: {
                std::vector<sim::MidiPacket> packets(in.ConsumeIntegralInRange<size_t>(0, 40));
                for (sim::MidiPacket& p : packets)
                    for (uint8_t& b : p) b = in.ConsumeIntegral<uint8_t>();
                Send(packets);
                break;
            }
            case Step::MidiBytes: {
                const std::vector<uint8_t> bytes =
                    in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 64));
                for (uint8_t b : bytes)
                    for (const sim::MidiPacket& p : jack_.Feed(b)) sent_.push_back(Word(p));
                model_.MidiIn(bytes);
                break;
            }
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
                Request(tuner_ ? IOCTL_PANEL_TUNER_STOP : IOCTL_PANEL_TUNER_START, nullptr, 0, nullptr, 0);
                tuner_ = !tuner_;
                break;
            case Step::Asio: asio_ ? StopAsio() : StartAsio(in); break;
            case Step::HostAudio:
                if (outside_running_) {
                    outside_->Stop();
                } else {
                    const uint32_t sampleBytes = SampleBytes(in);
                    const uint32_t inputMask = ChannelMask(in);
                    const uint32_t outputMask = ChannelMask(in);
                    if (!outside_) outside_ = std::make_unique<OutsideClient>();
                    outside_->Start(sampleBytes, inputMask, outputMask);
                }
                outside_running_ = !outside_running_;
                break;
            case Step::CaptureStream: {
                const TransportInterface& t = transport_.transport;
                if (streaming_) {
                    t.SetStreamState(t.Context, TRANSPORT_STREAM_CAPTURE, TRUE, TRANSPORT_STATE_STOP);
                } else {
                    streamFormat_ = in.PickValueInArray(kStreamFormats);
                    t.SetStreamFormat(t.Context, TRANSPORT_STREAM_CAPTURE, streamFormat_);
                    t.SetStreamState(t.Context, TRANSPORT_STREAM_CAPTURE, TRUE, TRANSPORT_STATE_RUN);
                }
                streaming_ = !streaming_;
                break;
            }
            case Step::DigitalInput: {
                uint32_t mode = in.ConsumeBool() ? 1 : 0;
                const bool known = in.ConsumeBool();
                model_.SetDigitalInputRate(known ? in.PickValueInArray(kDigitalRates)
                                                 : in.ConsumeIntegralInRange<uint32_t>(0, 100000));
                Request(IOCTL_PANEL_SET_INPUT_MODE, &mode, sizeof(mode), nullptr, 0);
                inputSwitched_ = true;
                break;
            }
            case Step::Run:
                machine_.RunFor(std::chrono::milliseconds(in.ConsumeIntegralInRange<int>(1, 300)));
                Drain();
                TakeMidi();
                break;
        }
    }

    // The next transfers (isochronous: packets) of an IN endpoint carry this many bytes.
    void Length(FuzzedDataProvider& in, uint8_t endpoint, size_t most) {
        const size_t bytes = in.ConsumeIntegralInRange<size_t>(0, most);
        model_.AddFault(endpoint, sim::Fault::PacketLength(bytes, Transfers(in)));
    }

    // A request of the panel's process that the driver must take.
    void Request(DWORD code, const void* input, DWORD inputLength, void* output, DWORD outputLength) {
        const fuzz::ControlReply r = fuzz::Panel().Send(code, input, inputLength, output, outputLength);
        if (!r.ok)
            fuzz::Fail("request 0x%X failed with error %u", static_cast<unsigned>(code),
                       static_cast<unsigned>(r.error));
    }

    // An ASIO client on the control device, as the ASIO driver starts one: buffers on the channels of
    // its choice at the driver's buffer size, and its semaphore.
    void StartAsio(FuzzedDataProvider& in) {
        const uint32_t sampleBytes = SampleBytes(in);
        const uint32_t inputMask = ChannelMask(in);
        const uint32_t outputMask = ChannelMask(in);
        uint32_t width = sampleBytes == 2 ? ASIO_SAMPLE_WIDTH_16 : 24;
        AsioInitReply init{};
        Request(IOCTL_ASIO_OPEN, &width, sizeof(width), &init, sizeof(init));
        uint32_t frames = 0;
        Request(IOCTL_PANEL_GET_ASIO_BUFFER_SIZE, nullptr, 0, &frames, sizeof(frames));
        AsioBufferRequest request{};
        request.sampleWidth = width;
        request.frames = frames;
        for (uint32_t c = 0; c < 2; ++c) {
            if (inputMask >> c & 1) request.inputChannels[request.inputCount++] = c;
            if (outputMask >> c & 1) request.outputChannels[request.outputCount++] = c;
        }
        asioChannels_ = request.inputCount + request.outputCount;
        AsioBufferReply reply{};
        Request(IOCTL_ASIO_CREATE_BUFFERS, &request, sizeof(request), &reply, sizeof(reply));
        asioSemaphore_ = fuzz::Panel().CreateSemaphore();
        uint64_t handle = reinterpret_cast<uintptr_t>(asioSemaphore_);
        uint64_t sharedIndex = 0;
        Request(IOCTL_ASIO_START, &handle, sizeof(handle), &sharedIndex, sizeof(sharedIndex));
        asio_ = true;
    }

    void StopAsio() {
        Request(IOCTL_ASIO_STOP, nullptr, 0, nullptr, 0);
        Request(IOCTL_ASIO_DISPOSE_BUFFERS, nullptr, 0, nullptr, 0);
        Request(IOCTL_ASIO_CLOSE, nullptr, 0, nullptr, 0);
        fuzz::Panel().Close(asioSemaphore_);
        asioSemaphore_ = nullptr;
        asio_ = false;
    }

    enum class Removal { None, Removed, Unplugged };

    sim::Machine& machine_;
    sim::Dx610Model& model_;
    TransportClientView& transport_;
    Removal removal_ = Removal::None;
    // The panel or the surface's ANA button may have switched the input. The start's own switch to the
    // input it found keeps the rate, so its fade, still running early in an input, restarts nothing.
    bool inputSwitched_ = false;
    bool tuner_ = false;
    bool asio_ = false;
    uint32_t asioChannels_ = 0;
    HANDLE asioSemaphore_ = nullptr;
    uint32_t released_ = 0;  // releases of the semaphore in the last window
    std::unique_ptr<OutsideClient> outside_;
    bool outside_running_ = false;
    bool streaming_ = false;
    uint32_t streamFormat_ = 0;
    sim::MidiInEncoder jack_;    // what the device makes of the bytes at its MIDI IN jack
    std::deque<uint32_t> sent_;  // the MIDI-in words the device was given and the client has not heard
};

std::string DiagnosticsKey() {
    return std::string(sim::kServicesPath) + "\\DbgMsg";
}

// The machine is kept from input to input: each input starts a new device (the driver and the
// transport client load afresh with it) with the diagnostic switch of its first byte.
sim::Machine& StartDevice(bool diagnostics) {
    std::vector<fuzz::RegistryValue> values;
    if (diagnostics) values.push_back({DiagnosticsKey(), "DX830Diag", REG_DWORD, {1, 0, 0, 0}});
    if (!fuzz::Running()) return fuzz::Boot(values);
    fuzz::PlugInAnew(values, {DiagnosticsKey()});
    return fuzz::Machine();
}

void RunOne(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    // Its first byte also says whether the diagnostic trace of the reports, with its test actions, is on.
    const uint8_t first = in.ConsumeIntegral<uint8_t>();
    bool removed = false;
    {
        Session session(StartDevice(first & kDiagnostics));
        session.Play(in, first);
        removed = session.EndsWithRemoval();
        if (removed)
            session.Remove();
        else
            session.Settle();
    }
    if (removed) {
        // A removal as the machine shuts down is one of the inputs' ends; the next input boots anew.
        fuzz::ShutDown();
        return;
    }
    const DeviceStatus status = fuzz::CheckInvariants();
    fuzz::Trace(&status, sizeof status);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::UseTransportClient();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::RunInput(data, size, RunOne);
}
