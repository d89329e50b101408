/*
 * Converts between MIDI bytes and four-byte USB-MIDI packets. Inward, ReceiveExternal runs each
 * byte through the encoder, which keeps a partial message between calls, and finished packets
 * queue until TakePackets removes them, oldest first. ReceivePackets joins the same queue without
 * touching the encoder. Outward, SendFromHost unpacks straight into outBytes_ and shares no state
 * with the inward path.
 */
#include "sim/midi_port.h"

#include <algorithm>

namespace sim {
namespace {

constexpr uint8_t BYTES_BY_CODE_INDEX[16] = {0, 0, 2, 3, 3, 1, 2, 3, 3, 3, 3, 3, 2, 2, 3, 1};

constexpr uint8_t CIN_COMMON_2 = 0x2, CIN_COMMON_3 = 0x3, CIN_SYSEX = 0x4, CIN_END_1 = 0x5,
                  CIN_REALTIME = 0xF;
constexpr uint8_t SYSEX_START = 0xF0, TUNE_REQUEST = 0xF6;

}  // namespace

size_t MidiPacketByteCount(uint8_t codeIndex) {
    // The mask lets a caller pass a whole header byte, as SendFromHost does: 0x19 counts as code
    // index 9 and gives 3.
    return BYTES_BY_CODE_INDEX[codeIndex & 0x0F];
}

MidiPacket MidiInEncoder::Packet(uint8_t codeIndex, uint8_t m0, uint8_t m1, uint8_t m2) const {
    return {static_cast<uint8_t>(EXTERNAL_MIDI_CABLE << 4 | codeIndex), m0, m1, m2};
}

std::vector<MidiPacket> MidiInEncoder::Feed(uint8_t byte) {
    std::vector<MidiPacket> out;
    // Real-time bytes leave at once and change no state, so 90 3C F8 40 gives the clock packet and
    // then the complete note-on.
    if (byte >= 0xF8) {
        out.push_back(Packet(CIN_REALTIME, byte));
    } else if (byte >= 0x80) {
        if (sysex_) {  // any status byte ends the message and is its last byte
            // A full group is flushed at three, so count_ is 0 to 2 here and the code index 0x5 to
            // 0x7. F0 01 02 03 F7 gives 04 F0 01 02, then 06 03 F7 00.
            const uint8_t codeIndex = static_cast<uint8_t>(CIN_END_1 + count_);
            held_[count_] = byte;
            out.push_back(Packet(codeIndex, held_[0], count_ > 0 ? held_[1] : 0, count_ > 1 ? held_[2] : 0));
            sysex_ = false;
            count_ = 0;
        }
        Status(byte, out);
    } else if (sysex_) {
        held_[count_++] = byte;
        if (count_ == 3) {
            out.push_back(Packet(CIN_SYSEX, held_[0], held_[1], held_[2]));
            count_ = 0;
        }
    } else if (status_ != 0) {  // a data byte without a status is dropped
        held_[count_++] = byte;
        if (count_ == needed_) {
            const bool common = status_ >= 0xF0;
            // Channel messages use the status's high nibble, so 0x93 gives 9; system common goes
            // by length, so 0xF1 gives 2 and 0xF2 gives 3.
            const uint8_t codeIndex = common ? (needed_ == 1 ? CIN_COMMON_2 : CIN_COMMON_3) : status_ >> 4;
            out.push_back(Packet(codeIndex, status_, held_[0], needed_ > 1 ? held_[1] : 0));
            // status_ survives for channel messages, so 90 3C 40 3E 40 yields two note-on packets.
            count_ = 0;
            if (common) status_ = 0;  // system common messages have no running status
        }
    }
    return out;
}

void MidiInEncoder::Status(uint8_t byte, std::vector<MidiPacket>& out) {
    // A new status discards any unfinished message before it.
    count_ = 0;
    status_ = 0;
    if (byte < 0xF0) {
        status_ = byte;
        // The mask ignores bit 4, so 0xCn and 0xDn both match.
        needed_ = (byte & 0xE0) == 0xC0 ? 1 : 2;  // program change and channel pressure take one
    } else if (byte == SYSEX_START) {
        sysex_ = true;
        held_[0] = byte;
        // 0xF0 counts as held, so the first group has room for only two data bytes.
        count_ = 1;
    } else if (byte == 0xF1 || byte == 0xF3) {
        status_ = byte;
        needed_ = 1;
    } else if (byte == 0xF2) {
        status_ = byte;
        needed_ = 2;
    } else if (byte == TUNE_REQUEST) {
        out.push_back(Packet(CIN_END_1, byte));
    }
    // 0xF4, 0xF5 and a lone 0xF7 carry nothing.
}

void MidiPort::ReceiveExternal(std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes)
        for (const MidiPacket& p : encoder_.Feed(b)) inbound_.push_back(p);
}

void MidiPort::ReceivePackets(std::span<const MidiPacket> packets) {
    inbound_.insert(inbound_.end(), packets.begin(), packets.end());
}

std::vector<MidiPacket> MidiPort::TakePackets(size_t most) {
    // Asking for more than is waiting gives what there is, possibly nothing.
    const size_t n = std::min(most, inbound_.size());
    std::vector<MidiPacket> taken(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(n));
    inbound_.erase(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(n));
    return taken;
}

void MidiPort::SendFromHost(std::span<const uint8_t> transfer) {
    for (size_t i = 0; i + MIDI_PACKET_BYTES <= transfer.size(); i += MIDI_PACKET_BYTES) {
        const uint8_t header = transfer[i];
        if (header >> 4 != EXTERNAL_MIDI_CABLE) continue;
        const size_t n = MidiPacketByteCount(header);
        outBytes_.insert(outBytes_.end(), &transfer[i + 1], &transfer[i + 1 + n]);
    }
}

// outBytes_ is kept, as those bytes have already left the device.
void MidiPort::PowerLoss() {
    encoder_.Reset();
    inbound_.clear();
}

}  // namespace sim
