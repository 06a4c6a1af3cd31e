// The compact text store and hash index a restore keeps its keys and DNs in.

#include "storage/TextStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using bcp::CTextStore;

// Texts of every kind, many enough to fill several chunks, one longer than a
// chunk, read back, compared and ordered as the strings themselves.
TEST(TextStore, TextsReadBackCompareAndOrderAsTheStringsThemselves)
{
    std::vector<std::u16string> texts = {u"", u"CN=Zähler,DC=D", std::u16string(70000, u'x'),
                                         std::u16string(70000, u'ä'), u"abc", u"ABC", u"ab"};
    for (int n = 0; n < 20000; ++n) texts.push_back(u"S-1-5-21-" + std::u16string(n % 7, u'9') + char16_t(u'a' + n % 26));
    CTextStore store;
    std::vector<CTextStore::TRef> refs;
    for (const auto& text : texts) refs.push_back(store.Add(text));
    for (size_t i = 0; i < texts.size(); ++i) {
        ASSERT_EQ(store.Get(refs[i]), texts[i]) << i;
        ASSERT_TRUE(store.Equals(refs[i], texts[i])) << i;
    }
    for (size_t i = 0; i < 200; ++i)
        for (size_t j = 0; j < 200; ++j) {
            const int expected = texts[i] < texts[j] ? -1 : texts[i] == texts[j] ? 0 : 1;
            ASSERT_EQ(store.Compare(refs[i], refs[j]), expected) << i << " " << j;
            ASSERT_EQ(store.Compare(refs[i], texts[j]), expected) << i << " " << j;
        }
    EXPECT_FALSE(store.Equals(refs[4], u"ABC"));
    EXPECT_TRUE(store.Equals(refs[4], u"ABC", true));
    EXPECT_FALSE(store.Equals(refs[1], u"cn=zÄhler,dc=d", true)) << "only ASCII letters fold";
    EXPECT_TRUE(store.Equals(refs[1], u"cn=zähler,dc=d", true));
}

TEST(HashIndex, EveryItemIsFoundUnderItsHashAlsoWhenHashesCollide)
{
    bcp::THashes hashes;
    bcp::CHashIndex index;
    for (uint32_t n = 0; n < 3000; ++n) {
        // Every third item shares its hash with the one before.
        hashes.push_back(n % 3 == 2 ? hashes[n - 1] : bcp::TextHash(std::u16string(1, char16_t(n + 1))));
        index.Insert(n, hashes[n], hashes);
    }
    for (uint32_t n = 0; n < 3000; ++n) {
        std::vector<uint32_t> found;
        index.Find(hashes[n], hashes, [&](uint32_t number) { found.push_back(number); });
        std::sort(found.begin(), found.end());
        const std::vector<uint32_t> expected =
            n % 3 == 0 ? std::vector<uint32_t>{n} : n % 3 == 1 ? std::vector<uint32_t>{n, n + 1} : std::vector<uint32_t>{n - 1, n};
        ASSERT_EQ(found, expected) << n;
    }
    bool any = false;
    index.Find(bcp::TextHash(u"not filed"), hashes, [&](uint32_t) { any = true; });
    EXPECT_FALSE(any);
}
