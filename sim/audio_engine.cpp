#include "sim/audio_engine.h"

#include <cstring>

#include "sim/monitor_mixer.h"

namespace sim {

uint32_t CaptureRate(uint8_t control, uint32_t digitalRateHz) {
    if (control & CONTROL_DIGITAL_INPUT) return digitalRateHz;
    return (control & CONTROL_48K) ? 48000 : 44100;
}

AudioEngine::AudioEngine()
    : sources_{SignalSource(Channel::A, {}), SignalSource(Channel::B, {}), SignalSource(Channel::A, {}),
               SignalSource(Channel::B, {})} {}

SignalSource& AudioEngine::Source(Input input, Channel channel) {
    // Two entries per input, so digital B is 1 * 2 + 1 = 3.
    return sources_[static_cast<size_t>(input) * 2 + static_cast<size_t>(channel)];
}

void AudioEngine::SetLoopback(bool on) {
    loopback_ = on;
    lineOutput_.clear();
    loopbackPrimed_ = false;
}

void AudioEngine::SetSignal(Input input, Channel channel, Signal signal) {
    Source(input, channel) = SignalSource(channel, std::move(signal));
}

// Each input frame also passes the monitor mixer: the monitor hears whatever is captured.
StereoFrame AudioEngine::NextInputFrame() {
    StereoFrame f;
    if (loopback_) {
        if (lineOutput_.size() >= LOOPBACK_LATENCY_FRAMES) loopbackPrimed_ = true;
        if (lineOutput_.empty()) loopbackPrimed_ = false;  // an underrun starts the wait again
        if (loopbackPrimed_) {
            f = lineOutput_.front();
            lineOutput_.pop_front();
        }
    } else {
        f = {Source(input_, Channel::A).Next(rate_), Source(input_, Channel::B).Next(rate_)};
    }
    const StereoFrame heard = MixMonitor(f, gains_);
    monitor_.Add(heard);
    monitorZeros_ = heard == StereoFrame{} ? monitorZeros_ + 1 : 0;
    return f;
}

void AudioEngine::RunFrame(const RegisterFile& registers, uint32_t digitalRateHz) {
    const uint8_t control = registers.Control();
    input_ = (control & CONTROL_DIGITAL_INPUT) ? Input::Digital : Input::Analog;
    rate_ = CaptureRate(control, digitalRateHz);
    gains_ = registers.Gains();
    const size_t frames = clock_.Next(rate_);
    // A silent packet stays zero when resized (new frames are zero): silence need not clear it again.
    const bool zeroed = silentPacket_;
    packet_.resize(frames);
    packetTaken_ = false;
    silentPacket_ = false;
    if (loopback_) {
        for (StereoFrame& f : packet_) f = NextInputFrame();
        return;
    }
    SignalSource& a = Source(input_, Channel::A);
    SignalSource& b = Source(input_, Channel::B);
    if (a.Silent() && b.Silent()) {
        // Silence captures zeros and mixes to zeros, whatever the gains: cleared a run at a time.
        a.Skip(frames);
        b.Skip(frames);
        if (frames && !zeroed)
            std::memset(static_cast<void*>(packet_.data()), 0, frames * sizeof(StereoFrame));
        // With every entry of the monitor zero, the ones reused are, and new ones start zero.
        const bool monitorZero = monitorZeros_ >= monitor_.Size();
        for (size_t mixed = 0; mixed < frames;) {
            const std::span<StereoFrame> heard = monitor_.NextRun(frames - mixed);
            if (!monitorZero) std::memset(static_cast<void*>(heard.data()), 0, heard.size_bytes());
            mixed += heard.size();
        }
        monitorZeros_ += frames;
        silentPacket_ = true;
        return;
    }
    // As NextInputFrame would, a channel at a time: the two sources are independent.
    a.Fill(rate_, packet_, &StereoFrame::a);
    b.Fill(rate_, packet_, &StereoFrame::b);
    const GainPair gainA = gains_[0];
    const GainPair gainB = gains_[1];
    const StereoFrame* input = packet_.data();
    for (size_t mixed = 0; mixed < frames;) {
        const std::span<StereoFrame> heard = monitor_.NextRun(frames - mixed);
        StereoFrame* out = heard.data();
        for (size_t k = 0; k < heard.size(); ++k) out[k] = MixMonitor(input[k], gainA, gainB);
        input += heard.size();
        mixed += heard.size();
    }
    monitorZeros_ = 0;  // some of the mix may be zero, but the count only has to stay short of the truth
}

std::span<const uint8_t> AudioEngine::TakeCapturePacket(std::optional<size_t> length) {
    if (packetTaken_) return {};
    packetTaken_ = true;
    const size_t bytes = length.value_or(packet_.size() * FRAME_BYTES);
    bool silent = silentPacket_;
    while (packet_.size() * FRAME_BYTES < bytes) {
        packet_.push_back(NextInputFrame());
        silent = silent && packet_.back() == StereoFrame{};
    }
    silentPacket_ = silent;
    wire_.resize(packet_.size() * FRAME_BYTES);
    if (silent && !wire_.empty())
        std::memset(wire_.data(), 0, wire_.size());
    else
        EncodeFrames(packet_, wire_.data());
    return std::span<const uint8_t>(wire_).first(bytes);
}

void AudioEngine::ReceivePlayback(uint32_t frame, std::span<const uint8_t> packet, bool heard,
                                  GainPair outputLevel) {
    // In the record's place, which keeps the storage of the oldest packet once the record is full.
    PlaybackPacket& record = playback_.Next();
    record.frame = frame;
    record.bytes = packet.size();
    record.heard = heard;
    DecodeFrames(packet, record.samples);
    if (heard && loopback_) {
        for (const StereoFrame& f : record.samples) lineOutput_.push_back(ApplyOutputLevel(f, outputLevel));
        while (lineOutput_.size() > LOOPBACK_MAX_FRAMES) lineOutput_.pop_front();
    }
}

void AudioEngine::Stop() {
    clock_.Reset();
    packet_.clear();
    silentPacket_ = false;
    packetTaken_ = true;
    lineOutput_.clear();
    loopbackPrimed_ = false;
}

}  // namespace sim
