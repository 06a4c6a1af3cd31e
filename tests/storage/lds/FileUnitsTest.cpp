// The file's units as a restore keeps them from the test: records in the
// order they came, in memory and past a small buffer in a temporary file.

#include "storage/FileUnits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

const bcp::TAttributes kAttributes = {
    {u"a", {bcp::EType::String, true}},
    {u"b", {bcp::EType::Blob, false}},
};
const bcp::TSchema kSchema = {{u"computer", bcp::TUnitInfo{u"CN=", u"CN=Computers,", kAttributes}},
                              {u"policy", bcp::TUnitInfo{u"CN=", u"CN=Policies,", kAttributes}}};

bcp::CUnit Unit(const std::u16string& type, int n)
{
    bcp::CUnit unit(type);
    // Every third unit has no key; keys and streams of every length, some
    // longer than the read buffer.
    if (n % 3 != 0) {
        const std::u16string key = n % 101 == 1 ? std::u16string(40000, u'k') : u"k" + std::u16string(n % 17, u'ä');
        unit.m_attributes[u"a"] = bcp::attr_value(std::vector<std::u16string>{key + char16_t(u'0' + n % 10)});
    }
    if (n % 2 == 0) unit.m_attributes[u"b"] = bcp::attr_value(std::vector<uint8_t>(static_cast<size_t>(n % 50), 7));
    return unit;
}

std::u16string Stream(int n) { return u"s" + std::u16string(static_cast<size_t>(n % 9), u'x') + char16_t(u'0' + n % 10); }

} // namespace

// Spilled or not, each unit reads back as it was added, in its order, any
// number of times and through iterators that take turns; its key and digest
// are those a single unit added alone gets.
TEST(FileUnits, UnitsReadBackInTheirOrderFromMemoryAndFromTheTemporaryFile)
{
    constexpr int kUnits = 3000;
    for (const size_t buffer : {SIZE_MAX, size_t(1000), size_t(1)}) {
        bcp::CFileUnits units(buffer);
        for (int n = 0; n < kUnits; ++n) {
            const std::u16string type = n < 2000 ? u"computer" : u"policy";
            units.Add(kSchema, type, Stream(n), Unit(type, n));
        }
        EXPECT_EQ(units.Spilled(), buffer != SIZE_MAX) << buffer;
        ASSERT_EQ(units.Units().size(), static_cast<size_t>(kUnits));
        ASSERT_EQ(units.Types(), (std::vector<std::u16string>{u"computer", u"policy"}));
        for (int pass = 0; pass < 2; ++pass) {
            auto first = units.Units().begin();
            auto second = units.Units().begin();
            int n = 0;
            for (; first != units.Units().end(); ++first, ++second, ++n) {
                const std::u16string type = n < 2000 ? u"computer" : u"policy";
                bcp::CFileUnits alone;
                alone.Add(kSchema, type, Stream(n), Unit(type, n));
                const bcp::CFileUnits::TUnit expected = alone.Units().front();
                ASSERT_EQ(units.Types()[first->type], type) << n;
                ASSERT_EQ(units.Stream(*first), Stream(n)) << n;
                ASSERT_EQ(units.Key(*first), alone.Key(expected)) << n;
                ASSERT_EQ(first->keyed, n % 3 != 0) << n;
                ASSERT_EQ(first->held, expected.held) << n;
                ASSERT_EQ(first->digest, expected.digest) << n;
                ASSERT_EQ(second->digest, first->digest) << n;
                ASSERT_EQ(units.Key(*second), units.Key(*first)) << n;
            }
            EXPECT_EQ(n, kUnits);
        }
    }
}
