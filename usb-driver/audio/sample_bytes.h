// Little-endian loads and stores of a packet's or a ring's 2, 4 and 8 bytes, each as one access:
// under the sanitizers every byte reached one at a time is checked on its own.
#pragma once

#include <bit>
#include <cstring>

#include "platform/kernel/ntdef.h"

static_assert(std::endian::native == std::endian::little, "the device's samples are little-endian");

inline USHORT LoadU16(const UCHAR* p) {
    USHORT half;
    std::memcpy(&half, p, sizeof half);
    return half;
}

inline ULONG LoadU32(const UCHAR* p) {
    ULONG word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

inline ULONGLONG LoadU64(const UCHAR* p) {
    ULONGLONG quad;
    std::memcpy(&quad, p, sizeof quad);
    return quad;
}

inline void StoreU16(UCHAR* p, ULONG half) {
    const auto h = static_cast<USHORT>(half);
    std::memcpy(p, &h, sizeof h);
}

inline void StoreU32(UCHAR* p, ULONG word) {
    std::memcpy(p, &word, sizeof word);
}

inline void StoreU64(UCHAR* p, ULONGLONG quad) {
    std::memcpy(p, &quad, sizeof quad);
}
