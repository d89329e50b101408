// The device's audio: inputs A and B of the analog or the digital input (or the loopback of the line
// output), packed each USB frame into that frame's capture packet and mixed into the monitor output;
// playback packets decoded, recorded and sent to the line output. Runs only while the FPGA does.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "sim/audio_frame.h"
#include "sim/bounded_log.h"
#include "sim/packet_clock.h"
#include "sim/register_file.h"
#include "sim/signal_source.h"

namespace sim {

enum class Input { Analog = 0, Digital = 1 };

struct PlaybackPacket {
    uint32_t frame = 0;  // the USB frame the device took it in
    size_t bytes = 0;
    std::vector<StereoFrame> samples;  // whole frames; bytes beyond the last one are not audio
    bool heard = false;                // the FPGA was configured and played it

    // As a new one, with the room of its samples kept for the log's next entry.
    void ClearKeepingRoom() { ClearKeepingRoomOf(*this, &PlaybackPacket::samples); }
};

constexpr size_t DEFAULT_RECORD_LIMIT = 50000;
// The loopback waits until this much of the line output is buffered, then returns every frame once, in
// order; while playback packets follow the capture's sizes the buffer stays at that level.
constexpr size_t LOOPBACK_LATENCY_FRAMES = 96;
constexpr size_t LOOPBACK_MAX_FRAMES = 65536;

// The sample rate that REG_CONTROL selects; the digital input runs at its own rate.
uint32_t CaptureRate(uint8_t control, uint32_t digitalRateHz);

class AudioEngine {
  public:
    AudioEngine();

    void SetSignal(Input input, Channel channel, Signal signal);
    void SetLoopback(bool on);
    bool Loopback() const { return loopback_; }

    // One USB frame: the frame's capture packet at the rate and input that the registers select.
    void RunFrame(const RegisterFile& registers, uint32_t digitalRateHz);
    // The frame's packet, once; with a length, exactly that many bytes of the stream (frames the packet
    // lacks are lost, extra frames are taken from the inputs). Valid until the next call.
    std::span<const uint8_t> TakeCapturePacket(std::optional<size_t> length);
    void ReceivePlayback(uint32_t frame, std::span<const uint8_t> packet, bool heard, GainPair outputLevel);
    void Stop();  // the FPGA stopped: its packet, loopback and clock phase are gone

    BoundedLog<PlaybackPacket>& Playback() { return playback_; }
    BoundedLog<StereoFrame>& Monitor() { return monitor_; }
    const BoundedLog<PlaybackPacket>& Playback() const { return playback_; }
    const BoundedLog<StereoFrame>& Monitor() const { return monitor_; }

  private:
    StereoFrame NextInputFrame();
    SignalSource& Source(Input input, Channel channel);

    std::array<SignalSource, 4> sources_;  // analog A, B, digital A, B
    bool loopback_ = false;
    bool loopbackPrimed_ = false;
    std::deque<StereoFrame> lineOutput_;  // played frames waiting for the loopback

    PacketClock clock_;
    uint32_t rate_ = 44100;
    Input input_ = Input::Analog;
    std::array<GainPair, GAIN_GROUPS> gains_{};
    std::vector<StereoFrame> packet_;  // this frame's capture packet
    std::vector<uint8_t> wire_;        // and its bytes, the buffer kept from frame to frame
    bool silentPacket_ = false;        // every frame of the packet is zero
    bool packetTaken_ = true;

    BoundedLog<PlaybackPacket> playback_{DEFAULT_RECORD_LIMIT};
    BoundedLog<StereoFrame> monitor_{DEFAULT_RECORD_LIMIT};
    // The last entries written to the monitor are zero, at least this many of them in a row: once they
    // are as many as the monitor holds, each entry is zero (a new one starts zero), and silence need
    // not clear again the ones it reuses.
    size_t monitorZeros_ = 0;
};

}  // namespace sim
