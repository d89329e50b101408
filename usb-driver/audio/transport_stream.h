// The wave streams that the WDM audio driver runs through the transport interface: one record per
// stream index, written by the transport entries and read by the capture and playback paths at
// DISPATCH_LEVEL without a lock, and the entries behind the table, which are clients of the engine.
#pragma once

#include "platform/kernel/ntdef.h"
#include "shared/transport_interface.h"
#include "usb-driver/transfer/lockless_field.h"

class FunctionDevice;

constexpr ULONG TRANSPORT_STREAM_SLOTS = 3;  // index 2 is never created
constexpr ULONG TRANSPORT_STREAMS = 2;       // the entries act on indices 0 and 1 only

// The cyclic buffers the client may give: a power of two in this range.
constexpr ULONG STREAM_BUFFER_MIN = 4 * 1024;
constexpr ULONG STREAM_BUFFER_MAX = 128 * 1024;

struct TransportStream {
    LocklessField<ULONG> state;  // published after the rest of the record is set
    ULONG formatFlags = 0;
    ULONG skipFrames = 0;  // capture: frames still to drop before data is written
    // Bytes moved since the stream last stopped, wrapping at 2^32; the data path publishes it after the
    // bytes it covers are written (capture) or read (render).
    LocklessField<ULONG> position;
    UCHAR* buffer = nullptr;  // the client's cyclic buffer; nothing is written before it is given
    ULONG size = 0;           // a power of two
    ULONG ringOffset = 0;
    ULONG ringFormat = 0;  // the sample format the ring offset was advanced in
    // The data path's passes in the buffer, so that a stop can wait until none is left.
    LocklessField<LONG> users;
};

struct TransportStreamMembers {
    TransportStream streams[TRANSPORT_STREAM_SLOTS];
};

// On the record alone, for the engine's count and the data paths as much as for the entries below.
inline bool StreamIsRunning(const TransportStreamMembers& members, ULONG index) {
    return members.streams[index].state.Acquire() == TRANSPORT_STATE_RUN;
}

// The data path enters a running stream before it touches the buffer and the counts, and leaves after.
// Both sides write, then read, in one order: either the stop sees the entry and waits for it, or the
// entry sees the stop and nothing is touched.
inline bool EnterRunningStream(TransportStream& stream) {
    stream.users.Increment();
    if (stream.state.Read() == TRANSPORT_STATE_RUN) return true;
    stream.users.Decrement();
    return false;
}
inline void LeaveStream(TransportStream& stream) {
    stream.users.Decrement();
}

// The sample format that the stream's flags select (one of the STREAM_FORMAT_ width flags, or 0).
inline ULONG StreamSampleFormat(ULONG flags) {
    return (flags & STREAM_FORMAT_32BIT)   ? STREAM_FORMAT_32BIT
           : (flags & STREAM_FORMAT_24BIT) ? STREAM_FORMAT_24BIT
                                           : flags & STREAM_FORMAT_16BIT;
}
// A new sample format: the ring offset restarts at the buffer's start, and the position with it, so
// that the position masked by the buffer size still says where the data is. Only by the stream's
// writer: the data path while the stream runs, SetStreamState before it runs.
inline void RestartStreamRing(TransportStream& stream, ULONG format) {
    stream.ringFormat = format;
    stream.ringOffset = 0;
    stream.position = 0;  // the data path is its one writer while the stream runs
}

// Entries of the transport table. SetStreamState is a client change of the engine and runs at
// PASSIVE_LEVEL; the others may run up to DISPATCH_LEVEL. Indices other than 0 and 1 change nothing.
// A stream without a buffer does not go to RUN.
void SetStreamState(FunctionDevice& device, ULONG index, ULONG state);
void SetStreamFormat(FunctionDevice& device, ULONG index, ULONG flags);
// Refuses (changes nothing) a null buffer or a size that is not a power of two in the range.
ULONG SetStreamBuffer(FunctionDevice& device, ULONG index, PVOID buffer, ULONG size);
ULONG GetStreamPosition(FunctionDevice& device, ULONG index);
void GetBlockSize(FunctionDevice& device, ULONG* frames);
void SetSampleRate(FunctionDevice& device, ULONG rate);
ULONG GetAudioMode(FunctionDevice& device, ULONG* mode);
