/*
 * Formats trace text into a fixed buffer and hands it to DbgPrint piece by piece, cut at newlines.
 * Whether the last piece ended its line is kept between calls, so a line may be built from
 * several.
 */
#include "platform/classlib/trace_channel.h"

#include <cstdio>

#include "platform/kernel/debug.h"

void TraceChannel::Initialize(const char* prefix, ULONG level) {
    std::snprintf(m_prefix, sizeof m_prefix, "%s", prefix ? prefix : "");
    m_level = level;
    m_atLineStart = true;
}

void TraceChannel::Trace(ULONG level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    TraceV(level, format, args);
    va_end(args);
}

void TraceChannel::TraceV(ULONG level, const char* format, va_list args) {
    if (!IsOn(level)) return;
    char text[480];
    int n = std::vsnprintf(text, sizeof text, format, args);
    if (n < 0) return;
    // Every line that starts here gets the prefix, also inside one call.
    for (const char* p = text; *p;) {
        // With prefix "usb", the text "a\nb" prints "usb: a" with its newline, then "usb: b"; the
        // next call continues that line unprefixed.
        const char* end = p;
        while (*end && *end != '\n') ++end;
        bool newline = *end == '\n';
        int length = static_cast<int>(end - p) + (newline ? 1 : 0);
        if (m_atLineStart)
            DbgPrint("%s: %.*s", m_prefix, length, p);
        else
            DbgPrint("%.*s", length, p);
        m_atLineStart = newline;
        p += length;
    }
}
