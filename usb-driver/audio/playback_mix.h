// The mixing of one playback packet: every source adds its samples to the device's 24-bit frames in
// 32 bits, saturating by the sign of the added sample. The packet starts as silence.
#pragma once

#include "platform/kernel/ntdef.h"

struct TransportStream;

// x + y, or the largest value of y's sign when the sum overflows.
LONG SaturatingAdd(LONG x, LONG y);

// y (the top of an i32) added to the device sample at p: to its 24 bits, or with top16 to its upper
// 16 bits, the lowest byte left alone.
void MixSample(UCHAR* p, LONG y, bool top16);

// The ASIO host's samples of one packet, f frames: left into A and right into B, each f samples of
// sampleBytes (4: i32, 2: i16).
void MixAsioSamples(UCHAR* packet, ULONG frames, const UCHAR* left, const UCHAR* right, ULONG sampleBytes);
// The same as sums into silence, stored: every byte of the frames is written, so the packet need not
// be cleared first.
void StoreAsioSamples(UCHAR* packet, ULONG frames, const UCHAR* left, const UCHAR* right, ULONG sampleBytes);
// The render stream's samples from its ring, stereo or into A alone; advances its ring offset and
// position. Nothing is read from a stream without a valid buffer.
void MixRenderStream(UCHAR* packet, ULONG frames, TransportStream& stream);
