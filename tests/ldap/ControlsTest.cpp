#include "ldap/Controls.h"

#include <gtest/gtest.h>

#include "ldap/Errors.h"
#include "ldap/posix/ControlArray.h"

using namespace LdapHelper;

namespace {

using bytes = std::vector<uint8_t>;


} // namespace

TEST(LdapControls, SdFlagsIsDerSequenceOfOneInteger)
{
    struct row {
        uint32_t flags;
        bytes der;
    };
    const row rows[] = {
        {7, {0x30, 0x03, 0x02, 0x01, 0x07}},
        {4, {0x30, 0x03, 0x02, 0x01, 0x04}},
        {0, {0x30, 0x03, 0x02, 0x01, 0x00}},
        // 0x80 needs a leading zero byte to stay positive.
        {0x80, {0x30, 0x04, 0x02, 0x02, 0x00, 0x80}},
        {0x0F, {0x30, 0x03, 0x02, 0x01, 0x0F}},
    };
    for (const row& r : rows) {
        const request_control c = make_sd_flags_control(r.flags);
        EXPECT_EQ(c.oid, "1.2.840.113556.1.4.801");
        EXPECT_TRUE(c.critical);
        EXPECT_EQ(c.value, r.der) << "flags " << r.flags;
    }
}

TEST(LdapControls, DirSyncRequest)
{
    const request_control empty = make_dirsync_control({});
    EXPECT_EQ(empty.oid, "1.2.840.113556.1.4.841");
    EXPECT_TRUE(empty.critical);
    // The outer length 0x0A is 3 + 5 + 2: integer 0, integer 0x100000 in three bytes, and an octet
    // string that is present even though the cookie is empty.
    EXPECT_EQ(empty.value, (bytes{0x30, 0x0A, 0x02, 0x01, 0x00, 0x02, 0x03, 0x10, 0x00, 0x00, 0x04, 0x00}));

    const request_control cookie = make_dirsync_control({0xDE, 0xAD, 0x00});
    EXPECT_EQ(cookie.value,
              (bytes{0x30, 0x0D, 0x02, 0x01, 0x00, 0x02, 0x03, 0x10, 0x00, 0x00, 0x04, 0x03, 0xDE, 0xAD, 0x00}));

    // A cookie longer than 127 bytes takes a long-form length.
    const bytes big(200, 0x5A);
    const request_control large = make_dirsync_control(big);
    // The two integers take 8 bytes, the cookie's tag and long-form length 3, the cookie 200. That
    // makes 211, or 0xD3, which is over 127 as well, so the outer length also needs the 0x81 byte.
    ASSERT_EQ(large.value.size(), 3u + 8u + 3u + 200u);
    EXPECT_EQ(bytes(large.value.begin(), large.value.begin() + 3), (bytes{0x30, 0x81, 0xD3}));
    EXPECT_EQ(bytes(large.value.begin() + 11, large.value.begin() + 14), (bytes{0x04, 0x81, 0xC8}));
}

TEST(LdapControls, PagedRequestAndValuelessControls)
{
    const request_control first = make_paged_control(500, {});
    EXPECT_EQ(first.oid, "1.2.840.113556.1.4.319");
    EXPECT_FALSE(first.critical);
    // 500 is 0x01F4 and takes two bytes, so the content is 4 bytes of integer and 2 of empty
    // cookie.
    EXPECT_EQ(first.value, (bytes{0x30, 0x06, 0x02, 0x02, 0x01, 0xF4, 0x04, 0x00}));
    EXPECT_EQ(make_paged_control(500, {1, 2}).value, (bytes{0x30, 0x08, 0x02, 0x02, 0x01, 0xF4, 0x04, 0x02, 1, 2}));

    const request_control scope = make_domain_scope_control();
    EXPECT_EQ(scope.oid, "1.2.840.113556.1.4.1339");
    EXPECT_FALSE(scope.critical);
    EXPECT_TRUE(scope.value.empty());
    const request_control tree = make_tree_delete_control();
    EXPECT_EQ(tree.oid, "1.2.840.113556.1.4.805");
    EXPECT_TRUE(tree.critical);
    EXPECT_TRUE(tree.value.empty());
}

TEST(LdapControls, DirSyncResponseDecoding)
{
    bytes value{0x30, 0x0B, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x04, 0x03, 0xAA, 0xBB, 0xCC};
    int32_t more = -1;
    bytes cookie;
    ASSERT_TRUE(decode_dirsync_response((value), more, cookie));
    EXPECT_EQ(more, 1);
    EXPECT_EQ(cookie, (bytes{0xAA, 0xBB, 0xCC}));

    bytes no_more{0x30, 0x08, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x04, 0x00};
    ASSERT_TRUE(decode_dirsync_response((no_more), more, cookie));
    EXPECT_EQ(more, 0);
    EXPECT_TRUE(cookie.empty());

    // Truncated, wrong element type, empty: none decodes.
    bytes truncated{0x30, 0x0B, 0x02, 0x01, 0x01, 0x02};
    bytes wrong{0x30, 0x06, 0x04, 0x01, 0x01, 0x04, 0x01, 0x00};
    bytes nothing;
    EXPECT_FALSE(decode_dirsync_response((truncated), more, cookie));
    EXPECT_FALSE(decode_dirsync_response((wrong), more, cookie));
    EXPECT_FALSE(decode_dirsync_response((nothing), more, cookie));
}

TEST(LdapControls, PagedResponseDecoding)
{
    bytes value{0x30, 0x07, 0x02, 0x02, 0x03, 0xE8, 0x04, 0x01, 0x09};
    int32_t estimate = 0;
    bytes cookie;
    ASSERT_TRUE(decode_paged_response((value), estimate, cookie));
    EXPECT_EQ(estimate, 1000);
    EXPECT_EQ(cookie, bytes{0x09});
}

TEST(LdapControls, ArrayLeavesOutEmptyControlsAndPointsAtValues)
{
    const request_control a = make_domain_scope_control();
    const request_control none;
    const request_control b = make_sd_flags_control(7);
    // The control a has no value either, but it has an oid and stays in the list. The
    // default-constructed one is dropped, and b moves up to index 1.
    control_array array({&a, &none, &b});
    LDAPControl** list = array.get();
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list[0], nullptr);
    ASSERT_NE(list[1], nullptr);
    EXPECT_EQ(list[2], nullptr);
    EXPECT_STREQ(list[0]->ldctl_oid, "1.2.840.113556.1.4.1339");
    EXPECT_EQ(list[0]->ldctl_value.bv_len, 0u);
    EXPECT_EQ(list[0]->ldctl_iscritical, 0);
    EXPECT_STREQ(list[1]->ldctl_oid, "1.2.840.113556.1.4.801");
    EXPECT_EQ(list[1]->ldctl_value.bv_len, 5u);
    EXPECT_EQ(list[1]->ldctl_iscritical, 1);

    control_array empty({&none});
    EXPECT_EQ(empty.get(), nullptr);
}
