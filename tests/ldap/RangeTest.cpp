// Reading the range option of an attribute description.

#include <gtest/gtest.h>

#include "ldap/Range.h"

using namespace LdapHelper;

TEST(RangeOption, DescriptionsOfRangedAndPlainAttributes)
{
    // For rows with last set, high is a filler that is not compared, because a star gives no upper
    // bound. A range may hold a single value (0-0), but low must not exceed high, and a second
    // range option makes the description unusable.
    const struct {
        const char* description;
        bool ranged;
        const char* name;
        uint32_t low;
        uint32_t high;
        bool last;
    } cases[] = {
        {"member;range=0-1499", true, "member", 0, 1499, false},
        {"member;range=1500-*", true, "member", 1500, 0, true},
        {"member;Range=0-0", true, "member", 0, 0, false},
        {"userCertificate;binary;range=0-4", true, "userCertificate;binary", 0, 4, false},
        {"member", false, "", 0, 0, false},
        {"member;binary", false, "", 0, 0, false},
        {"member;range=", false, "", 0, 0, false},
        {"member;range=5", false, "", 0, 0, false},
        {"member;range=9-3", false, "", 0, 0, false},
        {"member;range=a-*", false, "", 0, 0, false},
        {"member;range=-1-*", false, "", 0, 0, false},
        {"member;range=1-2;range=3-*", false, "", 0, 0, false},
        {";range=0-*", false, "", 0, 0, false},
        {"rangeLimit", false, "", 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const auto range = parse_range(c.description);
        ASSERT_EQ(range.has_value(), c.ranged);
        // Descriptions without a usable range give an empty optional, so there are no fields to
        // compare.
        if (!range) continue;
        EXPECT_EQ(range->name, c.name);
        EXPECT_EQ(range->low, c.low);
        EXPECT_EQ(range->last, c.last);
        if (!c.last) {
            EXPECT_EQ(range->high, c.high);
        }
    }
    // Bounds are inclusive: after a part 0-1499 the next request starts at 1500 and leaves the end
    // open.
    EXPECT_EQ(range_request("member", 1500), "member;range=1500-*");
}
