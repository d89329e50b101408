// The transport client's registration: the owner and the two callbacks that the WDM audio driver
// gives, through which it hears every incoming MIDI event and the progress of its running streams.
#pragma once

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/spinlock.h"
#include "shared/transport_interface.h"

class FunctionDevice;

struct TransportClientMembers {
    // Owner and callbacks change as one under the lock; a caller holds the lock only to copy them.
    KSPIN_LOCK clientLock;
    PVOID clientOwner GUARDED_BY(clientLock) = nullptr;
    TransportMidiInCallback clientMidiIn GUARDED_BY(clientLock) = nullptr;
    TransportNotifyCallback clientNotify GUARDED_BY(clientLock) = nullptr;
    LONG clientCallsInFlight GUARDED_BY(clientLock) = 0;
    KEVENT clientIdle;  // signalled while no call is in flight
};

void InitializeTransportClient(FunctionDevice& device);

// Three nulls unregister; once that has returned, no callback runs any more. The unregistration
// waits for the calls in flight, so it must not come from inside a callback.
void RegisterClientCallbacks(FunctionDevice& device, PVOID owner, TransportMidiInCallback midiIn,
                             TransportNotifyCallback notify);

// Up to DISPATCH_LEVEL; nothing happens while no such callback is registered.
void CallClientMidiCallback(FunctionDevice& device, const MidiEventWord* event);
void CallClientNotifyCallback(FunctionDevice& device, ULONG index);
