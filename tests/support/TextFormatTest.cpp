#include <gtest/gtest.h>

#include "support/Format.h"
#include "support/Strings.h"
#include "support/Text.h"

using namespace torva;

TEST(Text, Utf16AndUtf8RoundTripIncludingSupplementaryCharacters)
{
    const std::u16string samples[] = {u"", u"abc", u"\u00e9\u0416\u4e2d", u"\U0001F600 x \U00010348", u"a\0b",
                                   u"ascii head \u00e9 then \U0001F600 more"};
    for (const auto& s : samples) EXPECT_EQ(from_utf8(to_utf8(s)), s);
    EXPECT_EQ(to_utf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(to_utf8(u"ab\u00e9"), "ab\xC3\xA9");
    EXPECT_EQ(from_utf8("ab\xC3\xA9z"), u"ab\u00e9z");
}

TEST(Text, InvalidSequencesBecomeReplacementCharacters)
{
    EXPECT_EQ(to_utf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(from_utf8("a\xC3"), u"a\uFFFD");           // truncated sequence
    // Neither byte can be part of a valid sequence here, so each becomes its own replacement
    // character. The three bytes of the surrogate below likewise give three.
    EXPECT_EQ(from_utf8("\xC0\xAF"), u"\uFFFD\uFFFD");    // overlong form
    EXPECT_EQ(from_utf8("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
}

TEST(Text, Utf16LeBytesGiveCodeUnitsLowByteFirstAndDropAnOddLastByte)
{
    const uint8_t bytes[] = {'A', 0, 0x16, 0x04, 0x3D, 0xD8, 0x00, 0xDE, 0x7F};
    EXPECT_EQ(from_utf16le(bytes), u"A\u0416\U0001F600");
    EXPECT_EQ(from_utf16le(std::span(bytes, 1)), u"");
    EXPECT_EQ(from_utf16le({}), u"");
}

TEST(Format, WindowsPrintfSemantics)
{
    EXPECT_EQ(wformat(u"%s|%d|%u", std::u16string(u"w\u00e9"), -5, 7u), u"w\u00e9|-5|7");
    // In a wide format %S takes a narrow string, the reverse of %s, while %ls is wide in either.
    EXPECT_EQ(wformat(u"%S and %ls", std::string("narrow"), u"wide"), u"narrow and wide");
    // The precision sets the least number of digits, so %0.8X pads 1234 to 00001234.
    EXPECT_EQ(wformat(u"%0.8X %0.2X %08X", 0x1234u, 0x5Au, 0x80004005u), u"00001234 5A 80004005");
    EXPECT_EQ(wformat(u"100%% %s", u"done"), u"100% done");
    EXPECT_EQ(nformat("%s: %d", "n", 3), "n: 3");
    // A mismatched format never throws: it comes back as written.
    EXPECT_EQ(wformat(u"%d", u"text"), u"%d");
}

TEST(Strings, DivideStringKeepsEmptyPiecesAndGivesNoneForEmptyText)
{
    struct Case { std::u16string text; std::vector<std::u16string> parts; };
    const Case cases[] = {
        {u"", {}},
        {u"host", {u"host"}},
        {u"host:389", {u"host", u"389"}},
        {u"host:389:x", {u"host", u"389", u"x"}},
        {u"a::b:", {u"a", u"", u"b", u""}},
    };
    for (const auto& c : cases) {
        // The old entry shows that the function replaces the vector's contents, also when the text
        // is empty and no piece is added.
        std::vector<std::u16string> parts{u"stale"};
        divide_string(c.text, parts, u":");
        EXPECT_EQ(parts, c.parts) << torva::to_utf8(c.text);
    }
}

TEST(Strings, NumberConversionsReadLikeTheCRuntime)
{
    struct Case { std::u16string text; int i; uint32_t u; };
    // Parsing skips leading blanks, takes a sign and stops at the first non-digit. Values out of
    // range are clamped, so 99999999999 gives 2147483647 as int. An unsigned read of -5 wraps to
    // FFFFFFFB, while -99999999999 is out of range and gives FFFFFFFF.
    const Case cases[] = {
        {u"42", 42, 42},          {u"  +0042", 42, 42},       {u"12ab", 12, 12},
        {u"abc", 0, 0},           {u"", 0, 0},                {u"-5", -5, 0xFFFFFFFBu},
        {u"99999999999", 2147483647, 0xFFFFFFFFu},            {u"-99999999999", -2147483647 - 1, 0xFFFFFFFFu},
        {u"4294967295", 2147483647, 4294967295u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wtoi(c.text), c.i) << to_utf8(c.text);
        EXPECT_EQ(wcstoul10(c.text), c.u) << to_utf8(c.text);
    }
    // The smallest int has no positive counterpart, so a conversion that merely negated its
    // argument would overflow.
    EXPECT_EQ(itow(-2147483647 - 1), u"-2147483648");
    EXPECT_EQ(itow(255, 16), u"ff");
    EXPECT_EQ(itoa(0), "0");
}
