// The interface for a kernel-mode client outside the driver set: its port is bound to the device at
// construction, published on the PDO after add-device and withdrawn at removal. The client opens
// audio buffers that the capture and playback paths fill and mix while its audio runs, and exchanges
// MIDI through the port's encoders and SendHostMidi.
#pragma once

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/io_types.h"
#include "platform/kernel/spinlock.h"
#include "shared/host_interface.h"
#include "shared/midi_event_word.h"
#include "shared/midi_packet_encoder.h"
#include "usb-driver/audio/playback_host.h"
#include "usb-driver/transfer/lockless_field.h"

class FunctionDevice;
class HostInterfaceObject;

struct HostPort {
    FunctionDevice* device = nullptr;
    HostInterfaceObject* hostInterface = nullptr;
    UNICODE_STRING interfaceLink{};

    HostNotifyCallback notifyCallback = nullptr;
    PVOID callbackContext = nullptr;

    // MIDI in: the encoders, the input mask and the callback, under midiInLock.
    KSPIN_LOCK midiInLock;
    HostMidiInCallback midiInCallback = nullptr;
    PVOID midiInContext = nullptr;
    MidiPacketEncoder encoders[HOST_MIDI_PORTS];
    UCHAR midiInputOn = 0;
    ULONG inputPortMask = 0;
    // MIDI out: the output mask and the SysEx flags, under midiOutLock.
    KSPIN_LOCK midiOutLock;
    ULONG outputPortMask = 0;
    UCHAR sysexFlags[HOST_MIDI_PORTS] = {};

    // The playback builder holds it while it deals with the client's buffers.
    KSPIN_LOCK audioLock;
    LocklessField<UCHAR> hostAudioOn;  // the client's audio runs: an engine client
    UCHAR buffersOpen = 0;
    HostClientAudio audio;     // the buffers, block callback and ring positions
    ULONG captureBytes = 0;    // captured bytes not yet delivered to the client as blocks
    ULONG playbackCredit = 0;  // bytes the client's output may still supply
    UCHAR positionSynced = 0;  // the playback offset follows the client's replies
};

struct HostPortMembers {
    HostPort hostPort;
};

void BindHostPort(FunctionDevice& device);
NTSTATUS PublishHostInterface(FunctionDevice& device);
// Frees the client's buffers and cuts its interface off the port. PASSIVE_LEVEL.
void UnpublishHostInterface(FunctionDevice& device);

// Tells the client that the block size changed, when its audio runs and it registered a notify
// callback. PASSIVE_LEVEL.
void NotifyHostBlockSize(FunctionDevice& device);

// The client's audio starts or stops as one engine client change. PASSIVE_LEVEL.
void SetHostAudioActive(FunctionDevice& device);
void ClearHostAudioActive(FunctionDevice& device);

// Every packet from the MIDI-in endpoint and every control-surface event. DISPATCH_LEVEL.
void HostPortReceive(HostPort& port, MidiEventWord word);
// The client's MIDI output: returns how many events were taken; it stops at the first that could not
// be sent. Up to DISPATCH_LEVEL.
ULONG SendHostMidi(ULONG count, const HostMidiEvent* events, PVOID port);

// Held by the playback builder around its dealings with the client. DISPATCH_LEVEL.
KIRQL LockHostAudio(FunctionDevice& device);
void UnlockHostAudio(FunctionDevice& device, KIRQL irql);
