#include "platform/win32/debug_api.h"

#include <cstring>

#include "platform/kernel/debug.h"

void OutputDebugStringA(LPCSTR text) {
    if (!text) return;
    // In pieces that DbgPrint never cuts short, so a long text keeps its lines as they were written.
    constexpr size_t kPiece = 500;
    for (size_t left = std::strlen(text); left;) {
        int n = static_cast<int>(left < kPiece ? left : kPiece);
        DbgPrint("%.*s", n, text);
        text += n;
        left -= static_cast<size_t>(n);
    }
}
