// The descriptor tables of the two wave filters: "Wave1" (capture, stream index 0) and "Wave2"
// (render, stream index 1), each a streaming pin, a bridge pin and the converter node between them.
#pragma once

#include "platform/portcls/ks_audio.h"
#include "platform/portcls/portcls.h"

constexpr ULONG WAVE_STREAMING_PIN = 0;
constexpr ULONG WAVE_BRIDGE_PIN = 1;

// Audio PCM, up to 2 channels, 8 to 32 bits, 44100 to 48000 Hz; the streams take less (see
// ValidateWaveFormat).
extern const KSDATARANGE_AUDIO PcmStreamRange;

extern const PCFILTER_DESCRIPTOR CaptureFilterDescriptor;
extern const PCFILTER_DESCRIPTOR RenderFilterDescriptor;
