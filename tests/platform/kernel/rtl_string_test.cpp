// Counted strings of the run-time library.
#include <string>

#include "platform/kernel/rtl_string.h"
#include "tests/support/kernel_fixture.h"

namespace {

// Cases pass literals, stack buffers and library-allocated buffers through the string routines,
// then check byte lengths, status codes and contents. A string that a routine allocated is freed
// in the same test, because the fixture's pool check reports what is left.
class RtlStringTest : public plat::test::KernelTest {};

// Borrows the text's storage without copying, so the string must outlive the result and keep its
// size. Both lengths are equal, leaving no room for a terminator. From 32768 characters the byte
// count no longer fits USHORT and wraps.
UNICODE_STRING Over(std::u16string& text) {
    return {static_cast<USHORT>(text.size() * 2), static_cast<USHORT>(text.size() * 2), text.data()};
}

TEST_F(RtlStringTest, ConstantAndInitialisedStringsCountBytes) {
    UNICODE_STRING constant = RTL_CONSTANT_STRING(u"Parameters");
    // Ten characters of two bytes make 20; only MaximumLength adds the two bytes of the
    // terminator.
    EXPECT_EQ(constant.Length, 20);
    EXPECT_EQ(constant.MaximumLength, 22);
    UNICODE_STRING init;
    RtlInitUnicodeString(&init, u"Parameters");
    EXPECT_TRUE(RtlEqualUnicodeString(&constant, &init, FALSE));
    RtlInitUnicodeString(&init, nullptr);
    EXPECT_EQ(init.Length, 0);
    EXPECT_EQ(init.Buffer, nullptr);
    ANSI_STRING ansi = RTL_CONSTANT_STRING("DX610");
    EXPECT_EQ(ansi.Length, 5);
}

TEST_F(RtlStringTest, CopyTruncatesAndAppendRefusesWhatDoesNotFit) {
    // Six characters are 12 bytes, so the copy of eight fills the buffer exactly and leaves no
    // terminator.
    WCHAR buffer[6];
    UNICODE_STRING dest{0, sizeof buffer, buffer};
    UNICODE_STRING source = RTL_CONSTANT_STRING(u"abcdefgh");
    RtlCopyUnicodeString(&dest, &source);
    EXPECT_EQ(plat::ToUtf8(dest), "abcdef");

    RtlInitUnicodeString(&source, u"ab");
    RtlCopyUnicodeString(&dest, &source);
    // The earlier copy left 'c' in this slot, so a zero here proves that the terminator was
    // written.
    EXPECT_EQ(buffer[2], 0);  // terminated when there is room
    EXPECT_EQ(RtlAppendUnicodeToString(&dest, u"cd"), STATUS_SUCCESS);
    // "abcd" uses 8 of 12 bytes and "efg" needs 6 more: nothing is appended, not even a part. "ef"
    // below makes exactly 12 and fits, as an append needs no room for a terminator.
    EXPECT_EQ(RtlAppendUnicodeToString(&dest, u"efg"), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(plat::ToUtf8(dest), "abcd");
    UNICODE_STRING tail = RTL_CONSTANT_STRING(u"ef");
    EXPECT_EQ(RtlAppendUnicodeStringToString(&dest, &tail), STATUS_SUCCESS);
    EXPECT_EQ(plat::ToUtf8(dest), "abcdef");
}

TEST_F(RtlStringTest, CompareWithAndWithoutCase) {
    struct Case {
        std::u16string a, b;
        bool caseInsensitive;
        int sign;
    };
    const Case cases[] = {
        {u"Services", u"SERVICES", true, 0},
        {u"Services", u"SERVICES", false, 1},
        {u"abc", u"abd", true, -1},
        {u"abc", u"ab", false, 1},
        {u"", u"", false, 0},
        {u"\u00e9t\u00e9", u"\u00c9T\u00c9", true, 0},
    };
    // Taken by value because Over needs a string it can modify, and the table is const.
    for (Case c : cases) {
        UNICODE_STRING a = Over(c.a), b = Over(c.b);
        LONG result = RtlCompareUnicodeString(&a, &b, c.caseInsensitive);
        // Reduces the result to -1, 0 or 1, since only its sign is being checked, not its size.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << plat::ToUtf8(c.a) << " vs " << plat::ToUtf8(c.b);
        EXPECT_EQ(RtlEqualUnicodeString(&a, &b, c.caseInsensitive), c.sign == 0);
    }
}

TEST_F(RtlStringTest, IntegersToAndFromText) {
    struct Out {
        ULONG value, base;
        const char* text;
    };
    for (const Out& c : {Out{1024, 10, "1024"}, Out{0, 0, "0"}, Out{0x1F, 16, "1F"}, Out{5, 2, "101"},
                         Out{8, 8, "10"}, Out{0xFFFFFFFF, 10, "4294967295"}}) {
        WCHAR buffer[16];
        UNICODE_STRING s{0, sizeof buffer, buffer};
        ASSERT_EQ(RtlIntegerToUnicodeString(c.value, c.base, &s), STATUS_SUCCESS);
        EXPECT_EQ(plat::ToUtf8(s), c.text);
    }
    // "1234" fills all 8 bytes, and the terminator would need 10.
    WCHAR small[4];
    UNICODE_STRING tight{0, sizeof small, small};
    EXPECT_EQ(RtlIntegerToUnicodeString(1234, 10, &tight),
              STATUS_BUFFER_OVERFLOW);  // no room for the terminator
    // One digit would fit, so this failure comes from the base and not from the buffer.
    EXPECT_EQ(RtlIntegerToUnicodeString(1, 7, &tight), STATUS_INVALID_PARAMETER);

    struct In {
        std::u16string text;
        ULONG base, value;
    };
    // Base 0 takes the base from the prefix: 0o17 is 1 * 8 + 7 = 15. Minus five wraps to 2^32 - 5,
    // parsing stops at the first character that is no digit, and empty text succeeds with 0.
    for (In c : {In{u"123", 10, 123}, In{u"0x1f", 0, 31}, In{u"0b101", 0, 5}, In{u"0o17", 0, 15},
                 In{u"1F", 16, 31}, In{u"  -5", 10, 0xFFFFFFFB}, In{u"12ab", 10, 12}, In{u"", 10, 0}}) {
        UNICODE_STRING s = Over(c.text);
        // Starts at a value no row expects, so a result that was never stored cannot pass for the
        // 0 of the empty text.
        ULONG value = 99;
        ASSERT_EQ(RtlUnicodeStringToInteger(&s, c.base, &value), STATUS_SUCCESS) << plat::ToUtf8(c.text);
        EXPECT_EQ(value, c.value) << plat::ToUtf8(c.text);
    }
    UNICODE_STRING any = RTL_CONSTANT_STRING(u"1");
    ULONG value;
    EXPECT_EQ(RtlUnicodeStringToInteger(&any, 3, &value), STATUS_INVALID_PARAMETER);
}

TEST_F(RtlStringTest, AnsiConversionsAllocateOrFit) {
    ANSI_STRING ansi = RTL_CONSTANT_STRING("caf\xe9");
    UNICODE_STRING wide{};
    // TRUE has the routine allocate the buffer; the assertion stops the test before a failed call
    // leads to reading through a null Buffer.
    ASSERT_EQ(RtlAnsiStringToUnicodeString(&wide, &ansi, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(plat::ToUtf8(wide), "caf\u00e9");
    EXPECT_EQ(wide.Buffer[4], 0);

    // Four characters take all 8 bytes, but the conversion also wants two for the terminator.
    WCHAR four[4];
    UNICODE_STRING tooSmall{0, sizeof four, four};
    EXPECT_EQ(RtlAnsiStringToUnicodeString(&tooSmall, &ansi, FALSE), STATUS_BUFFER_OVERFLOW);

    std::u16string text = u"caf\u00e9 \u20ac";
    UNICODE_STRING euro = Over(text);
    ANSI_STRING back{};
    ASSERT_EQ(RtlUnicodeStringToAnsiString(&back, &euro, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(std::string(back.Buffer, back.Length), "caf\xe9 ?");  // the euro sign is not Latin-1
    RtlFreeUnicodeString(&wide);
    RtlFreeAnsiString(&back);
    EXPECT_EQ(wide.Buffer, nullptr);  // the fixture's pool check shows both were released
}

TEST_F(RtlStringTest, GuidTextRoundTrips) {
    const GUID control = {0x67C274E8, 0x441B, 0x45C1, {0x96, 0xB5, 0xCD, 0x6B, 0x37, 0x4F, 0x38, 0xDF}};
    UNICODE_STRING text{};
    ASSERT_EQ(RtlStringFromGUID(control, &text), STATUS_SUCCESS);
    EXPECT_EQ(plat::ToUtf8(text), "{67C274E8-441B-45C1-96B5-CD6B374F38DF}");
    RtlFreeUnicodeString(&text);

    // Lower-case digits must parse to the same value as the upper-case text above.
    UNICODE_STRING lower = RTL_CONSTANT_STRING(u"{67c274e8-441b-45c1-96b5-cd6b374f38df}");
    GUID parsed{};
    ASSERT_EQ(RtlGUIDFromString(&lower, &parsed), STATUS_SUCCESS);
    EXPECT_TRUE(IsEqualGUID(parsed, control));

    // In order: no braces, one digit short, a plus in place of a hyphen, and a last digit that is
    // not hexadecimal.
    for (std::u16string bad : {std::u16string(u"67C274E8-441B-45C1-96B5-CD6B374F38DF"),
                               std::u16string(u"{67C274E8-441B-45C1-96B5-CD6B374F38D}"),
                               std::u16string(u"{67C274E8+441B-45C1-96B5-CD6B374F38DF}"),
                               std::u16string(u"{67C274E8-441B-45C1-96B5-CD6B374F38DG}")}) {
        UNICODE_STRING s = Over(bad);
        EXPECT_EQ(RtlGUIDFromString(&s, &parsed), STATUS_INVALID_PARAMETER) << plat::ToUtf8(bad);
    }
}

TEST_F(RtlStringTest, Utf8ViewsKeepSurrogatePairsAndReplaceBadBytes) {
    // The last character lies above U+FFFF, so it takes four bytes in UTF-8 and a surrogate pair
    // in UTF-16.
    std::u16string wide = plat::FromUtf8("A\u00e9\u20ac\U0001F3B9");
    EXPECT_EQ(wide, u"A\u00e9\u20ac\U0001F3B9");
    EXPECT_EQ(plat::ToUtf8(wide), "A\u00e9\u20ac\U0001F3B9");
    // The literal is split because 'b' is a hex digit and would otherwise join the \xff escape.
    // The cut-off sequence at the end yields one replacement for each of its two bytes.
    EXPECT_EQ(plat::FromUtf8("a\xff"
                             "b\xe2\x82"),
              u"a\uFFFDb\uFFFD\uFFFD");
    EXPECT_EQ(plat::FromUtf8("\xc0\xaf"), u"\uFFFD\uFFFD");  // an overlong form is not a slash
    EXPECT_EQ(plat::ToUtf8(std::u16string(1, u'\xD800')), "\uFFFD");
}

TEST_F(RtlStringTest, CompareMemoryCountsTheMatchingPrefix) {
    const char a[] = "register";
    const char b[] = "regular";
    // The strings share "reg" and differ at index 3; the result is that count, not an ordering.
    EXPECT_EQ(RtlCompareMemory(a, b, 7), 3u);
    EXPECT_EQ(RtlCompareMemory(a, a, sizeof a), sizeof a);
    char filled[4];
    RtlFillMemory(filled, sizeof filled, 0xAB);
    // Source bytes 0-1 and target bytes 1-2 overlap, which a move allows and a plain copy does
    // not.
    RtlMoveMemory(filled + 1, filled, 2);
    RtlZeroMemory(filled, 1);
    // Where char is signed, the byte would read as -85 and not equal 0xAB without the cast.
    EXPECT_EQ(static_cast<unsigned char>(filled[3]), 0xAB);
    EXPECT_EQ(filled[0], 0);
}

}  // namespace
