// A trace channel: printf-style lines on the kernel debug output, each line beginning with the
// channel's prefix, a colon and a blank. Lines above the channel's level are dropped; the test for it
// is cheap enough for the hot path.
#pragma once

#include <cstdarg>

#include "platform/kernel/ntdef.h"

class TraceChannel {
  public:
    static constexpr ULONG kAllLevels = 0xFFFFFFFF;

    TraceChannel() { Initialize(""); }
    explicit TraceChannel(const char* prefix, ULONG level = kAllLevels) { Initialize(prefix, level); }

    void Initialize(const char* prefix, ULONG level = kAllLevels);
    void SetLevel(ULONG level) { m_level = level; }
    bool IsOn(ULONG level) const { return level <= m_level; }

    [[gnu::format(printf, 3, 4)]] void Trace(ULONG level, const char* format, ...);
    void TraceV(ULONG level, const char* format, va_list args);

  private:
    char m_prefix[32] = {};
    ULONG m_level = kAllLevels;
    bool m_atLineStart = true;
};
