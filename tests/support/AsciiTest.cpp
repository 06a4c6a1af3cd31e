#include <gtest/gtest.h>

#include "support/Ascii.h"

using namespace torva;

// Only A-Z and a-z meet: letters beyond ASCII, and the characters just
// outside the two ranges, compare as they are.
TEST(Ascii, FoldsOnlyAsciiLetters)
{
    EXPECT_TRUE(ascii_iequal(u"nTSecurityDescriptor", u"NTSECURITYDESCRIPTOR"));
    EXPECT_TRUE(ascii_iequal(std::string_view("Range="), std::string_view("rANGE=")));
    EXPECT_FALSE(ascii_iequal(u"\u00c9", u"\u00e9"));
    EXPECT_FALSE(ascii_iequal(u"@[", u"`{"));
    EXPECT_FALSE(ascii_iequal(u"ab", u"abc"));
    EXPECT_EQ(ascii_lowered(u"CN=Gr\u00dcn,DC=X"), u"cn=gr\u00dcn,dc=x");
    EXPECT_EQ(ascii_uppered("example.com-1"), "EXAMPLE.COM-1");
}

TEST(Ascii, OrdersAsIfFoldedToLowerCaseWithAPrefixFirst)
{
    EXPECT_FALSE(ascii_iless(u"CN", u"cn"));
    EXPECT_FALSE(ascii_iless(u"cn", u"CN"));
    EXPECT_TRUE(ascii_iless(u"cn", u"CNx"));
    EXPECT_TRUE(ascii_iless(u"Abc", u"abd"));
    // '_' (0x5F) lies between 'Z' and 'a': folded, "_" comes before "a".
    EXPECT_TRUE(ascii_iless(u"_", u"A"));
}
