// One stereo frame of device audio and its wire form: channel A then B, each signed 24-bit little-endian.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace sim {

enum class Channel : unsigned { A = 0, B = 1 };

constexpr size_t FRAME_BYTES = 6;
constexpr int32_t SAMPLE_MAX = 0x7FFFFF;
constexpr int32_t SAMPLE_MIN = -0x800000;

struct StereoFrame {
    int32_t a = 0;
    int32_t b = 0;
    bool operator==(const StereoFrame&) const = default;
};

inline int32_t Saturate24(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, SAMPLE_MIN, SAMPLE_MAX));
}

inline void PutSample24(uint8_t* p, int32_t s) {
    p[0] = static_cast<uint8_t>(s);
    p[1] = static_cast<uint8_t>(s >> 8);
    p[2] = static_cast<uint8_t>(s >> 16);
}

inline int32_t GetSample24(const uint8_t* p) {
    uint32_t u = p[0] | p[1] << 8 | static_cast<uint32_t>(p[2]) << 16;
    return static_cast<int32_t>(u << 8) >> 8;  // sign-extend bit 23
}

inline void EncodeFrames(std::span<const StereoFrame> frames, uint8_t* out) {
    for (const StereoFrame& f : frames) {
        PutSample24(out, f.a);
        PutSample24(out + 3, f.b);
        out += FRAME_BYTES;
    }
}

// Whole frames only; a partial frame at the end is not a frame. Into a vector kept for its storage.
// Two 4-byte loads a frame, never past it: bytes 0-3 for A (B's lowest shifted out), 2-5 for B.
inline void DecodeFrames(std::span<const uint8_t> bytes, std::vector<StereoFrame>& frames) {
    static_assert(std::endian::native == std::endian::little);
    frames.resize(bytes.size() / FRAME_BYTES);
    const uint8_t* p = bytes.data();
    for (StereoFrame& f : frames) {
        uint32_t low = 0;
        uint32_t high = 0;
        std::memcpy(&low, p, sizeof low);
        std::memcpy(&high, p + 2, sizeof high);
        f = {static_cast<int32_t>(low << 8) >> 8, static_cast<int32_t>(high) >> 8};
        p += FRAME_BYTES;
    }
}

inline std::vector<StereoFrame> DecodeFrames(std::span<const uint8_t> bytes) {
    std::vector<StereoFrame> frames;
    DecodeFrames(bytes, frames);
    return frames;
}

}  // namespace sim
