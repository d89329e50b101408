/*
 * Decides which PCM formats a wave stream accepts and turns an accepted width and channel count
 * into the transport's format flags.
 */
#include "wdm-driver/wave/wave_format.h"

#include "shared/transport_interface.h"

NTSTATUS ValidateWaveFormat(const KSDATAFORMAT* format) {
    // The size must cover the header and a WAVEFORMATEX before WaveFormatOf's result is read.
    if (!format || format->FormatSize < sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (format->MajorFormat != KSDATAFORMAT_TYPE_AUDIO || format->SubFormat != KSDATAFORMAT_SUBTYPE_PCM ||
        format->Specifier != KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) {
        return STATUS_INVALID_PARAMETER;
    }
    const WAVEFORMATEX& wave = WaveFormatOf(format);
    if (wave.wFormatTag != WAVE_FORMAT_PCM && wave.wFormatTag != WAVE_FORMAT_EXTENSIBLE) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!IsAcceptedBits(wave.wBitsPerSample) || (wave.nChannels != 1 && wave.nChannels != 2) ||
        !IsAcceptedRate(wave.nSamplesPerSec)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (wave.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        // The extensible record is longer than the size checked at the top, so it needs its own
        // check before its fields are read.
        if (format->FormatSize < sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE)) return STATUS_INVALID_PARAMETER;
        const WAVEFORMATEXTENSIBLE& extensible =
            reinterpret_cast<const KSDATAFORMAT_WAVEFORMATEXTENSIBLE*>(format)->WaveFormatExt;
        // The mask must match exactly: a stereo format with mask 0, or mono on the front left
        // speaker, is refused.
        const ULONG mask =
            wave.nChannels == 1 ? SPEAKER_FRONT_CENTER : SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
        // An extensible format adds 22 bytes to WAVEFORMATEX: 2 for the sample union, 4 for the
        // mask and 16 for the GUID.
        if (extensible.SubFormat != KSDATAFORMAT_SUBTYPE_PCM || wave.cbSize < 22 ||
            extensible.dwChannelMask != mask) {
            return STATUS_INVALID_PARAMETER;
        }
    }
    return STATUS_SUCCESS;
}

// Any width other than 16 or 24 yields the 32-bit flag, so the width should have passed validation
// first.
ULONG WaveStreamFormatFlags(ULONG bitsPerSample, bool stereo) {
    ULONG flags = bitsPerSample == 16   ? STREAM_FORMAT_16BIT
                  : bitsPerSample == 24 ? STREAM_FORMAT_24BIT
                                        : STREAM_FORMAT_32BIT;
    return stereo ? flags | STREAM_FORMAT_STEREO : flags;
}
