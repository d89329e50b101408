// The outside client's side of playback: its capture block handed over with the block callback,
// the credit that its output earns by each block taken, the mixing of its output ring and the
// position bookkeeping that follows its replies. Its buffers and callback are those that its
// interface will install at the client's audio start.
#pragma once

#include "platform/kernel/ntdef.h"

class FunctionDevice;

// Returns the client's output position; a reply that differs from the last one takes the block.
using HostBlockCallbackFunction = ULONG (*)(ULONG captureOffset, PVOID context);

struct HostClientAudio {
    ULONG sampleBytes = 4;  // 4: u32 words, the sample in the upper 24 bits; 2: the upper 16
    ULONG bufferBytes = 0;  // S, of every input and output ring: a power of two
    ULONG inputMask = 0;    // bit 0 A, bit 1 B
    ULONG outputMask = 0;
    UCHAR* input[2] = {};
    UCHAR* output[2] = {};
    HostBlockCallbackFunction blockCallback = nullptr;
    PVOID context = nullptr;
    ULONG blockFrame = 0;  // frame counter of the input rings
    ULONG lastBlockReply = 0;
    ULONG playbackOffset = 0;  // in the output rings
    UCHAR blockWaiting = 0;    // a block in the input rings that the client has not taken yet
};

// One builder call's dealings with the client.
struct HostBlockResult {
    bool called = false;  // the block callback ran
    bool taken = false;   // the client is a source of this call's packets
    ULONG reply = 0;
};

// A clean start of the client's audio: nothing delivered, nothing owed. PASSIVE_LEVEL.
void ResetHostClientAudio(HostClientAudio& client);

// DISPATCH_LEVEL, in the builder: the block and the reply's bookkeeping before the packets, the
// client's samples into each packet while it is still silence, and the block counter after them.
HostBlockResult DeliverHostBlock(FunctionDevice& device);
void MixHostOutput(FunctionDevice& device, UCHAR* packet, ULONG t);
void FinishHostBlock(FunctionDevice& device, const HostBlockResult& block);
