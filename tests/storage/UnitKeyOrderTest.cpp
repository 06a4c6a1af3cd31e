#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "storage/UnitKeyOrder.h"

using bcp::CUnitKeyOrder;
using bcp::TKeyedUnit;

namespace {

using TRecord = std::tuple<std::u16string, uint32_t, uint32_t>;  // key, ordinal, entry

std::vector<TRecord> ReadAll(CUnitKeyOrder& order, size_t group)
{
    std::vector<TRecord> out;
    CUnitKeyOrder::CReader reader = order.Read(group);
    for (TKeyedUnit u; reader.Next(u);) out.emplace_back(u.key, u.ordinal, u.entry);
    return out;
}

// Keys of many forms: repeated ones, an empty one, code units past the
// surrogates (which std::u16string orders above them), one longer than a
// read buffer of a run.
std::vector<std::u16string> Keys(size_t group)
{
    std::vector<std::u16string> keys;
    for (size_t i = 0; i < 700; ++i) {
        std::u16string key = u"S-1-5-21-" + std::u16string(1, char16_t(u'0' + (i * 7 + group) % 10));
        for (size_t j = 0; j < i % 5; ++j) key += char16_t(u'a' + (i * 13 + j) % 26);
        keys.push_back(key);
    }
    keys.push_back(u"");
    keys.push_back(u"\xD83D\xDE00 surrogates");
    keys.push_back(u"\xFF21 past them");
    keys.push_back(std::u16string(9000, u'k'));
    keys.push_back(keys[3]);
    return keys;
}

} // namespace

// Whether held in memory or merged from runs in the temporary file, each
// group reads in key order, then in order of the walk, and reads again.
TEST(UnitKeyOrder, GroupsReadInKeyAndWalkOrderHeldOrSpilled)
{
    for (const size_t budget : {size_t{64}, size_t{4096}, CUnitKeyOrder::kDefaultBudget}) {
        SCOPED_TRACE(budget);
        CUnitKeyOrder order(budget);
        std::vector<std::vector<TRecord>> want;
        for (size_t g = 0; g < 3; ++g) {
            EXPECT_EQ(order.NewGroup(), g);
            want.emplace_back();
            const std::vector<std::u16string> keys = Keys(g);
            // Keys come out of order, their places in the walk's order
            // (every second one skipped, as a stream with no key is).
            for (size_t i = 0; i < keys.size(); ++i) {
                const uint32_t ordinal = uint32_t(2 * i);
                order.Add(ordinal, uint32_t(1000 * g + i), keys[i]);
                want[g].emplace_back(keys[i], ordinal, uint32_t(1000 * g + i));
            }
            std::sort(want[g].begin(), want[g].end());
        }
        EXPECT_EQ(order.Spilled(), budget < CUnitKeyOrder::kDefaultBudget);
        for (size_t g = 0; g < 3; ++g) {
            EXPECT_EQ(order.Count(g), want[g].size());
            EXPECT_EQ(ReadAll(order, g), want[g]) << "group " << g;
            EXPECT_EQ(ReadAll(order, g), want[g]) << "group " << g << ", read again";
        }
        EXPECT_TRUE(ReadAll(order, 3).empty());
        order.Clear();
        EXPECT_TRUE(ReadAll(order, 0).empty());
    }
}
