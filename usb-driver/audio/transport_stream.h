// The wave streams that the WDM audio driver runs through the transport interface: one record per
// stream index, written by the transport entries and read by the capture and playback paths at
// DISPATCH_LEVEL without a lock. The entries behind the table are here; the table itself, the child
// device's entry functions and the client's callback registration are not implemented yet.
#pragma once

#include "platform/kernel/ntdef.h"
#include "usb-driver/transfer/lockless_field.h"

class FunctionDevice;

constexpr ULONG TRANSPORT_STREAM_CAPTURE = 0;  // "Wave1"
constexpr ULONG TRANSPORT_STREAM_RENDER = 1;   // "Wave2"
constexpr ULONG TRANSPORT_STREAM_SLOTS = 3;    // index 2 is never created
constexpr ULONG TRANSPORT_STREAMS = 2;         // the entries act on indices 0 and 1 only

constexpr ULONG STREAM_FORMAT_16BIT = 0x1;
constexpr ULONG STREAM_FORMAT_24BIT = 0x2;
constexpr ULONG STREAM_FORMAT_STEREO = 0x4;
constexpr ULONG STREAM_FORMAT_32BIT = 0x8;

// The KSSTATE values that SetStreamState receives.
constexpr ULONG TRANSPORT_STATE_STOP = 0;
constexpr ULONG TRANSPORT_STATE_ACQUIRE = 1;
constexpr ULONG TRANSPORT_STATE_PAUSE = 2;
constexpr ULONG TRANSPORT_STATE_RUN = 3;

struct TransportStream {
    LocklessField<ULONG> state;  // published after the rest of the record is set
    ULONG formatFlags = 0;
    ULONG skipFrames = 0;           // capture: frames still to drop before data is written
    LocklessField<ULONG> position;  // bytes moved since the stream last stopped, wrapping at 2^32
    UCHAR* buffer = nullptr;        // the client's cyclic buffer; nothing is written before it is given
    ULONG size = 0;                 // a power of two
    ULONG ringOffset = 0;
    ULONG ringFormat = 0;  // the sample format the ring offset was advanced in
};

struct TransportStreamMembers {
    TransportStream streams[TRANSPORT_STREAM_SLOTS];
};

bool StreamIsRunning(FunctionDevice& device, ULONG index);

// Entries of the transport table. SetStreamState is a client change of the engine and runs at
// PASSIVE_LEVEL; the others may run up to DISPATCH_LEVEL. Indices other than 0 and 1 change nothing.
void SetStreamState(FunctionDevice& device, ULONG index, ULONG state);
void SetStreamFormat(FunctionDevice& device, ULONG index, ULONG flags);
ULONG SetStreamBuffer(FunctionDevice& device, ULONG index, PVOID buffer, ULONG size);
ULONG GetStreamPosition(FunctionDevice& device, ULONG index);

// Tells the registered client that a running stream moved data. Not implemented yet: no client can
// register, so nothing is called.
void CallClientNotifyCallback(FunctionDevice& device, ULONG index);
