// A direct way in for tests to the MIDI pipes, exported by the module beside the other test entries:
// a packet sent as the transport and the outside client send them, the pipes' state, and the events
// the MIDI-in reads received. The records are plain data.
#pragma once

#include <cstdint>

#include "platform/kernel/io_types.h"

struct Dx610MidiPipeProbe {
    uint32_t outPool;          // 1 when the MIDI-out pool exists
    uint32_t outContextsFree;  // contexts in the pool now
    uint32_t inReads;          // read contexts made
};

// All fail with STATUS_INVALID_PARAMETER when fdo is not a function device of this driver.
using Dx610SendMidiPacketFunction = NTSTATUS (*)(PDEVICE_OBJECT fdo, uint8_t header, uint8_t midi0,
                                                 uint8_t midi1, uint8_t midi2);
using Dx610ProbeMidiPipesFunction = NTSTATUS (*)(PDEVICE_OBJECT fdo, Dx610MidiPipeProbe* probe);
// Moves the received events, oldest first, into events (at most capacity); count says how many. The
// driver keeps the last 256.
using Dx610TakeMidiInEventsFunction = NTSTATUS (*)(PDEVICE_OBJECT fdo, uint32_t* events, uint32_t capacity,
                                                   uint32_t* count);

// One event handed to the transport client's MIDI-in callback on the caller's thread at DISPATCH_LEVEL,
// as a completion routine hands it.
using Dx610CallClientMidiFunction = NTSTATUS (*)(PDEVICE_OBJECT fdo, uint32_t event);

inline constexpr char DX610_CALL_CLIENT_MIDI_EXPORT[] = "DX610TestCallClientMidi";
inline constexpr char DX610_SEND_MIDI_PACKET_EXPORT[] = "DX610TestSendMidiPacket";
inline constexpr char DX610_PROBE_MIDI_PIPES_EXPORT[] = "DX610TestProbeMidiPipes";
inline constexpr char DX610_TAKE_MIDI_IN_EVENTS_EXPORT[] = "DX610TestTakeMidiInEvents";
