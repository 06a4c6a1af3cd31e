#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "common/Environment.h"
#include "storage/DigestSet.h"

using bcp::CDigestSet;
using TDigest = CDigestSet::TDigest;

namespace {

// Digests as a hash gives them: bytes spread over the whole range.
TDigest Spread(std::uint32_t i)
{
    TDigest d{};
    std::uint64_t x = (std::uint64_t(i) + 1) * 0x9E3779B97F4A7C15ull;
    for (auto& b : d) {
        x ^= x >> 29;
        x *= 0xBF58476D1CE4E5B9ull;
        b = std::uint8_t(x >> 56);
    }
    return d;
}

// Digests that differ in their last bytes only: the filter's numbers of all
// of them start alike, and neighbours meet at the blocks' edges.
TDigest Close(std::uint32_t i)
{
    TDigest d{};
    for (int k = 0; k < 4; ++k) d[15 - k] = std::uint8_t(i >> (8 * k));
    return d;
}

// Every other digest of a series, then all of them, then all again: each
// is new the first time only, wherever the set holds it by then (in the
// file, in memory, among the latest).
void InsertTwice(CDigestSet& set, const std::function<TDigest(std::uint32_t)>& digest)
{
    constexpr std::uint32_t kCount = 3000;
    for (std::uint32_t i = 0; i < kCount; i += 2) ASSERT_TRUE(set.Insert(digest(i))) << i;
    for (std::uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(set.Insert(digest(i)), i % 2 == 1) << i;
    for (std::uint32_t i = 0; i < kCount; ++i) ASSERT_FALSE(set.Insert(digest(i))) << i;
    EXPECT_EQ(set.Size(), kCount);
}

} // namespace

TEST(DigestSet, TellsEveryDigestSeenBeforeFromEveryNewOneAcrossRunsInTheFile)
{
    const struct {
        const char* name;
        std::function<TDigest(std::uint32_t)> digest;
        std::size_t held;
    } cases[] = {
        {"spread", Spread, 100},
        {"close", Close, 100},
        // A run as long as the latest, and one that is not a whole number of blocks.
        {"short runs", Spread, 1},
        {"odd runs", Close, 333},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CDigestSet set(c.held);
        InsertTwice(set, c.digest);
        EXPECT_TRUE(set.Spilled());
    }
}

#ifndef _WIN32
TEST(DigestSet, WithoutATemporaryFileEveryDigestStaysInMemory)
{
    const testcommon::CEnvVar tmp("TMPDIR", "/nonexistent/quillory-digests");
    CDigestSet set(100);
    InsertTwice(set, Spread);
    EXPECT_FALSE(set.Spilled());
}
#endif
