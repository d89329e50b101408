// The interface for a kernel-mode client outside the driver set: its port is bound to the device at
// construction, published on the PDO after add-device and withdrawn at removal. Not implemented yet
// beyond what the engine and the capture path keep of the client: its audio flag and byte counters.
// Nothing is bound or published.
#pragma once

#include "platform/kernel/ntdef.h"
#include "usb-driver/transfer/lockless_field.h"

class FunctionDevice;

struct HostPort {
    LocklessField<UCHAR> hostAudioOn;  // the client's audio runs: an engine client
    ULONG captureBytes = 0;            // captured bytes not yet delivered to the client as blocks
    ULONG playbackCredit = 0;          // bytes the client's output may still supply
    UCHAR positionSynced = 0;          // the playback offset follows the client's replies
};

struct HostPortMembers {
    HostPort hostPort;
};

void BindHostPort(FunctionDevice& device);
NTSTATUS PublishHostInterface(FunctionDevice& device);
void UnpublishHostInterface(FunctionDevice& device);

// Tells the client that the block size changed, when its audio runs and it registered a notify
// callback. PASSIVE_LEVEL.
void NotifyHostBlockSize(FunctionDevice& device);

// The client's audio starts or stops as one engine client change. PASSIVE_LEVEL.
void SetHostAudioActive(FunctionDevice& device);
void ClearHostAudioActive(FunctionDevice& device);
