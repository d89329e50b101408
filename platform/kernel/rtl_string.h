// Counted strings and memory helpers of the run-time library. Lengths are in bytes, as in the kernel;
// buffers need not be null-terminated.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "platform/kernel/ntdef.h"

struct UNICODE_STRING {
    USHORT Length;         // bytes in use
    USHORT MaximumLength;  // bytes in Buffer
    PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

struct ANSI_STRING {
    USHORT Length;
    USHORT MaximumLength;
    CHAR* Buffer;
};
using PANSI_STRING = ANSI_STRING*;
using PCANSI_STRING = const ANSI_STRING*;
using STRING = ANSI_STRING;

// A counted string over a literal: UNICODE_STRING s = RTL_CONSTANT_STRING(u"Parameters");
template <size_t N>
constexpr UNICODE_STRING RtlConstantString(const char16_t (&s)[N]) {
    return {static_cast<USHORT>((N - 1) * sizeof(WCHAR)), static_cast<USHORT>(N * sizeof(WCHAR)),
            const_cast<PWSTR>(s)};
}
template <size_t N>
constexpr ANSI_STRING RtlConstantString(const char (&s)[N]) {
    return {static_cast<USHORT>(N - 1), static_cast<USHORT>(N), const_cast<CHAR*>(s)};
}
#define RTL_CONSTANT_STRING(s) RtlConstantString(s)

void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source);
void RtlInitAnsiString(PANSI_STRING destination, PCSTR source);
void RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source);  // truncates to fit
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source);
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source);
WCHAR RtlUpcaseUnicodeChar(WCHAR c);
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive);
LONG RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive);

// Bases 2, 8, 10 and 16 (0 means 10 for output and "by prefix" for input: 0x, 0o, 0b).
NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING string);
NTSTATUS RtlUnicodeStringToInteger(PCUNICODE_STRING string, ULONG base, ULONG* value);

// The ANSI code page here is Latin-1; characters outside it become '?'. With allocate set, the
// buffer comes from the pool and is released with RtlFreeUnicodeString / RtlFreeAnsiString.
NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING destination, PCANSI_STRING source, BOOLEAN allocate);
NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING destination, PCUNICODE_STRING source, BOOLEAN allocate);
void RtlFreeUnicodeString(PUNICODE_STRING string);
void RtlFreeAnsiString(PANSI_STRING string);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, allocated; free with RtlFreeUnicodeString.
NTSTATUS RtlStringFromGUID(REFGUID guid, PUNICODE_STRING string);
NTSTATUS RtlGUIDFromString(PCUNICODE_STRING string, GUID* guid);  // needs the braces; any hex case

inline void RtlZeroMemory(void* destination, SIZE_T length) {
    std::memset(destination, 0, length);
}
inline void RtlFillMemory(void* destination, SIZE_T length, UCHAR fill) {
    std::memset(destination, fill, length);
}
inline void RtlCopyMemory(void* destination, const void* source, SIZE_T length) {
    std::memcpy(destination, source, length);
}
inline void RtlMoveMemory(void* destination, const void* source, SIZE_T length) {
    std::memmove(destination, source, length);
}
// The number of leading bytes that match.
inline SIZE_T RtlCompareMemory(const void* a, const void* b, SIZE_T length) {
    const auto* x = static_cast<const UCHAR*>(a);
    const auto* y = static_cast<const UCHAR*>(b);
    SIZE_T i = 0;
    while (i < length && x[i] == y[i]) ++i;
    return i;
}

namespace plat {

// UTF-8 views for tests and the simulation; invalid input becomes U+FFFD.
std::string ToUtf8(std::u16string_view text);
std::string ToUtf8(const UNICODE_STRING& string);
std::u16string FromUtf8(std::string_view text);
std::u16string_view View(const UNICODE_STRING& string);

}  // namespace plat
