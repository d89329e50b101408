// The external MIDI port, virtual cable 0. Bytes arriving at MIDI IN become USB-MIDI 1.0 event packets
// (header: cable << 4 | code index number, then three MIDI bytes) waiting for endpoint 0x86; packets from
// endpoint 0x06 on cable 0 come out of MIDI OUT as bytes. Packets on other cables have no jack.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace sim {

constexpr uint8_t EXTERNAL_MIDI_CABLE = 0;
constexpr size_t MIDI_PACKET_BYTES = 4;
using MidiPacket = std::array<uint8_t, MIDI_PACKET_BYTES>;

// MIDI bytes that a packet with this code index number carries.
size_t MidiPacketByteCount(uint8_t codeIndex);

// Turns a MIDI 1.0 byte stream into event packets: running status, system common, system exclusive in
// groups of three, real-time bytes anywhere.
class MidiInEncoder {
  public:
    // The packets this byte completes (at most two: a status byte that ends a system-exclusive message).
    std::vector<MidiPacket> Feed(uint8_t byte);
    void Reset() { *this = {}; }

  private:
    MidiPacket Packet(uint8_t codeIndex, uint8_t m0, uint8_t m1 = 0, uint8_t m2 = 0) const;
    void Status(uint8_t byte, std::vector<MidiPacket>& out);

    uint8_t status_ = 0;  // running status or system common status; 0 none
    uint8_t needed_ = 0;  // data bytes of the message
    std::array<uint8_t, 3> held_{};
    uint8_t count_ = 0;  // data bytes held (system exclusive: bytes held, 0xF0 included)
    bool sysex_ = false;
};

class MidiPort {
  public:
    void ReceiveExternal(std::span<const uint8_t> bytes);
    void ReceivePackets(std::span<const MidiPacket> packets);  // queued as they stand
    size_t PendingPackets() const { return inbound_.size(); }
    std::vector<MidiPacket> TakePackets(size_t most);

    // Whole packets of one OUT transfer; trailing bytes that do not make a packet are ignored.
    void SendFromHost(std::span<const uint8_t> transfer);
    const std::vector<uint8_t>& OutBytes() const { return outBytes_; }
    void ClearOutBytes() { outBytes_.clear(); }

    void PowerLoss();  // what waits in the device is gone

  private:
    MidiInEncoder encoder_;
    std::deque<MidiPacket> inbound_;
    std::vector<uint8_t> outBytes_;
};

}  // namespace sim
