// Turns a stream of MIDI 1.0 bytes into USB-MIDI 1.0 event packets (code index number and three MIDI
// bytes): channel messages with running status, system common messages, system-exclusive messages in
// groups of three bytes, real-time bytes anywhere. The owner puts the cable into the header; one
// encoder per byte stream, fed from one thread at a time. No lock, no allocation, constant work per
// byte, so it runs at IRQL up to DISPATCH_LEVEL. Bytes that fit no message are dropped silently.
// CinByteCount is the other direction: how many MIDI bytes a received packet carries.
#pragma once

#include "platform/kernel/ntdef.h"

enum MidiEncoderState : UCHAR {
    ENCODER_IDLE = 0,
    ENCODER_DATA_1_OF_1 = 1,
    ENCODER_DATA_1_OF_2 = 2,
    ENCODER_DATA_2_OF_2 = 3,
    ENCODER_SYSEX = 4,
};

// Code index number, MIDI_0, MIDI_1, MIDI_2; the bytes the code index does not use are 0.
struct MidiPacket {
    UCHAR codeIndex = 0;
    UCHAR midi[3] = {0, 0, 0};
};

// The packets one byte completes, in order: none, one, or two (a tune request that ends a
// system-exclusive message).
struct MidiPacketList {
    UCHAR count = 0;
    MidiPacket packets[2];
};

// Embedded in its owner; all zero at creation.
struct MidiPacketEncoder {
    UCHAR state = ENCODER_IDLE;
    UCHAR firstByte = 0;      // status of the message being collected; in a SysEx, the first held byte
    UCHAR secondByte = 0;     // first data byte of a three-byte message; in a SysEx, the second held byte
    UCHAR runningStatus = 0;  // last channel status (0x80-0xEF), 0 after any system message
    UCHAR sysexCount = 0;     // SysEx bytes held, 0 to 2
    MidiPacket packet;        // the last completed packet
};

MidiPacketList EncodeMidiByte(MidiPacketEncoder& encoder, UCHAR byte);

// A status byte below 0xF8: opens its message; completes a packet only for the tune request 0xF6.
MidiPacketList EncodeStatusByte(MidiPacketEncoder& encoder, UCHAR status);

// The state after a completed message: 2, 1 or 0 data bytes expected under running status.
UCHAR RunningStatusDataCount(const MidiPacketEncoder& encoder);

// MIDI bytes carried by a received packet, indexed by its code index number.
extern const UCHAR CinByteCount[16];
