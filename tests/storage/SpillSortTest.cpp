// Records a restore sorts by key, held in memory or merged from runs of a
// temporary file.

#include "storage/SpillSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

using bcp::CSpillSort;

namespace {

using TRecord = std::tuple<std::u16string, uint32_t, std::u16string>; // key, payload, text

std::vector<TRecord> ReadAll(CSpillSort& sort)
{
    std::vector<TRecord> out;
    CSpillSort::CReader reader = sort.Read();
    for (CSpillSort::TRecord r; reader.Next(r);) {
        uint32_t payload = 0;
        EXPECT_EQ(r.payload.size(), sizeof payload);
        std::copy(r.payload.begin(), r.payload.end(), reinterpret_cast<uint8_t*>(&payload));
        out.emplace_back(r.key, payload, r.text);
    }
    return out;
}

} // namespace

// Keys of many forms, most of them repeated many times: they read in key
// order and, for equal keys, in the order they came, also when more runs
// than are merged at once went to the file; and read again alike.
TEST(SpillSort, RecordsReadInKeyOrderThenInTheOrderTheyCameHeldOrSpilled)
{
    std::vector<std::u16string> keys = {u"", u"\xD83D\xDE00 surrogates", u"\xFF21 past them",
                                        std::u16string(9000, u'k')};
    for (uint32_t i = 0; i < 40; ++i) keys.push_back(u"S-1-5-" + std::u16string(i % 7, char16_t(u'a' + i % 26)));
    for (const size_t budget : {size_t{64}, size_t{4096}, SIZE_MAX}) {
        SCOPED_TRACE(budget);
        CSpillSort sort(sizeof(uint32_t), budget);
        std::vector<TRecord> want;
        for (uint32_t n = 0; n < 3000; ++n) {
            const std::u16string& key = keys[(n * 389) % keys.size()];
            const std::u16string text = n % 3 ? u"" : u"CN=" + std::u16string(n % 11, u'x');
            sort.Add(key, text, &n);
            want.emplace_back(key, n, text);
        }
        std::stable_sort(want.begin(), want.end(),
                         [](const TRecord& a, const TRecord& b) { return std::get<0>(a) < std::get<0>(b); });
        EXPECT_EQ(sort.Spilled(), budget != SIZE_MAX);
        EXPECT_EQ(sort.Count(), want.size());
        EXPECT_EQ(ReadAll(sort), want);
        EXPECT_EQ(ReadAll(sort), want) << "read again";
    }
}
