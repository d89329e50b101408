// One USB-MIDI event as a 32-bit word: virtual cable in bits 31-28, code index number in 27-24, then
// MIDI_0 (the status byte), MIDI_1 and MIDI_2. On the USB wire the same event is the header byte
// (cable and code index) followed by MIDI_0 to MIDI_2.
#pragma once

#include "platform/kernel/ntdef.h"

using MidiEventWord = ULONG;

// The virtual cable of the control surface; cable 0 is the external MIDI port.
constexpr ULONG SURFACE_MIDI_CABLE = 2;

constexpr MidiEventWord MakeMidiEventWord(UCHAR header, UCHAR midi0, UCHAR midi1, UCHAR midi2) {
    return MidiEventWord{header} << 24 | MidiEventWord{midi0} << 16 | MidiEventWord{midi1} << 8 | midi2;
}

constexpr UCHAR MidiEventHeader(MidiEventWord word) {
    return static_cast<UCHAR>(word >> 24);
}
constexpr UCHAR MidiEventCable(MidiEventWord word) {
    return static_cast<UCHAR>(word >> 28);
}
constexpr UCHAR MidiEventCodeIndex(MidiEventWord word) {
    return static_cast<UCHAR>((word >> 24) & 0x0F);
}

// MIDI_0 to MIDI_2: index 0 is the status byte.
constexpr UCHAR MidiEventByte(MidiEventWord word, unsigned index) {
    return static_cast<UCHAR>(word >> (16 - 8 * index));
}
