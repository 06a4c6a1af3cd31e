// The bounds-checked reader under the parsers: every read that would pass
// the buffer's end, also by an offset that overflows, fails instead of
// reading, and leaves the reader failed.
#include "cfb/internal/ByteReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using cfb::internal::ByteReader;

namespace {
// The value at each offset is the offset plus one, so a read at the wrong place or in the wrong
// byte order shows in the result.
const std::uint8_t kBytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
} // namespace

TEST(ByteReader, ReadsLittleEndianFieldsInsideTheBuffer)
{
    ByteReader r(kBytes, sizeof kBytes);
    EXPECT_EQ(r.U8(9), 0x0A);
    // The low byte comes first: 0x01 at offset 0 and 0x02 at offset 1 give 0x0201.
    EXPECT_EQ(r.U16(0), 0x0201);
    // This read and the next end exactly at the buffer's end (6 + 4 and 2 + 8 are both 10), the
    // last offsets that may still succeed.
    EXPECT_EQ(r.U32(6), 0x0A090807u);
    EXPECT_EQ(r.U64(2), 0x0A09080706050403ull);
    // Offsets in the part count from its own start, so its offset 0 is offset 4 of the buffer, the
    // byte 0x05.
    ByteReader sub = r.Sub(4, 4);
    EXPECT_EQ(sub.Size(), 4u);
    EXPECT_EQ(sub.U32(0), 0x08070605u);
    EXPECT_TRUE(sub.Ok());
    EXPECT_TRUE(r.Ok());
}

TEST(ByteReader, ReadsPastTheEndFailAndGiveZeros)
{
    const struct {
        const char* what;
        std::uint64_t (*read)(ByteReader&);
    } cases[] = {
        {"a byte at the end", [](ByteReader& r) -> std::uint64_t { return r.U8(10); }},
        {"two bytes across the end", [](ByteReader& r) -> std::uint64_t { return r.U16(9); }},
        {"four bytes across the end", [](ByteReader& r) -> std::uint64_t { return r.U32(7); }},
        {"eight bytes across the end", [](ByteReader& r) -> std::uint64_t { return r.U64(3); }},
        {"an offset that overflows when the size is added", [](ByteReader& r) -> std::uint64_t { return r.U32(kMax - 1); }},
        {"the largest offset", [](ByteReader& r) -> std::uint64_t { return r.U8(kMax); }},
        {"bytes past the end", [](ByteReader& r) -> std::uint64_t {
             // The nines prove that a failed Bytes clears the output: 8 + 4 passes 10, and the OR
             // is 0 only if all four bytes became zero.
             std::uint8_t out[4] = {9, 9, 9, 9};
             r.Bytes(8, out, sizeof out);
             return out[0] | out[1] | out[2] | out[3];
         }},
        {"a part past the end", [](ByteReader& r) -> std::uint64_t {
             // 2 + kMax wraps round to 1, so a check on the plain sum would accept it.
             ByteReader sub = r.Sub(2, kMax);
             return sub.Ok() ? 1 : sub.Size() + sub.U8(0);
         }},
    };
    for (const auto& c : cases) {
        // A failure sticks to its reader, so each case needs a fresh one.
        ByteReader r(kBytes, sizeof kBytes);
        EXPECT_EQ(c.read(r), 0u) << c.what;
        EXPECT_FALSE(r.Ok()) << c.what;
        // Reads inside the buffer still work; the failure stays.
        EXPECT_EQ(r.U8(0), 0x01) << c.what;
        EXPECT_FALSE(r.Ok()) << c.what;
    }
    // A null buffer counts as empty whatever length is claimed.
    ByteReader empty(nullptr, 100);
    EXPECT_EQ(empty.Size(), 0u);
    EXPECT_EQ(empty.U8(0), 0);
    EXPECT_FALSE(empty.Ok());
}
