// The function table through which the WDM audio driver, loaded on the USB driver's child device,
// runs its wave streams and MIDI over the USB driver, and the callbacks it registers for incoming
// MIDI and stream progress. The child device hands the table out for IRP_MN_QUERY_INTERFACE.
#pragma once

#include <cstddef>

#include "platform/kernel/io_types.h"
#include "shared/midi_event_word.h"

// {7906A464-1202-11D4-8765-005004DF1A8A}
constexpr GUID TransportInterfaceGuid = {
    0x7906A464, 0x1202, 0x11D4, {0x87, 0x65, 0x00, 0x50, 0x04, 0xDF, 0x1A, 0x8A}};

constexpr USHORT TRANSPORT_INTERFACE_SIZE = 112;
constexpr USHORT TRANSPORT_INTERFACE_VERSION = 1;

// Stream indices; the stream entries act on these two only.
constexpr ULONG TRANSPORT_STREAM_CAPTURE = 0;   // "Wave1"
constexpr ULONG TRANSPORT_STREAM_RENDER = 1;    // "Wave2"
constexpr ULONG TRANSPORT_STREAM_CAPTURE2 = 2;  // never created

// SetStreamFormat flags.
constexpr ULONG STREAM_FORMAT_16BIT = 0x1;   // the upper 16 bits of the device's samples
constexpr ULONG STREAM_FORMAT_24BIT = 0x2;   // packed 3-byte samples
constexpr ULONG STREAM_FORMAT_STEREO = 0x4;  // without it the left channel only
constexpr ULONG STREAM_FORMAT_32BIT = 0x8;   // 24-bit samples left-aligned in 32 bits

// GetAudioMode results.
constexpr ULONG AUDIO_MODE_MIDI_ONLY = 0;
constexpr ULONG AUDIO_MODE_AUDIO_AND_MIDI = 2;

// The KSSTATE values that SetStreamState takes.
constexpr ULONG TRANSPORT_STATE_STOP = 0;
constexpr ULONG TRANSPORT_STATE_ACQUIRE = 1;
constexpr ULONG TRANSPORT_STATE_PAUSE = 2;
constexpr ULONG TRANSPORT_STATE_RUN = 3;

// Both may be called at up to DISPATCH_LEVEL, on any processor; their results are ignored. The event
// is valid only during the call.
using TransportMidiInCallback = NTSTATUS (*)(PVOID owner, const MidiEventWord* event);
using TransportNotifyCallback = NTSTATUS (*)(PVOID owner, ULONG streamIndex);

// Every entry takes the table's Context first.
using TransportQueryReserved = NTSTATUS (*)(PVOID context, PDEVICE_OBJECT device, PVOID* out1, PVOID* out2);
using TransportSendMidiEvent = NTSTATUS (*)(PVOID context, UCHAR header, UCHAR midi0, UCHAR midi1,
                                            UCHAR midi2);
using TransportRegisterClientCallbacks = void (*)(PVOID context, PVOID owner, TransportMidiInCallback midiIn,
                                                  TransportNotifyCallback notify);
using TransportGetBlockSize = NTSTATUS (*)(PVOID context, ULONG* frames);
using TransportSetSampleRate = NTSTATUS (*)(PVOID context, ULONG rate);
using TransportSetStreamFormat = NTSTATUS (*)(PVOID context, ULONG index, ULONG flags);
using TransportSetStreamState = void (*)(PVOID context, ULONG index, BOOLEAN capture, ULONG state);
using TransportGetStreamPosition = ULONG (*)(PVOID context, ULONG index);
using TransportSetStreamBuffer = ULONG (*)(PVOID context, ULONG index, PVOID buffer, ULONG size);
using TransportGetAudioMode = ULONG (*)(PVOID context, PVOID unused, ULONG* mode);

// Its first five fields are the INTERFACE header.
struct TransportInterface {
    USHORT Size;
    USHORT Version;
    PVOID Context;
    PINTERFACE_REFERENCE InterfaceReference;
    PINTERFACE_DEREFERENCE InterfaceDereference;
    TransportQueryReserved QueryReserved;
    TransportSendMidiEvent SendMidiEvent;
    TransportRegisterClientCallbacks RegisterClientCallbacks;
    TransportGetBlockSize GetBlockSize;
    TransportSetSampleRate SetSampleRate;
    TransportSetStreamFormat SetStreamFormat;
    TransportSetStreamState SetStreamState;
    TransportGetStreamPosition GetStreamPosition;
    TransportSetStreamBuffer SetStreamBuffer;
    TransportGetAudioMode GetAudioMode;
};

static_assert(sizeof(TransportInterface) == TRANSPORT_INTERFACE_SIZE);
static_assert(offsetof(TransportInterface, Size) == offsetof(INTERFACE, Size));
static_assert(offsetof(TransportInterface, Version) == 2);
static_assert(offsetof(TransportInterface, Context) == offsetof(INTERFACE, Context) &&
              offsetof(TransportInterface, Context) == 8);
static_assert(offsetof(TransportInterface, InterfaceReference) == 16);
static_assert(offsetof(TransportInterface, InterfaceDereference) == 24);
static_assert(offsetof(TransportInterface, QueryReserved) == 32);
static_assert(offsetof(TransportInterface, SendMidiEvent) == 40);
static_assert(offsetof(TransportInterface, RegisterClientCallbacks) == 48);
static_assert(offsetof(TransportInterface, GetBlockSize) == 56);
static_assert(offsetof(TransportInterface, SetSampleRate) == 64);
static_assert(offsetof(TransportInterface, SetStreamFormat) == 72);
static_assert(offsetof(TransportInterface, SetStreamState) == 80);
static_assert(offsetof(TransportInterface, GetStreamPosition) == 88);
static_assert(offsetof(TransportInterface, SetStreamBuffer) == 96);
static_assert(offsetof(TransportInterface, GetAudioMode) == 104);
