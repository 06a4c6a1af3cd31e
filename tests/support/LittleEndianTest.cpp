#include <gtest/gtest.h>

#include <limits>

#include "support/LittleEndian.h"

using namespace torva;

TEST(LittleEndian, ReadsLowByteFirstAndRefusesEveryReadPastTheEnd)
{
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05};
    const CLittleEndianReader r(bytes);
    EXPECT_EQ(r.u8(4), 0x05);
    EXPECT_EQ(r.u16(3), 0x0504);
    EXPECT_EQ(r.u32(1), 0x05040302u);
    EXPECT_EQ(r.bytes(2, 3).size(), 3u);
    EXPECT_EQ(r.bytes(5, 0).size(), 0u);

    const size_t huge = std::numeric_limits<size_t>::max();
    struct Case {
        size_t offset, n;
        bool fits;
    } cases[] = {{0, 5, true}, {5, 0, true}, {4, 2, false}, {6, 0, false}, {huge, 2, false}, {2, huge, false}};
    for (const Case& c : cases) EXPECT_EQ(r.fits(c.offset, c.n), c.fits) << c.offset << "+" << c.n;
    EXPECT_THROW(r.u8(5), std::out_of_range);
    EXPECT_THROW(r.u16(4), std::out_of_range);
    EXPECT_THROW(r.u32(2), std::out_of_range);
    EXPECT_THROW(r.u32(huge - 1), std::out_of_range);
    EXPECT_THROW(r.bytes(3, huge), std::out_of_range);
}

TEST(LittleEndian, WritesWhatTheReaderReadsAndRefusesWritesPastTheEnd)
{
    std::vector<uint8_t> out(6, 0);
    put_le16(out, 0, 0xBEEF);
    put_le32(out, 2, 0x12345678);
    append_le32(out, 0xA0B0C0D0);
    EXPECT_EQ(out, (std::vector<uint8_t>{0xEF, 0xBE, 0x78, 0x56, 0x34, 0x12, 0xD0, 0xC0, 0xB0, 0xA0}));
    const CLittleEndianReader r(out);
    EXPECT_EQ(r.u16(0), 0xBEEF);
    EXPECT_EQ(r.u32(6), 0xA0B0C0D0u);
    EXPECT_THROW(put_le32(out, 7, 1), std::out_of_range);
    EXPECT_THROW(put_le16(out, std::numeric_limits<size_t>::max(), 1), std::out_of_range);
}
