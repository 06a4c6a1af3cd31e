// The hash the restore tells keys apart by before it compares them.

#include "storage/TextHash.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using bcp::TextHash;

// Folding takes ASCII letters alone; without it every code unit counts.
TEST(TextHash, FoldingMakesOnlyAsciiCaseAlike)
{
    EXPECT_EQ(TextHash(u"CN=Host1,DC=D", true), TextHash(u"cn=host1,dc=d", true));
    EXPECT_NE(TextHash(u"CN=Host1,DC=D"), TextHash(u"cn=host1,dc=d"));
    EXPECT_NE(TextHash(u"CN=\u00C4", true), TextHash(u"CN=\u00E4", true));
    EXPECT_EQ(TextHash(u"", true), TextHash(u""));
}

// Keys that differ in one place, as SIDs of one domain do, all hash apart.
TEST(TextHash, KeysThatDifferInOnePlaceHashApart)
{
    std::set<uint64_t> seen;
    for (int n = 0; n < 20000; ++n) seen.insert(TextHash(u"S-1-5-21-1-2-3-" + std::u16string(1, char16_t(u'0' + n % 10)) +
                                                    std::u16string(1, char16_t(0x4E00 + n / 10))));
    EXPECT_EQ(seen.size(), 20000u);
}
