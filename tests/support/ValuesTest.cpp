#include <gtest/gtest.h>

#include "support/Base64.h"
#include "support/Guard.h"
#include "support/Guid.h"
#include "support/Sid.h"
#include "support/Text.h"
#include "support/Value.h"

using namespace torva;

TEST(Guid, TextFormRoundTripsAndParsesEitherCaseWithOrWithoutBraces)
{
    // The default constructor generates a new GUID, so this round trip runs on another value each
    // time.
    const CGuid g;
    const std::u16string text = g.toString();
    // 32 hex digits, four hyphens and two braces.
    ASSERT_EQ(text.size(), 38u);
    EXPECT_EQ(text.front(), u'{');
    EXPECT_EQ(CGuid(text).GetGuid(), g.GetGuid());

    const GUID expected = CGuid(u"{6B29FC40-CA47-1067-B31D-00DD010662DA}").GetGuid();
    EXPECT_EQ(expected.Data1, 0x6B29FC40u);
    EXPECT_EQ(expected.Data2, 0xCA47);
    EXPECT_EQ(expected.Data4[7], 0xDA);
    EXPECT_EQ(CGuid(u"6b29fc40-ca47-1067-b31d-00dd010662da").GetGuid(), expected);
    EXPECT_EQ(CGuid(expected).toString(), u"{6B29FC40-CA47-1067-B31D-00DD010662DA}");
    // wire order: the first three fields little-endian
    const auto b = expected.bytes();
    // Data1 6B29FC40 is laid out as 40 FC 29 6B, and Data2 CA47 follows from byte 4 as 47 CA.
    EXPECT_EQ(b[0], 0x40);
    EXPECT_EQ(b[3], 0x6B);
    EXPECT_EQ(b[4], 0x47);
    EXPECT_EQ(GUID::from_bytes(b.data()), expected);
}

TEST(Guid, NewGuidsAreDistinctVersion4)
{
    const CGuid a, b;
    EXPECT_NE(a.GetGuid(), b.GetGuid());
    // The top four bits of Data3 hold the version.
    EXPECT_EQ(a.GetGuid().Data3 >> 12, 4);
}

TEST(Guid, MalformedTextIsRefused)
{
    // In turn: empty text, an opening brace without its partner, missing hyphens, and a G, which
    // is no hex digit.
    for (const char16_t* bad : {u"", u"{6B29FC40-CA47-1067-B31D-00DD010662DA", u"6B29FC40CA471067B31D00DD010662DA",
                                u"6B29FC40-CA47-1067-B31D-00DD010662DG"})
        EXPECT_THROW(CGuid{std::u16string(bad)}, CArgumentException) << to_utf8(bad);
}

TEST(Sid, StringFormRoundTrips)
{
    // The table includes a SID without sub-authorities. An identifier authority too large for 32
    // bits is written in hex, up to the 48 bits the field holds.
    const char16_t* texts[] = {u"S-1-5-21-1004336348-1177238915-682003330-512", u"S-1-1-0", u"S-1-5",
                               u"S-1-0x123456789ABC-7"};
    for (const char16_t* text : texts) {
        std::vector<uint8_t> bytes;
        // Starts at a value that means nothing, so the check proves that success sets it to 0.
        uint32_t error = 99;
        ASSERT_TRUE(ConvertStringSidToSid(text, bytes, error)) << to_utf8(text);
        EXPECT_EQ(error, 0u);
        EXPECT_TRUE(IsValidSid(bytes.data(), bytes.size()));
        EXPECT_EQ(CSid(bytes.data(), bytes.size()).toString(), text);
    }
}

TEST(Sid, InvalidTextAndBytesAreRefused)
{
    // 4294967296 is one more than a 32-bit sub-authority can hold, and the last text has more than
    // the fifteen sub-authorities a SID allows.
    for (const char16_t* bad : {u"", u"S-2-5", u"S-1", u"X-1-5", u"S-1-5-", u"S-1-5-4294967296",
                                u"S-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1"}) {
        std::vector<uint8_t> bytes;
        uint32_t error = 0;
        EXPECT_FALSE(ConvertStringSidToSid(bad, bytes, error)) << to_utf8(bad);
        EXPECT_EQ(error, ERROR_INVALID_SID);
    }
    // The second byte announces two sub-authorities, which takes 8 + 2 * 4 = 16 bytes, but there
    // are just 12.
    const uint8_t truncated[] = {1, 2, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0};
    EXPECT_FALSE(IsValidSid(truncated, sizeof truncated));
    EXPECT_TRUE(CSid(truncated, sizeof truncated).toString().empty());
}

TEST(Base64, RoundTripsEveryLengthAndRefusesMalformedText)
{
    std::vector<uint8_t> data;
    for (int n = 0; n < 70; ++n) {
        EXPECT_EQ(base64::Decode(base64::Encode(data.data(), data.size())), data) << n;
        data.push_back(static_cast<uint8_t>(n * 37));
    }
    const uint8_t m[] = {'M', 'a', 'n'};
    EXPECT_EQ(base64::Encode(m, 1), "TQ==");
    EXPECT_EQ(base64::Encode(m, 3), "TWFu");
    for (const char* bad : {"TQ=", "T===", "TQ==TQ==", "TW-u", "TW\nF", "TQ=\n=x", " = ", "TW\xC3u", "TWF\xFF"})
        EXPECT_THROW(base64::Decode(bad), CArgumentException) << bad;
}

TEST(Base64, WhiteSpaceAndLineBreaksOtherWritersPutInArePassedOver)
{
    const std::vector<uint8_t> man = {'M', 'a', 'n', 'M', 'a'};
    for (const char* text : {"TWFuTWE=", "TWFu\nTWE=", "TWFu\r\nTWE=\r\n", " TW Fu\tTW E= ", "TWFuTWE=\n", "\nT\nW\nF\nu\nT\nW\nE\n=\n",
                             "TWFuTW\fE\v="})
        EXPECT_EQ(base64::Decode(text), man) << text;
    // White space alone decodes to no bytes and is not an error.
    EXPECT_EQ(base64::Decode(" \r\n "), std::vector<uint8_t>{});
    // What we write has no white space: 76-column lines are a reader's concern only.
    std::vector<uint8_t> long_data(200, 0xAB);
    // 200 bytes give 268 characters, well past the 76 at which other writers break the line.
    EXPECT_EQ(base64::Encode(long_data.data(), long_data.size()).find_first_of(" \r\n"), std::string::npos);
}

TEST(Time, Iso8601RoundTripsToTheMillisecond)
{
    const _time_t now = _time_t::time();
    const std::u16string text = SystemTime2Iso8601Time(now.systemtime());
    // The form is fixed: date, T, time, three fraction digits and Z make 24 characters.
    EXPECT_EQ(text.size(), 24u);
    EXPECT_EQ(_time_t::mktime(Iso8601Time2SystemTime(text), true), now);

    SystemTime st = Iso8601Time2SystemTime(u"2024-02-29T23:59:58.007Z");
    EXPECT_EQ(st.wYear, 2024);
    EXPECT_EQ(st.wDay, 29);
    EXPECT_EQ(st.wMilliseconds, 7);
    // The text does not hold the weekday, so it is worked out from the date, counting from Sunday
    // as 0.
    EXPECT_EQ(st.wDayOfWeek, 4);  // a Thursday
    // an offset is normalised to UTC
    EXPECT_EQ(SystemTime2Iso8601Time(Iso8601Time2SystemTime(u"2024-03-01T01:30:00+02:00")),
              u"2024-02-29T23:30:00.000Z");
}

// The forms other writers give, each read as the same instant in UTC.
TEST(Time, Iso8601FormsOfOtherWritersAreRead)
{
    // Fraction digits are read by place, so .1 is 100 ms, and those past the third are cut off:
    // .9999 gives .999, where rounding would carry into the next second. An offset is subtracted
    // to reach UTC: 14:03:55.25 at +0130 becomes 12:33:55.250.
    const struct {
        const char16_t* text;
        const char16_t* utc;
    } cases[] = {
        {u"2024-12-18T14:03:55Z", u"2024-12-18T14:03:55.000Z"},
        {u"2024-12-18T14:03:55", u"2024-12-18T14:03:55.000Z"},           // no zone: UTC
        {u"20241218T140355Z", u"2024-12-18T14:03:55.000Z"},              // basic form
        {u"20241218T140355", u"2024-12-18T14:03:55.000Z"},
        {u"20241218T140355.25+0130", u"2024-12-18T12:33:55.250Z"},
        {u"2024-12-18 14:03:55Z", u"2024-12-18T14:03:55.000Z"},          // a space for T
        {u"2024-12-18T14:03:55,5Z", u"2024-12-18T14:03:55.500Z"},        // a decimal comma
        {u"2024-12-18T14:03:55.1234567Z", u"2024-12-18T14:03:55.123Z"},  // fraction digits past the millisecond
        {u"2024-12-18T14:03:55.9999Z", u"2024-12-18T14:03:55.999Z"},
        {u"2024-12-18T14:03:55.1Z", u"2024-12-18T14:03:55.100Z"},
        {u"2024-12-18T14:03:55-05:00", u"2024-12-18T19:03:55.000Z"},
        {u"2024-12-18T14:03:55-0500", u"2024-12-18T19:03:55.000Z"},
        {u"2024-12-18T14:03:55+02", u"2024-12-18T12:03:55.000Z"},
        {u"2024-12-18 00:30:00.000+01:00", u"2024-12-17T23:30:00.000Z"}, // the offset crosses the day
        {u"2024-12-18t14:03:55z", u"2024-12-18T14:03:55.000Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemTime2Iso8601Time(Iso8601Time2SystemTime(c.text)), c.utc) << to_utf8(c.text);
}

TEST(Time, TextInAnyOtherFormIsRefused)
{
    // The list covers a leap day in a common year, hour 24, a fraction mark without digits,
    // missing parts, offsets out of range and stray blanks. Basic and extended forms may not be
    // mixed within the date or within the time.
    for (const char16_t* bad :
         {u"", u"ReadBackupInfo failed!", u"2023-02-29T00:00:00Z", u"2024-01-01T24:00:00Z", u"2024-01-01T00:00:00.Z",
          u"2024-01-01T00:00:00,Z", u"2024-01-01", u"2024-01-01T00:00Z", u"2024-0101T00:00:00Z",
          u"2024-01-01T0000:00Z", u"2024-01-01X00:00:00Z", u"2024-01-01T00:00:00+1", u"2024-01-01T00:00:00+01:",
          u"2024-01-01T00:00:00+24:00", u"2024-01-01T00:00:00+01:60", u"2024-01-01T00:00:00Z ", u"2024-01-01  00:00:00"})
        EXPECT_THROW(Iso8601Time2SystemTime(bad), CArgumentException) << to_utf8(bad);
}

TEST(Value, VariantReadsAsTextAndNumber)
{
    EXPECT_EQ(_value_t(17).as_wstring(), u"17");
    // Text is read as a number the lenient way: leading blanks are skipped and reading stops at
    // the x.
    EXPECT_EQ(_value_t(u"  42x").as_ulong(), 42u);
    EXPECT_EQ(_value_t("text").as_wstring(), u"text");
    // 4294967296 is one past the 32-bit range and is clamped to the largest value; wrapping would
    // give 0.
    EXPECT_EQ(_value_t(std::u16string(u"4294967296")).as_ulong(), 0xFFFFFFFFu);
}
