// Counted strings of the run-time library.
#include "platform/kernel/rtl_string.h"

#include <cstdio>

#include "platform/kernel/pool.h"

namespace {

// Builds, copies, compares and converts strings that carry a byte length and a capacity instead of
// relying on a terminator. Results go either into a buffer the caller supplies, after a check of
// its capacity, or into a pool block that the caller releases with the matching free routine. The
// appending routines share one bounded copy, and the widening conversions share one helper that
// charges its allocation to the outside caller. The plat functions translate between UTF-16 and
// UTF-8 and replace malformed input with U+FFFD instead of failing.
constexpr ULONG kStringTag = plat::PoolTag("RtlS");
// The largest even number that fits the 16-bit length fields.
constexpr size_t kMaxStringBytes = 0xFFFE;

// Counts characters up to the terminator. The pointer must not be null, so callers test for that
// first.
size_t WideLength(PCWSTR s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// Terminates the string when the buffer has room for it, as the kernel's routines do.
void TerminateIfRoom(PUNICODE_STRING s) {
    // Length is in bytes while Buffer is indexed in characters. With Length 4 and MaximumLength 6
    // the null goes to index 2; with MaximumLength 5 nothing is written. Length never includes the
    // terminator.
    if (s->Length + sizeof(WCHAR) <= s->MaximumLength) s->Buffer[s->Length / sizeof(WCHAR)] = 0;
}

// Appends all of the source or, when it doesn't fit, nothing. The terminator is not part of the
// size check, so a string may fill its buffer exactly.
NTSTATUS Append(PUNICODE_STRING destination, PCWSTR source, size_t bytes) {
    if (destination->Length + bytes > destination->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
    // memmove, because the source may lie in the destination's own buffer, as when a string is
    // appended to itself.
    std::memmove(destination->Buffer + destination->Length / sizeof(WCHAR), source, bytes);
    destination->Length = static_cast<USHORT>(destination->Length + bytes);
    TerminateIfRoom(destination);
    return STATUS_SUCCESS;
}

// Letters run on to 35, and other characters give 99. Both lie above the digits of the bases in
// use, so callers need only one comparison to reject them.
int DigitValue(WCHAR c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'z') return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
    return 99;
}

// Takes digits only, with no sign or prefix, and reads empty text as 0. Beyond 16 digits the top
// bits would be shifted out; the longest field passed here has 12.
bool ParseHex(std::u16string_view text, uint64_t* value) {
    *value = 0;
    for (WCHAR c : text) {
        int digit = DigitValue(c);
        if (digit > 15) return false;
        *value = *value << 4 | static_cast<uint64_t>(digit);
    }
    return true;
}

// Encodes one character in one to four bytes. U+20AC takes the three-byte branch and becomes E2 82
// AC. Surrogates are not filtered here, so the caller replaces them first.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one character; returns its byte count, or 0 (leaving *c alone) when the bytes are not UTF-8.
size_t DecodeUtf8(std::string_view s, char32_t* c) {
    // Going through unsigned char keeps bytes from 0x80 up from turning negative in the
    // comparisons. The view must hold at least one byte.
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = byte(0);
    size_t length = lead < 0x80             ? 1
                    : (lead & 0xE0) == 0xC0 ? 2
                    : (lead & 0xF0) == 0xE0 ? 3
                    : (lead & 0xF8) == 0xF0 ? 4
                                            : 0;
    // Rejects a continuation byte in the lead position, as well as a sequence cut short by the end
    // of the text.
    if (length == 0 || length > s.size()) return 0;
    // Both tables are indexed by sequence length: the payload bits of the lead byte, and the
    // smallest value that needs that many bytes.
    static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    char32_t value = lead & kLeadBits[length];
    for (size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return 0;
        value = value << 6 | (byte(k) & 0x3F);
    }
    // Refuses overlong forms, such as C0 80, which decodes to 0 though two bytes must give at
    // least 0x80. Surrogates and values above U+10FFFF are refused too.
    if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *c = value;
    return length;
}

// The strings a routine allocates are charged to the code that called the routine.
NTSTATUS AnsiToUnicode(PUNICODE_STRING destination, PCANSI_STRING source, bool allocate, const void* caller) {
    // Room for the terminator is required even in a caller's buffer: 3 characters need 8 bytes and
    // give Length 6.
    size_t needed = (source->Length + size_t{1}) * sizeof(WCHAR);
    if (needed > kMaxStringBytes) return STATUS_INVALID_PARAMETER;
    if (allocate) {
        auto* buffer = static_cast<PWSTR>(plat::PoolAllocateForCaller(PagedPool, needed, kStringTag, caller));
        if (!buffer) return STATUS_NO_MEMORY;
        destination->Buffer = buffer;
        destination->MaximumLength = static_cast<USHORT>(needed);
    } else if (needed > destination->MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    // Each byte becomes the character of the same number. The UCHAR cast stops sign extension,
    // which would turn E9 into FFE9 instead of 00E9.
    for (USHORT i = 0; i < source->Length; ++i)
        destination->Buffer[i] = static_cast<UCHAR>(source->Buffer[i]);
    destination->Length = static_cast<USHORT>(source->Length * sizeof(WCHAR));
    destination->Buffer[source->Length] = 0;
    return STATUS_SUCCESS;
}

}  // namespace

// Points the string at the source without copying, so the source must outlive it and the result
// must not be passed to RtlFreeUnicodeString. A null source gives an empty string with a null
// Buffer.
void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source) {
    size_t bytes = source ? WideLength(source) * sizeof(WCHAR) : 0;
    // Overlong text is cut to 0xFFFC bytes, so that MaximumLength, two bytes more, still fits in
    // 16 bits.
    if (bytes > kMaxStringBytes - sizeof(WCHAR)) bytes = kMaxStringBytes - sizeof(WCHAR);
    destination->Buffer = const_cast<PWSTR>(source);
    destination->Length = static_cast<USHORT>(bytes);
    destination->MaximumLength = static_cast<USHORT>(source ? bytes + sizeof(WCHAR) : 0);
}

void RtlInitAnsiString(PANSI_STRING destination, PCSTR source) {
    size_t bytes = source ? std::strlen(source) : 0;
    if (bytes > kMaxStringBytes - 1) bytes = kMaxStringBytes - 1;
    destination->Buffer = const_cast<CHAR*>(source);
    destination->Length = static_cast<USHORT>(bytes);
    destination->MaximumLength = static_cast<USHORT>(source ? bytes + 1 : 0);
}

// Cuts off what doesn't fit and reports nothing, so a caller that cares must compare lengths. A
// null source empties the destination without touching its buffer.
void RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source) {
    if (!source || !source->Buffer) {
        destination->Length = 0;
        return;
    }
    USHORT bytes = source->Length < destination->MaximumLength ? source->Length : destination->MaximumLength;
    // Keeps whole characters only: with an odd capacity of 5 and a longer source, 4 bytes are
    // copied.
    bytes &= ~USHORT{1};
    std::memmove(destination->Buffer, source->Buffer, bytes);
    destination->Length = bytes;
    TerminateIfRoom(destination);
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source) {
    if (!source) return STATUS_SUCCESS;
    return Append(destination, source, WideLength(source) * sizeof(WCHAR));
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source) {
    if (!source || source->Length == 0) return STATUS_SUCCESS;
    return Append(destination, source->Buffer, source->Length);
}

WCHAR RtlUpcaseUnicodeChar(WCHAR c) {
    if (c >= u'a' && c <= u'z') return static_cast<WCHAR>(c - 0x20);
    // Lowercase letters from E0 to FE lie 0x20 above their capitals, so E9 becomes C9. F7 is the
    // division sign and has no case; DF and FF stay unchanged because their capitals are not in
    // Latin-1.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<WCHAR>(c - 0x20);  // Latin-1 letters
    return c;
}

// Orders by 16-bit code unit, not by language. The first difference decides, and otherwise the
// shorter string comes first, so "ab" against "abc" gives -1. Callers should rely on the sign
// only.
LONG RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive) {
    std::u16string_view x = plat::View(*a);
    std::u16string_view y = plat::View(*b);
    size_t n = x.size() < y.size() ? x.size() : y.size();
    for (size_t i = 0; i < n; ++i) {
        WCHAR cx = caseInsensitive ? RtlUpcaseUnicodeChar(x[i]) : x[i];
        WCHAR cy = caseInsensitive ? RtlUpcaseUnicodeChar(y[i]) : y[i];
        if (cx != cy) return static_cast<LONG>(cx) - static_cast<LONG>(cy);
    }
    return static_cast<LONG>(x.size()) - static_cast<LONG>(y.size());
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive) {
    // Case folding replaces one character with one character, so strings of different lengths
    // can't be equal and needn't be scanned.
    return a->Length == b->Length && RtlCompareUnicodeString(a, b, caseInsensitive) == 0;
}

NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING string) {
    if (base == 0) base = 10;
    if (base != 2 && base != 8 && base != 10 && base != 16) return STATUS_INVALID_PARAMETER;
    // A 32-bit value has at most 32 digits, in base 2.
    WCHAR digits[33];
    size_t n = 0;
    // Digits come out lowest first, so 26 in base 16 gives A then 1 and is reversed below to "1A".
    // Testing after the body makes 0 produce one digit.
    do {
        digits[n++] = u"0123456789ABCDEF"[value % base];
        value /= base;
    } while (value != 0);
    // The terminator must fit as well: "1A" needs 6 bytes. On overflow the string is left
    // unchanged.
    if ((n + 1) * sizeof(WCHAR) > string->MaximumLength) return STATUS_BUFFER_OVERFLOW;
    for (size_t i = 0; i < n; ++i) string->Buffer[i] = digits[n - 1 - i];
    string->Length = static_cast<USHORT>(n * sizeof(WCHAR));
    string->Buffer[n] = 0;
    return STATUS_SUCCESS;
}

// Reads leading blanks, a sign, a prefix and then as many digits as match. Text without digits
// still succeeds with 0, so success doesn't prove that a number was present.
NTSTATUS RtlUnicodeStringToInteger(PCUNICODE_STRING string, ULONG base, ULONG* value) {
    if (base != 0 && base != 2 && base != 8 && base != 10 && base != 16) return STATUS_INVALID_PARAMETER;
    if (!value) return STATUS_INVALID_PARAMETER;
    std::u16string_view text = plat::View(*string);
    size_t i = 0;
    while (i < text.size() && text[i] <= u' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    // Prefixes count only when the base is left open, and only in lowercase. With base 16 given,
    // "0x1F" stops at the x and yields 0.
    if (base == 0) {
        base = 10;
        if (i + 1 < text.size() && text[i] == u'0') {
            WCHAR prefix = text[i + 1];
            ULONG prefixBase = prefix == u'x' ? 16 : prefix == u'o' ? 8 : prefix == u'b' ? 2 : 0;
            if (prefixBase) {
                base = prefixBase;
                i += 2;
            }
        }
    }
    ULONG result = 0;
    for (; i < text.size(); ++i) {
        int digit = DigitValue(text[i]);
        if (digit >= static_cast<int>(base)) break;
        // Larger numbers wrap modulo 2 to the 32nd without an error. A minus sign is applied the
        // same way, so "-1" gives 0xFFFFFFFF.
        result = result * base + static_cast<ULONG>(digit);
    }
    *value = negative ? 0u - result : result;
    return STATUS_SUCCESS;
}

NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING destination, PCANSI_STRING source, BOOLEAN allocate) {
    // The return address has to be read here; inside the helper it would point back into this
    // function.
    return AnsiToUnicode(destination, source, allocate, __builtin_return_address(0));
}

// Narrows one UTF-16 unit to one byte. Units above FF become a question mark, so the conversion
// can lose text, and a surrogate pair turns into two of them.
NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING destination, PCUNICODE_STRING source, BOOLEAN allocate) {
    size_t chars = source->Length / sizeof(WCHAR);
    size_t needed = chars + 1;
    if (allocate) {
        auto* buffer = static_cast<CHAR*>(
            plat::PoolAllocateForCaller(PagedPool, needed, kStringTag, __builtin_return_address(0)));
        if (!buffer) return STATUS_NO_MEMORY;
        destination->Buffer = buffer;
        destination->MaximumLength = static_cast<USHORT>(needed);
    } else if (needed > destination->MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    for (size_t i = 0; i < chars; ++i) {
        WCHAR c = source->Buffer[i];
        destination->Buffer[i] = c <= 0xFF ? static_cast<CHAR>(c) : '?';
    }
    destination->Length = static_cast<USHORT>(chars);
    destination->Buffer[chars] = 0;
    return STATUS_SUCCESS;
}

// Like the kernel's, these accept a buffer from any pool tag.
void RtlFreeUnicodeString(PUNICODE_STRING string) {
    if (string->Buffer) ExFreePool(string->Buffer);
    *string = {};
}

void RtlFreeAnsiString(PANSI_STRING string) {
    if (string->Buffer) ExFreePool(string->Buffer);
    *string = {};
}

NTSTATUS RtlStringFromGUID(REFGUID guid, PUNICODE_STRING string) {
    // 38 characters, braces and hyphens included, plus the terminator.
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1,
                  guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                  guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    ANSI_STRING ansi;
    RtlInitAnsiString(&ansi, text);
    // Allocates the result whatever the string held before, so an earlier Buffer is not freed and
    // the new one belongs to the caller.
    return AnsiToUnicode(string, &ansi, true, __builtin_return_address(0));
}

NTSTATUS RtlGUIDFromString(PCUNICODE_STRING string, GUID* guid) {
    std::u16string_view t = plat::View(*string);
    // The length test comes first because the fixed positions after it are read without further
    // checks.
    if (t.size() != 38 || t[0] != u'{' || t[37] != u'}' || t[9] != u'-' || t[14] != u'-' || t[19] != u'-' ||
        t[24] != u'-')
        return STATUS_INVALID_PARAMETER;
    // Every field is parsed before the first write, so malformed text leaves the GUID as it was.
    uint64_t d1, d2, d3, d4, d5;
    if (!ParseHex(t.substr(1, 8), &d1) || !ParseHex(t.substr(10, 4), &d2) ||
        !ParseHex(t.substr(15, 4), &d3) || !ParseHex(t.substr(20, 4), &d4) ||
        !ParseHex(t.substr(25, 12), &d5))
        return STATUS_INVALID_PARAMETER;
    guid->Data1 = static_cast<uint32_t>(d1);
    guid->Data2 = static_cast<uint16_t>(d2);
    guid->Data3 = static_cast<uint16_t>(d3);
    guid->Data4[0] = static_cast<uint8_t>(d4 >> 8);
    guid->Data4[1] = static_cast<uint8_t>(d4);
    // The last 12 digits form a 48-bit number, stored highest byte first: i = 0 shifts by 40 and i
    // = 5 by 0.
    for (int i = 0; i < 6; ++i) guid->Data4[2 + i] = static_cast<uint8_t>(d5 >> (8 * (5 - i)));
    return STATUS_SUCCESS;
}

namespace plat {

// The view borrows the string's buffer and is valid only as long as that buffer. An odd last byte
// is ignored.
std::u16string_view View(const UNICODE_STRING& string) {
    if (!string.Buffer) return {};
    return {string.Buffer, string.Length / sizeof(WCHAR)};
}

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high surrogate counts only when a low one follows. D83D DE00 gives 0x10000 + 0xF400 +
        // 0x200 = 0x1F600, and the increment consumes the second unit.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::string ToUtf8(const UNICODE_STRING& string) {
    return ToUtf8(View(string));
}

std::u16string FromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // Stays in place when decoding fails, since DecodeUtf8 then leaves it untouched.
        char32_t c = 0xFFFD;
        size_t length = DecodeUtf8(text.substr(i), &c);
        // A failure skips a single byte, so the loop moves on and can pick up a valid character
        // right after a bad byte. A cut-off E2 82 therefore yields two replacement characters.
        i += length ? length : 1;
        if (c >= 0x10000) {
            // Splits characters above FFFF into a surrogate pair. 0x1F600 less 0x10000 is 0xF600,
            // whose upper bits 0x3D give D83D and lower ten bits 0x200 give DE00.
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

}  // namespace plat
