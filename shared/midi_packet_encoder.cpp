#include "shared/midi_packet_encoder.h"

const UCHAR CinByteCount[16] = {0, 0, 2, 3, 3, 1, 2, 3, 3, 3, 3, 3, 2, 2, 3, 1};

namespace {

void Complete(MidiPacketEncoder& encoder, MidiPacketList& out, UCHAR codeIndex, UCHAR m0, UCHAR m1,
              UCHAR m2) {
    encoder.packet = MidiPacket{codeIndex, {m0, m1, m2}};
    out.packets[out.count++] = encoder.packet;
}

void Append(MidiPacketList& out, const MidiPacketList& more) {
    for (UCHAR i = 0; i < more.count; ++i) out.packets[out.count++] = more.packets[i];
}

// Channel messages carry their status nibble as code index; system common ones the given one.
UCHAR MessageCodeIndex(UCHAR status, UCHAR systemCodeIndex) {
    return status >= 0xF0 ? systemCodeIndex : static_cast<UCHAR>(status >> 4);
}

// A status byte ends the system-exclusive message. F7 belongs to the message and is its last byte;
// any other status byte only cuts it short, so the held bytes go out alone and the status byte
// starts its own message. With nothing held and no F7 there is nothing to close.
void EndSysex(MidiPacketEncoder& encoder, MidiPacketList& out, UCHAR status) {
    if (status == 0xF7) {
        switch (encoder.sysexCount) {
            case 0: Complete(encoder, out, 0x5, status, 0, 0); break;
            case 1: Complete(encoder, out, 0x6, encoder.firstByte, status, 0); break;
            default: Complete(encoder, out, 0x7, encoder.firstByte, encoder.secondByte, status); break;
        }
    } else if (encoder.sysexCount == 1) {
        Complete(encoder, out, 0x5, encoder.firstByte, 0, 0);
    } else if (encoder.sysexCount == 2) {
        Complete(encoder, out, 0x6, encoder.firstByte, encoder.secondByte, 0);
    }
    encoder.sysexCount = 0;
}

void EncodeSysexData(MidiPacketEncoder& encoder, MidiPacketList& out, UCHAR data) {
    switch (encoder.sysexCount) {
        case 0:
            encoder.firstByte = data;
            encoder.sysexCount = 1;
            break;
        case 1:
            encoder.secondByte = data;
            encoder.sysexCount = 2;
            break;
        default:
            Complete(encoder, out, 0x4, encoder.firstByte, encoder.secondByte, data);
            encoder.sysexCount = 0;
            break;
    }
}

}  // namespace

UCHAR RunningStatusDataCount(const MidiPacketEncoder& encoder) {
    const UCHAR s = encoder.runningStatus;
    if ((s >= 0x80 && s <= 0xBF) || (s >= 0xE0 && s <= 0xEF)) return 2;
    if (s >= 0xC0 && s <= 0xDF) return 1;
    return 0;
}

MidiPacketList EncodeStatusByte(MidiPacketEncoder& encoder, UCHAR status) {
    MidiPacketList out;
    encoder.firstByte = status;
    if (status < 0xF0) {
        encoder.runningStatus = status;
        encoder.state = (status >= 0xC0 && status <= 0xDF) ? ENCODER_DATA_1_OF_1 : ENCODER_DATA_1_OF_2;
        return out;
    }
    encoder.runningStatus = 0;
    switch (status) {
        case 0xF0:
            encoder.sysexCount = 1;  // the F0 itself is the first held byte
            encoder.state = ENCODER_SYSEX;
            break;
        case 0xF1:
        case 0xF3: encoder.state = ENCODER_DATA_1_OF_1; break;
        case 0xF2: encoder.state = ENCODER_DATA_1_OF_2; break;
        case 0xF6:
            Complete(encoder, out, 0x5, 0xF6, 0, 0);
            encoder.state = ENCODER_IDLE;
            break;
        default:  // F4, F5 and F7 on their own
            encoder.state = ENCODER_IDLE;
            break;
    }
    return out;
}

MidiPacketList EncodeMidiByte(MidiPacketEncoder& encoder, UCHAR byte) {
    MidiPacketList out;
    if (byte >= 0xF8) {
        // Real time: the message around it goes on.
        Complete(encoder, out, 0xF, byte, 0, 0);
        return out;
    }
    const bool status = byte >= 0x80;
    switch (encoder.state) {
        case ENCODER_DATA_1_OF_1:
            if (status) break;
            Complete(encoder, out, MessageCodeIndex(encoder.firstByte, 0x2), encoder.firstByte, byte, 0);
            encoder.state = RunningStatusDataCount(encoder);
            return out;
        case ENCODER_DATA_1_OF_2:
            if (status) break;
            encoder.secondByte = byte;
            encoder.state = ENCODER_DATA_2_OF_2;
            return out;
        case ENCODER_DATA_2_OF_2:
            if (status) break;
            Complete(encoder, out, MessageCodeIndex(encoder.firstByte, 0x3), encoder.firstByte,
                     encoder.secondByte, byte);
            encoder.state = RunningStatusDataCount(encoder);
            return out;
        case ENCODER_SYSEX:
            if (!status) {
                EncodeSysexData(encoder, out, byte);
                return out;
            }
            EndSysex(encoder, out, byte);
            break;
        default:  // idle: a data byte without a status is dropped
            if (!status) return out;
            break;
    }
    // A status byte; an unfinished channel or system common message is dropped.
    Append(out, EncodeStatusByte(encoder, byte));
    return out;
}
