// The wave formats the streams take: validation of a proposed format, and what a format means for
// the transport (frame size, format flags).
#pragma once

#include "platform/portcls/ks_audio.h"

// STATUS_SUCCESS for PCM or extensible PCM with 16, 24 or 32 bits, 1 or 2 channels, 44100 or 48000 Hz;
// STATUS_INVALID_PARAMETER otherwise. Reads nothing past the format's own size.
NTSTATUS ValidateWaveFormat(const KSDATAFORMAT* format);

// The WAVEFORMATEX behind a format that ValidateWaveFormat accepted.
inline const WAVEFORMATEX& WaveFormatOf(const KSDATAFORMAT* format) {
    return reinterpret_cast<const KSDATAFORMAT_WAVEFORMATEX*>(format)->WaveFormatEx;
}

inline bool IsAcceptedRate(ULONG rate) {
    return rate == 44100 || rate == 48000;
}
inline bool IsAcceptedBits(ULONG bits) {
    return bits == 16 || bits == 24 || bits == 32;
}

// Channels (1, or 2 when stereo) times 2, 3 or 4 bytes for 16, 24 or 32 bits.
inline ULONG WaveBytesPerFrame(ULONG bitsPerSample, bool stereo) {
    return (stereo ? 2u : 1u) * (bitsPerSample / 8);
}

// The SetStreamFormat flags for a layout.
ULONG WaveStreamFormatFlags(ULONG bitsPerSample, bool stereo);
