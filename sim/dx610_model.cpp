// The host controller's side of the model: enumeration, frames, and the seven endpoints.
#include "sim/dx610_model.h"

#include <algorithm>

#include "device-data/fpga/fpga_image.h"
#include "sim/dx610_descriptors.h"

namespace sim {

using plat::usb::TransferOutcome;

namespace {

// Copies an IN transfer of length bytes: the given ones, then zeros. More than the host's buffer holds
// is a data overrun.
TransferOutcome Produce(std::span<const uint8_t> bytes, size_t length, std::span<uint8_t> buffer,
                        uint32_t frame = 0) {
    // With 21 bytes given, a length of 30 and a buffer of 64, 21 bytes are copied, 9 zeros follow
    // and the transfer is done with 30. With a buffer of 16, only 16 bytes are copied and the
    // overrun carries that count.
    const size_t n = std::min(length, buffer.size());
    const size_t given = std::min(n, bytes.size());
    std::copy_n(bytes.begin(), given, buffer.begin());
    std::fill_n(buffer.begin() + static_cast<ptrdiff_t>(given), n - given, uint8_t{0});
    if (length > buffer.size()) return TransferOutcome::Error(USBD_STATUS_DATA_OVERRUN, n, frame);
    return TransferOutcome::Done(n, frame);
}

TransferOutcome Produce(std::span<const uint8_t> bytes, std::span<uint8_t> buffer, uint32_t frame = 0) {
    return Produce(bytes, bytes.size(), buffer, frame);
}

// Bulk and interrupt are not told apart, because the host makes the same call for both; this is
// how EP_SURFACE passes as a BulkIn.
bool Matches(const EndpointInfo& e, bool in, bool isochronous) {
    const bool isIn = USB_ENDPOINT_DIRECTION_IN(e.address) != 0;
    return isIn == in && (e.type == USB_ENDPOINT_TYPE_ISOCHRONOUS) == isochronous;
}

}  // namespace

// The loader keeps a span, not a copy, so the bitstream has to outlive the model.
Dx610Model::Dx610Model() : fpga_(std::span<const uint8_t>(FpgaBitstream, FPGA_IMAGE_SIZE)) {}

// An empty vector stands for a request the device does not answer. No configuration is needed,
// since the host reads descriptors before it sets one.
std::vector<uint8_t> Dx610Model::GetDescriptor(uint8_t type, uint8_t index, uint16_t /*langId*/) {
    std::lock_guard lock(mutex_);
    if (!attached_ || !powered_) return {};
    switch (type) {
        case USB_DEVICE_DESCRIPTOR_TYPE: return index == 0 ? DeviceDescriptor() : std::vector<uint8_t>{};
        case USB_CONFIGURATION_DESCRIPTOR_TYPE:
            return index == 0 ? ConfigurationDescriptor() : std::vector<uint8_t>{};
        case USB_STRING_DESCRIPTOR_TYPE: return StringDescriptor(index);
        default: return {};
    }
}

bool Dx610Model::SetConfiguration(uint8_t value) {
    std::lock_guard lock(mutex_);
    if (!attached_ || !powered_ || (value != 0 && value != DX610_CONFIGURATION)) return false;
    // Value 0 is accepted too and leaves the device unconfigured, after which Refuse turns down
    // transfers on its endpoints. The FPGA and its registers are not touched here.
    configuration_ = value;
    alternateSetting_ = 0;
    faults_.ClearHalts();
    return true;
}

bool Dx610Model::SetInterface(uint8_t interfaceNumber, uint8_t alternateSetting) {
    std::lock_guard lock(mutex_);
    if (!attached_ || !powered_ || configuration_ != DX610_CONFIGURATION ||
        interfaceNumber != DX610_INTERFACE || !IsAlternateSetting(alternateSetting))
        return false;
    alternateSetting_ = alternateSetting;
    // Halts go on every endpoint, which is right for a device with a single interface. Held
    // endpoints and queued fault steps stay.
    faults_.ClearHalts();
    return true;
}

bool Dx610Model::StartOfFrame(uint32_t frameNumber) {
    std::lock_guard lock(mutex_);
    if (!attached_) return false;
    frame_ = frameNumber;
    RunEvents(frameNumber);
    // Checked again because the events just run may have removed the device or cut its power, and
    // then this very frame must produce no audio.
    if (attached_ && powered_ && !Deaf()) audio_.RunFrame(registers_, digitalRate_);
    return true;
}

// Why the device would not take part in a transfer at all, before any of its own logic.
std::optional<TransferOutcome> Dx610Model::Refuse(uint8_t endpoint, Call call) const {
    if (!attached_) return TransferOutcome::Error(USBD_STATUS_DEVICE_GONE);
    if (!powered_) return TransferOutcome::Error(USBD_STATUS_DEV_NOT_RESPONDING);
    const EndpointInfo* e = FindEndpoint(endpoint);
    const bool in = call == Call::BulkIn || call == Call::IsochIn;
    const bool isochronous = call == Call::IsochIn || call == Call::IsochOut;
    // An address the device lacks, or one used in the wrong direction or with the wrong transfer
    // kind, is an invalid pipe. A real endpoint that the current setting leaves out, such as
    // EP_CAPTURE in ALT_MIDI_ONLY, gets "not responding" below instead.
    if (!e || !Matches(*e, in, isochronous)) return TransferOutcome::Error(USBD_STATUS_INVALID_PIPE_HANDLE);
    if (configuration_ != DX610_CONFIGURATION || !EndpointInSetting(*e, alternateSetting_))
        return TransferOutcome::Error(USBD_STATUS_DEV_NOT_RESPONDING);
    return faults_.Blocked(endpoint);
}

TransferOutcome Dx610Model::BulkOrInterruptOut(uint8_t endpoint, std::span<const uint8_t> data) {
    std::lock_guard lock(mutex_);
    if (auto refused = Refuse(endpoint, Call::BulkOut)) return *refused;
    const FaultScript::Step step = faults_.Take(endpoint);
    // Returning here keeps a scripted failure out of the logs and away from the FPGA and the MIDI
    // port, as if the data had never arrived.
    if (step.outcome) return *step.outcome;
    switch (endpoint) {
        case EP_FPGA: FpgaStreamOut(data); break;
        case EP_REGISTERS: RegistersOut(data); break;
        case EP_MIDI_OUT: {
            MidiOutTransfer& record = midiOutLog_.Next();
            record.frame = frame_;
            record.bytes.assign(data.begin(), data.end());
            midi_.SendFromHost(data);
            break;
        }
    }
    // The whole length is reported even when a deaf FPGA ignored the registers or the image did
    // not match: the host sees no error and has to learn of it otherwise.
    return TransferOutcome::Done(data.size());
}

TransferOutcome Dx610Model::BulkOrInterruptIn(uint8_t endpoint, std::span<uint8_t> buffer) {
    std::lock_guard lock(mutex_);
    if (auto refused = Refuse(endpoint, Call::BulkIn)) return *refused;
    if (endpoint == EP_SURFACE) {
        // The unsigned difference stays right when the frame number wraps: from 0xFFFFFFFC to 4 is
        // 8 frames, so a report is due. With no earlier report it is due at once.
        const bool due = !lastReportFrame_ || frame_ - *lastReportFrame_ >= SURFACE_INTERVAL_MS;
        if (Deaf() || !due) return TransferOutcome::Nak();
    } else if (midi_.PendingPackets() == 0) {
        return TransferOutcome::Nak();
    }
    // Taken only after the NAK checks, so that idle polls do not use up the script.
    const FaultScript::Step step = faults_.Take(endpoint);
    if (step.outcome) return *step.outcome;
    return endpoint == EP_SURFACE ? SurfaceReportIn(buffer, step) : MidiPacketsIn(buffer, step);
}

TransferOutcome Dx610Model::SurfaceReportIn(std::span<uint8_t> buffer, const FaultScript::Step& step) {
    const SurfaceReport& report = surface_.Report();
    // Set only when a report is really served; a poll that ended in a scripted outcome does not
    // restart the interval.
    lastReportFrame_ = frame_;
    ++surfaceReports_;
    return Produce(report, step.length.value_or(report.size()), buffer);
}

TransferOutcome Dx610Model::MidiPacketsIn(std::span<uint8_t> buffer, const FaultScript::Step& step) {
    // A scripted length is rounded up to whole packets: 6 bytes take two 4-byte packets, and the
    // resize below drops the last 2 bytes for good. Without one, a 64-byte buffer takes up to 16
    // packets. A buffer smaller than one packet still takes one, and Produce then reports an
    // overrun.
    const size_t wanted = step.length ? (*step.length + MIDI_PACKET_BYTES - 1) / MIDI_PACKET_BYTES
                                      : std::max<size_t>(1, buffer.size() / MIDI_PACKET_BYTES);
    std::vector<uint8_t> bytes;
    for (const MidiPacket& p : midi_.TakePackets(wanted)) bytes.insert(bytes.end(), p.begin(), p.end());
    midiInPackets_ += bytes.size() / MIDI_PACKET_BYTES;
    // Also pads with zeros when fewer packets were waiting than the scripted length calls for.
    bytes.resize(step.length.value_or(bytes.size()));
    return Produce(bytes, buffer);
}

// The isochronous endpoints serve the packet of the frame that StartOfFrame began; a deaf FPGA sends
// empty packets and plays nothing.
TransferOutcome Dx610Model::IsochIn(uint8_t endpoint, uint32_t /*frameNumber*/, std::span<uint8_t> packet) {
    std::lock_guard lock(mutex_);
    if (auto refused = Refuse(endpoint, Call::IsochIn)) return *refused;
    const FaultScript::Step step = faults_.Take(endpoint);
    if (step.outcome) return *step.outcome;
    // The cast lets a negative offset count backwards by wrapping: offset -1 in frame 100 gives
    // 99.
    const uint32_t frame = frame_ + static_cast<uint32_t>(step.frameOffset);
    const std::span<const uint8_t> bytes =
        Deaf() ? std::span<const uint8_t>{} : audio_.TakeCapturePacket(step.length);
    const TransferOutcome outcome = Produce(bytes, packet, frame);
    // Empty packets from a deaf FPGA count here, transfers ended by a script step do not. Frames
    // are counted from the bytes that fitted the buffer, so a full 300-byte packet adds 50.
    ++capturePackets_;
    captureFrames_ += outcome.length / FRAME_BYTES;
    return outcome;
}

TransferOutcome Dx610Model::IsochOut(uint8_t endpoint, uint32_t /*frameNumber*/,
                                     std::span<const uint8_t> packet) {
    std::lock_guard lock(mutex_);
    if (auto refused = Refuse(endpoint, Call::IsochOut)) return *refused;
    const FaultScript::Step step = faults_.Take(endpoint);
    if (step.outcome) return *step.outcome;
    const uint32_t frame = frame_ + static_cast<uint32_t>(step.frameOffset);
    // The packet is handed over even when the FPGA is deaf, with a flag saying so, and the output
    // gain is the one in force as it arrives.
    audio_.ReceivePlayback(frame, packet, !Deaf(), registers_.Gains()[GAIN_GROUP_OUTPUT]);
    return TransferOutcome::Done(packet.size(), frame);
}

void Dx610Model::FpgaStreamOut(std::span<const uint8_t> data) {
    fpgaLog_.Add({frame_, data.size()});
    const FpgaLoader::Change change = fpga_.Receive(data);
    // A completed load resets too, so a newly configured FPGA starts from fresh registers. One
    // transfer can set both flags, for instance when bytes follow the end of the image.
    if (change.lostConfiguration || change.configured) FpgaStopped();
}

void Dx610Model::RegistersOut(std::span<const uint8_t> data) {
    // In the record's place, which keeps the oldest transfer's storage once the record is full.
    RegisterTransfer& record = registerLog_.Next();
    record.frame = frame_;
    record.bytes.assign(data.begin(), data.end());
    // Judged apart from applied: whole records sent before the FPGA is configured are well formed
    // but not applied.
    record.wellFormed = RegisterFile::WellFormed(data);
    record.applied = !Deaf() && registers_.Apply(data);
}

void Dx610Model::ClearStall(uint8_t endpoint) {
    std::lock_guard lock(mutex_);
    faults_.ClearHalt(endpoint);
}

// Only the USB state goes. The FPGA stays configured and keeps its registers, and the next surface
// poll is due at once.
void Dx610Model::BusReset() {
    std::lock_guard lock(mutex_);
    configuration_ = 0;
    alternateSetting_ = 0;
    lastReportFrame_.reset();
    faults_.ClearHalts();
}

void Dx610Model::PowerLoss() {
    std::lock_guard lock(mutex_);
    // Shares the path of scheduled events. Apply takes no lock, so its callers must hold it.
    Apply(FrameEvent::PowerLoss);
}

void Dx610Model::PowerOn() {
    std::lock_guard lock(mutex_);
    Apply(FrameEvent::PowerOn);
}

bool Dx610Model::Attached() const {
    std::lock_guard lock(mutex_);
    return attached_;
}

// Everything the FPGA held goes with its configuration.
void Dx610Model::FpgaStopped() {
    registers_.Reset();
    audio_.Stop();
    lastReportFrame_.reset();
}

// Queued fault steps, holds and scheduled events outlast the loss of power; only halts are
// cleared.
void Dx610Model::LosePower() {
    powered_ = false;
    configuration_ = 0;
    alternateSetting_ = 0;
    faults_.ClearHalts();
    fpga_.PowerLoss();
    midi_.PowerLoss();
    FpgaStopped();
}

void Dx610Model::RunEvents(uint32_t frame) {
    std::vector<FrameEvent> due;
    auto kept = events_.begin();
    for (const auto& e : events_) {
        // The signed difference makes past frames due as well, so a skipped frame number loses no
        // event, and it works across the wrap: an event for 0xFFFFFFFE is 3 frames old in frame 1.
        // Events not yet due are moved forward in place, and the due ones run in list order.
        if (static_cast<int32_t>(frame - e.first) >= 0)
            due.push_back(e.second);
        else
            *kept++ = e;
    }
    events_.erase(kept, events_.end());
    for (FrameEvent event : due) Apply(event);
}

void Dx610Model::Apply(FrameEvent event) {
    switch (event) {
        case FrameEvent::Remove:
            LosePower();
            attached_ = false;
            break;
        case FrameEvent::Reattach:
            // The unconfigured state and the deaf FPGA come from the LosePower of the removal, not
            // from here.
            attached_ = true;
            powered_ = true;
            break;
        case FrameEvent::PowerLoss: LosePower(); break;
        // A detached device stays without power.
        case FrameEvent::PowerOn: powered_ = attached_; break;
    }
}

}  // namespace sim
