#include "usb-driver/audio/playback_mix.h"

#include "usb-driver/audio/capture.h"
#include "usb-driver/audio/sample_bytes.h"
#include "usb-driver/audio/transport_stream.h"

namespace {

// A device sample as the top 24 bits of an i32, and back.
LONG Top24(const UCHAR* p) {
    return static_cast<LONG>(ULONG{LoadU16(p)} << 8 | static_cast<ULONG>(p[2]) << 24);
}

void StoreTop24(UCHAR* p, LONG s) {
    const auto u = static_cast<ULONG>(s);
    StoreU16(p, u >> 8);
    p[2] = static_cast<UCHAR>(u >> 24);
}

// Its upper 16 bits as the top of an i32; the lowest byte is left alone.
LONG Top16(const UCHAR* p) {
    return static_cast<LONG>(ULONG{LoadU16(p + 1)} << 16);
}

void StoreTop16(UCHAR* p, LONG s) {
    StoreU16(p + 1, static_cast<ULONG>(s) >> 16);
}

void Add24(UCHAR* sample, LONG y) {
    StoreTop24(sample, SaturatingAdd(Top24(sample), y));
}
void Add16(UCHAR* sample, LONG y) {
    StoreTop16(sample, SaturatingAdd(Top16(sample), y));
}

ULONG RenderSampleBytes(ULONG format) {
    return format == STREAM_FORMAT_32BIT ? 4 : format == STREAM_FORMAT_24BIT ? 3 : 2;
}

// The stream's next sample as the top of an i32, from its ring offset, which it advances.
LONG NextRenderSample(TransportStream& stream, ULONG format) {
    const UCHAR* ring = stream.buffer;
    ULONG& offset = stream.ringOffset;
    const ULONG mask = stream.size - 1;
    ULONG u = 0;
    if (format == STREAM_FORMAT_32BIT) {
        u = LoadU32(ring + offset) & 0xFFFFFF00u;
        offset = (offset + 4) & mask;
    } else if (format == STREAM_FORMAT_24BIT) {
        for (ULONG b = 1; b <= 3; ++b) {
            u |= static_cast<ULONG>(ring[offset]) << (8 * b);
            if (++offset == stream.size) offset = 0;
        }
    } else {
        u = ULONG{LoadU16(ring + offset)} << 16;
        offset = (offset + 2) & mask;
    }
    return static_cast<LONG>(u);
}

}  // namespace

LONG SaturatingAdd(LONG x, LONG y) {
    const LONGLONG s = static_cast<LONGLONG>(x) + y;
    if (s > 0x7FFFFFFF) return 0x7FFFFFFF;
    if (s < -0x7FFFFFFF - 1) return -0x7FFFFFFF - 1;
    return static_cast<LONG>(s);
}

void MixSample(UCHAR* p, LONG y, bool top16) {
    top16 ? Add16(p, y) : Add24(p, y);
}

namespace {

// An ASIO sample as the 24 bits it puts into a packet of silence: a 4-byte sample's upper three bytes,
// a 2-byte sample above a zero byte.
template <ULONG SampleBytes>
ULONG Packed24(const UCHAR* y) {
    if constexpr (SampleBytes == 4)
        return LoadU32(y) >> 8;
    else
        return ULONG{LoadU16(y)} << 8;
}

// One pass per sample width; with Add the samples are mixed into what the packet holds, without it
// they are stored as the sums into silence would be, every byte of the frames written: four frames,
// eight 24-bit samples, as three 64-bit words, then two frames as three words.
template <ULONG SampleBytes, bool Add>
void AsioToPacket(UCHAR* packet, ULONG frames, const UCHAR* left, const UCHAR* right) {
    ULONG j = 0;
    if constexpr (!Add) {
        for (; j + 4 <= frames;
             j += 4, packet += 4 * DEVICE_FRAME_BYTES, left += 4 * SampleBytes, right += 4 * SampleBytes) {
            const ULONGLONG a0 = Packed24<SampleBytes>(left);
            const ULONGLONG b0 = Packed24<SampleBytes>(right);
            const ULONGLONG a1 = Packed24<SampleBytes>(left + SampleBytes);
            const ULONGLONG b1 = Packed24<SampleBytes>(right + SampleBytes);
            const ULONGLONG a2 = Packed24<SampleBytes>(left + 2 * SampleBytes);
            const ULONGLONG b2 = Packed24<SampleBytes>(right + 2 * SampleBytes);
            const ULONGLONG a3 = Packed24<SampleBytes>(left + 3 * SampleBytes);
            const ULONGLONG b3 = Packed24<SampleBytes>(right + 3 * SampleBytes);
            StoreU64(packet, a0 | b0 << 24 | a1 << 48);
            StoreU64(packet + 8, a1 >> 16 | b1 << 8 | a2 << 32 | b2 << 56);
            StoreU64(packet + 16, b2 >> 8 | a3 << 16 | b3 << 40);
        }
        for (; j + 2 <= frames;
             j += 2, packet += 2 * DEVICE_FRAME_BYTES, left += 2 * SampleBytes, right += 2 * SampleBytes) {
            const ULONG a0 = Packed24<SampleBytes>(left);
            const ULONG b0 = Packed24<SampleBytes>(right);
            const ULONG a1 = Packed24<SampleBytes>(left + SampleBytes);
            const ULONG b1 = Packed24<SampleBytes>(right + SampleBytes);
            StoreU32(packet, a0 | b0 << 24);
            StoreU32(packet + 4, b0 >> 8 | a1 << 16);
            StoreU32(packet + 8, a1 >> 16 | b1 << 8);
        }
    }
    for (; j < frames; ++j, packet += DEVICE_FRAME_BYTES, left += SampleBytes, right += SampleBytes) {
        if constexpr (!Add) {
            const ULONG a = Packed24<SampleBytes>(left);
            const ULONG b = Packed24<SampleBytes>(right);
            StoreU32(packet, a | b << 24);
            packet[4] = static_cast<UCHAR>(b >> 8);
            packet[5] = static_cast<UCHAR>(b >> 16);
        } else if constexpr (SampleBytes == 4) {
            Add24(packet, static_cast<LONG>(LoadU32(left)));
            Add24(packet + 3, static_cast<LONG>(LoadU32(right)));
        } else {
            Add16(packet, static_cast<LONG>(ULONG{LoadU16(left)} << 16));
            Add16(packet + 3, static_cast<LONG>(ULONG{LoadU16(right)} << 16));
        }
    }
}

}  // namespace

void MixAsioSamples(UCHAR* packet, ULONG frames, const UCHAR* left, const UCHAR* right, ULONG sampleBytes) {
    if (sampleBytes == 4)
        AsioToPacket<4, true>(packet, frames, left, right);
    else
        AsioToPacket<2, true>(packet, frames, left, right);
}

void StoreAsioSamples(UCHAR* packet, ULONG frames, const UCHAR* left, const UCHAR* right, ULONG sampleBytes) {
    if (sampleBytes == 4)
        AsioToPacket<4, false>(packet, frames, left, right);
    else
        AsioToPacket<2, false>(packet, frames, left, right);
}

void MixRenderStream(UCHAR* packet, ULONG frames, TransportStream& stream) {
    if (!stream.buffer || stream.size < sizeof(ULONG) || (stream.size & (stream.size - 1)) != 0) return;
    const ULONG flags = stream.formatFlags;
    const ULONG format = StreamSampleFormat(flags);
    // An offset advanced in another sample width could leave a sample straddling the buffer's end.
    if (stream.ringFormat != format) RestartStreamRing(stream, format);
    const bool stereo = (flags & STREAM_FORMAT_STEREO) != 0;
    const ULONG samples = stereo ? 2 * frames : frames;
    const ULONG stride = stereo ? 3 : DEVICE_FRAME_BYTES;
    if (format != 0) {
        for (ULONG i = 0; i < samples; ++i) {
            const LONG y = NextRenderSample(stream, format);
            MixSample(packet + stride * i, y, format == STREAM_FORMAT_16BIT);
        }
    }
    // Release: the client that acquires the position may write over the bytes it covers, which are read.
    stream.position.Publish(stream.position + samples * RenderSampleBytes(format));  // its one writer
}
