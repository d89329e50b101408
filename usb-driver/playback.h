// The playback path (endpoint 0x0A): its transfers and the FIFOs that feed them, freed at removal.
// Not implemented yet: nothing is made.
#pragma once

#include "platform/classlib/item_fifo.h"

class FunctionDevice;
struct TransferContext;

struct PlaybackMembers {
    ItemFifo* packetSizeFifo = nullptr;
    ItemFifo* playbackFreeList = nullptr;
    ItemFifo* asioPlaybackFifo[2] = {};  // left, right
    UCHAR playbackSubmitEnable = 0;
    TransferContext* currentPlaybackContext = nullptr;
    volatile LONG playbackPending = 0;
    ULONG nextPlaybackStartFrame = 0;
};

void DestroyPlaybackTransfers(FunctionDevice& device);
