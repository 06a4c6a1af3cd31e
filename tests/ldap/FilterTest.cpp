/*
 * Checks how search filters are built from attribute maps, how values and GUIDs are escaped for
 * them, and how a search_request takes its base and filter.
 */
#include "ldap/Search.h"

#include <gtest/gtest.h>

using namespace LdapHelper;

TEST(LdapFilter, FromMap)
{
    EXPECT_EQ(make_filter({}), u"(objectClass=*)");
    EXPECT_EQ(make_filter({{u"cn", u"x"}}), u"(cn=x)");
    // Map order, not insertion order: the a-term first.
    EXPECT_EQ(make_filter({{u"b", u"2"}, {u"a", u"1"}}), u"(&(a=1)(b=2))");
    // The lone star is passed through unescaped and stays a presence test.
    EXPECT_EQ(make_filter({{u"a", u"1"}, {u"b", u"2"}, {u"c", u"*"}}), u"(&(a=1)(b=2)(c=*))");
}

TEST(LdapFilter, ValueEscaping)
{
    EXPECT_EQ(filter_value(u"a(b)*", true), u"a\\28b\\29\\2A");
    EXPECT_EQ(filter_value(u"a(b)*", false), u"a(b)*");
    EXPECT_EQ(filter_value(nullptr, true), u"");
    EXPECT_EQ(filter_value(nullptr, false), u"");
    EXPECT_EQ(filter_value(u"!&()*/<=>\\|~", true),
              u"\\21\\26\\28\\29\\2A\\2F\\3C\\3D\\3E\\5C\\7C\\7E");
    // Everything else, non-ASCII included, is copied.
    EXPECT_EQ(filter_value(u"Ab 9-_.,;:\"'#$%^?[]{}\u00e9\u4e2d", true), u"Ab 9-_.,;:\"'#$%^?[]{}\u00e9\u4e2d");
}

TEST(LdapFilter, EscapeGuidEscapesEveryByteInWireOrder)
{
    const torva::GUID guid{0x6F1C2A3B, 0x4D5E, 0x4F60, {0x81, 0x72, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0x00}};
    // The first three fields are written low byte first, so 0x6F1C2A3B becomes 3B 2A 1C 6F, while
    // the last eight bytes keep their order. Sixteen bytes at three characters give the 48 below.
    EXPECT_EQ(escape_guid(guid), u"\\3B\\2A\\1C\\6F\\5E\\4D\\60\\4F\\81\\72\\93\\A4\\B5\\C6\\D7\\00");
    EXPECT_EQ(escape_guid(torva::GUID{}).size(), 48u);
}

TEST(LdapFilter, RequestConstructors)
{
    // A null base is stored as an empty string.
    const search_request a(nullptr, 2, u"(cn=*)");
    EXPECT_EQ(a.base, u"");
    EXPECT_EQ(a.scope, 2u);
    EXPECT_EQ(a.filter, u"(cn=*)");
    const search_request b(u"DC=x", 1, filter_map{{u"cn", u"y"}});
    EXPECT_EQ(b.base, u"DC=x");
    EXPECT_EQ(b.filter, u"(cn=y)");
}
