// Wave formats and audio data ranges as clients build them.
#pragma once

#include "platform/portcls/client/ks_client.h"
#include "platform/portcls/ks_audio.h"

namespace wave_test {

using plat::ks::WaveShape;

// The client's format; a plain WAVEFORMATEX unless the test asks for another tag.
inline KSDATAFORMAT_WAVEFORMATEXTENSIBLE Format(WaveShape shape, USHORT tag = WAVE_FORMAT_PCM) {
    return plat::ks::WaveFormat(shape, tag);
}

inline PKSDATAFORMAT AsFormat(KSDATAFORMAT_WAVEFORMATEXTENSIBLE& f) {
    return &f.DataFormat;
}

struct RangeLimits {
    ULONG maxChannels = 2;
    ULONG minBits = 16;
    ULONG maxBits = 24;
    ULONG minRate = 8000;
    ULONG maxRate = 96000;
};

inline KSDATARANGE_AUDIO Range(RangeLimits limits) {
    KSDATARANGE_AUDIO r{};
    r.DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
    r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    r.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    r.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    r.MaximumChannels = limits.maxChannels;
    r.MinimumBitsPerSample = limits.minBits;
    r.MaximumBitsPerSample = limits.maxBits;
    r.MinimumSampleFrequency = limits.minRate;
    r.MaximumSampleFrequency = limits.maxRate;
    return r;
}

}  // namespace wave_test
