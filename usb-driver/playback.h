// The playback path (isochronous OUT, endpoint 0x0A): it follows the capture stream, sending one
// packet of each good capture packet's size. Not implemented yet beyond its stop, which the engine
// runs, and the teardown of the engine's FIFOs: no playback transfer is made or sent.
#pragma once

#include "platform/kernel/ntdef.h"

class FunctionDevice;
struct TransferContext;

struct PlaybackMembers {
    UCHAR playbackSubmitEnable = 0;  // granted at start and by each engine start
    UCHAR playbackArmed = 0;  // set by the capture path's second start-up completion
    ULONG nextPlaybackFrame = 0;
    TransferContext* currentPlaybackContext = nullptr;
    ULONG playbackPackets = 0;
    ULONG playbackBytes = 0;
    volatile LONG playbackPending = 0;
};

NTSTATUS CreatePlaybackTransfers(FunctionDevice& device);
// After each capture completion while armed, with no bad packet and no engine run. DISPATCH_LEVEL.
void BuildPlaybackTransfer(FunctionDevice& device);
// The host's output half that pairs with the input half just handed over. DISPATCH_LEVEL.
void CopyAsioOutputHalf(FunctionDevice& device, ULONG half);
// In the engine run, after the capture stopped: nothing in flight, pipe reset, FIFOs empty.
void StopPlayback(FunctionDevice& device);
void DestroyPlaybackTransfers(FunctionDevice& device);
