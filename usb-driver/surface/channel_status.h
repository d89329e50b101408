// The digital output's channel-status block in the consumer format: linear PCM, copying permitted,
// no pre-emphasis, 44.1 or 48 kHz as selected. The word-length flag does not enter it.
#pragma once

#include "platform/kernel/ntdef.h"

struct SurfaceState;

constexpr ULONG CHANNEL_STATUS_SENT_BITS = 32;  // bits 32 and up stay 0 and are not sent

// Rebuilds the block and writes bits 0-31, one REG_CHANNEL_STATUS transfer a bit, in ascending order.
// Works on a copy of the block taken first, so that calls that overlap (a report at DISPATCH_LEVEL, a
// word-length change at PASSIVE_LEVEL) each send a whole consistent block.
void SendChannelStatus(SurfaceState& state);
