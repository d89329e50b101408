// Wave formats and audio data ranges as clients build them.
#pragma once

#include "wdm-driver/wave/wave_ks_audio.h"

namespace wave_test {

struct WaveShape {
    USHORT channels = 2;
    USHORT bits = 24;
    ULONG rate = 48000;
};

inline KSDATAFORMAT_WAVEFORMATEXTENSIBLE Format(WaveShape shape, USHORT tag = WAVE_FORMAT_PCM) {
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE f{};
    f.DataFormat.FormatSize = tag == WAVE_FORMAT_EXTENSIBLE ? sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE)
                                                            : sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX);
    f.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    f.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    f.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    WAVEFORMATEX& w = f.WaveFormatExt.Format;
    w.wFormatTag = tag;
    w.nChannels = shape.channels;
    w.nSamplesPerSec = shape.rate;
    w.wBitsPerSample = shape.bits;
    w.nBlockAlign = static_cast<USHORT>(shape.channels * shape.bits / 8);
    w.nAvgBytesPerSec = w.nBlockAlign * shape.rate;
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        w.cbSize = 22;
        f.WaveFormatExt.Samples.wValidBitsPerSample = shape.bits;
        f.WaveFormatExt.dwChannelMask = shape.channels == 1 ? SPEAKER_FRONT_CENTER : 3;
        f.WaveFormatExt.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    }
    return f;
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
