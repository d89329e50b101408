// The test and rig side of the model: what it shows and what can be set and scripted.
#include "sim/dx610_model.h"

namespace sim {

// Copies everything under one lock, so the fields belong to the same moment; separate getters
// could straddle a frame.
DeviceState Dx610Model::State() const {
    std::lock_guard lock(mutex_);
    DeviceState s;
    s.attached = attached_;
    s.powered = powered_;
    s.frame = frame_;
    s.configuration = configuration_;
    s.alternateSetting = alternateSetting_;
    s.fpga = fpga_.Status();
    s.registers = registers_.Registers();
    s.leds = registers_.LedBytes();
    s.control = registers_.Control();
    s.channelStatus = registers_.ChannelStatus();
    s.gains = registers_.Gains();
    // Reads s.control, so it has to come after that field is filled.
    s.sampleRate = CaptureRate(s.control, digitalRate_);
    s.digitalInput = (s.control & CONTROL_DIGITAL_INPUT) != 0;
    s.digitalInputRate = digitalRate_;
    s.loopback = audio_.Loopback();
    s.capturePackets = capturePackets_;
    s.captureFrames = captureFrames_;
    // Uses the log's total rather than its size, so packets that have dropped out of the log still
    // count.
    s.playbackPackets = audio_.Playback().Total();
    s.surfaceReports = surfaceReports_;
    s.midiInPackets = midiInPackets_;
    return s;
}

// Like the other record getters, returns a copy that the caller may read after the lock is
// released while the device goes on logging.
std::vector<FpgaTransfer> Dx610Model::FpgaTransfers() const {
    std::lock_guard lock(mutex_);
    return fpgaLog_.Entries();
}

std::vector<RegisterTransfer> Dx610Model::RegisterTransfers() const {
    std::lock_guard lock(mutex_);
    return registerLog_.Entries();
}

std::vector<PlaybackPacket> Dx610Model::PlaybackPackets() const {
    std::lock_guard lock(mutex_);
    return audio_.Playback().Entries();
}

std::vector<StereoFrame> Dx610Model::MonitorOutput() const {
    std::lock_guard lock(mutex_);
    return audio_.Monitor().Entries();
}

std::vector<MidiOutTransfer> Dx610Model::MidiOutTransfers() const {
    std::lock_guard lock(mutex_);
    return midiOutLog_.Entries();
}

std::vector<uint8_t> Dx610Model::MidiOutBytes() const {
    std::lock_guard lock(mutex_);
    return midi_.OutBytes();
}

// Removes stored entries only. Counters such as capturePackets_ and surfaceReports_ go on, so a
// test should compare State() values from before and after, not expect zero.
void Dx610Model::ClearRecords() {
    std::lock_guard lock(mutex_);
    fpgaLog_.Clear();
    registerLog_.Clear();
    midiOutLog_.Clear();
    audio_.Playback().Clear();
    audio_.Monitor().Clear();
    midi_.ClearOutBytes();
}

// Lowering the limit drops the oldest entries at once, and 0 keeps none. The bytes behind
// MidiOutBytes are not governed by this limit.
void Dx610Model::SetRecordLimit(size_t entries) {
    std::lock_guard lock(mutex_);
    fpgaLog_.SetLimit(entries);
    registerLog_.SetLimit(entries);
    midiOutLog_.SetLimit(entries);
    audio_.Playback().SetLimit(entries);
    audio_.Monitor().SetLimit(entries);
}

// Works without power or configuration, as moving a real fader would; the host sees the position
// in the next report that is due, and intermediate positions are not queued.
void Dx610Model::SetFader(Fader fader, uint8_t position) {
    std::lock_guard lock(mutex_);
    surface_.SetFader(fader, position);
}

void Dx610Model::SetButton(Button button, bool down) {
    std::lock_guard lock(mutex_);
    surface_.SetButton(button, down);
}

// Negative steps turn the other way: from 250, +10 gives 4, and from 0, -1 gives 255.
void Dx610Model::TurnEncoder(Encoder encoder, int steps) {
    std::lock_guard lock(mutex_);
    surface_.TurnEncoder(encoder, steps);
}

void Dx610Model::SetDigitalStatus(uint8_t status) {
    std::lock_guard lock(mutex_);
    surface_.SetDigitalStatus(status);
}

// An index above 20 throws std::out_of_range; the lock guard still releases the mutex.
void Dx610Model::SetReportByte(size_t index, uint8_t value) {
    std::lock_guard lock(mutex_);
    surface_.SetReportByte(index, value);
}

SurfaceReport Dx610Model::Surface() const {
    std::lock_guard lock(mutex_);
    return surface_.Report();
}

void Dx610Model::SetSignal(Input input, Channel channel, Signal signal) {
    std::lock_guard lock(mutex_);
    audio_.SetSignal(input, channel, std::move(signal));
}

// Takes effect at the next StartOfFrame, which hands the rate to the audio engine; State shows it
// at once.
void Dx610Model::SetDigitalInputRate(uint32_t hz) {
    std::lock_guard lock(mutex_);
    digitalRate_ = hz;
}

void Dx610Model::SetLoopback(bool on) {
    std::lock_guard lock(mutex_);
    audio_.SetLoopback(on);
}

// Needs power but no USB configuration, so bytes can arrive before the host has set the device up.
void Dx610Model::MidiIn(std::span<const uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if (attached_ && powered_) midi_.ReceiveExternal(bytes);
}

void Dx610Model::MidiInPackets(std::span<const MidiPacket> packets) {
    std::lock_guard lock(mutex_);
    if (attached_ && powered_) midi_.ReceivePackets(packets);
}

void Dx610Model::AddFault(uint8_t endpoint, Fault fault) {
    std::lock_guard lock(mutex_);
    faults_.Add(endpoint, fault);
}

void Dx610Model::ClearFaults() {
    std::lock_guard lock(mutex_);
    faults_.Clear();
}

// The halt lasts until the host clears it with ClearStall, a bus reset or a new configuration or
// interface setting; ClearFaults and power loss end it too.
void Dx610Model::Stall(uint8_t endpoint) {
    std::lock_guard lock(mutex_);
    faults_.Halt(endpoint);
}

void Dx610Model::Hold(uint8_t endpoint) {
    std::lock_guard lock(mutex_);
    faults_.Hold(endpoint);
}

void Dx610Model::Release(uint8_t endpoint) {
    std::lock_guard lock(mutex_);
    faults_.Release(endpoint);
}

bool Dx610Model::Halted(uint8_t endpoint) const {
    std::lock_guard lock(mutex_);
    return faults_.Halted(endpoint);
}

// Acts at once on the calling thread, whereas At waits for a frame to start.
void Dx610Model::Remove() {
    std::lock_guard lock(mutex_);
    Apply(FrameEvent::Remove);
}

void Dx610Model::Reattach() {
    std::lock_guard lock(mutex_);
    Apply(FrameEvent::Reattach);
}

// A frame that has already begun is not an error: the event runs at the next StartOfFrame. Adding
// the same event twice applies it twice.
void Dx610Model::At(uint32_t frame, FrameEvent event) {
    std::lock_guard lock(mutex_);
    events_.emplace_back(frame, event);
}

}  // namespace sim
