/*
 * Exercises the attribute store of LdapObject without a server, and the hex dump layout. An object
 * keeps values read from the server apart from pending ones set by the caller, and a lookup
 * prefers the pending value. Read names match without regard to case, pending names exactly.
 * Whether the object is modified or new follows from what is pending. Commit is called here
 * without a connection, so what shows is its effect on the pending values.
 */
#include "ldap/LdapObject.h"

#include <gtest/gtest.h>

#include "TraceCapture.h"
#include "support/Text.h"

using namespace LdapHelper;

namespace {

// An object without a connection: commit never reaches a server.
LdapObject offline(std::u16string dn = u"CN=x,DC=Tarnwick") { return LdapObject(nullptr, nullptr, std::move(dn)); }

} // namespace

TEST(LdapObject, PendingValueWinsOverReadValue)
{
    LdapObject o = offline();
    o.store_read_value(u"cn", attr_value(u"read"));
    EXPECT_EQ(o.get_values(u"cn").as_string(), u"read");
    EXPECT_FALSE(o.is_modified());
    o.set_values(u"cn", attr_value(u"pending"));
    EXPECT_EQ(o.get_values(u"cn").as_string(), u"pending");
    EXPECT_TRUE(o.is_modified());
    EXPECT_FALSE(o.is_new());
    EXPECT_EQ(o.get_values(u"missing").blocks(), 0u);
    EXPECT_TRUE(o.get_values(u"missing").data().empty());
    // A null name is answered like an unknown one, with a value of no blocks.
    EXPECT_EQ(o.get_values(nullptr).blocks(), 0u);
    EXPECT_EQ(o.get_dn(), u"CN=x,DC=Tarnwick");
}

TEST(LdapObject, ReadNamesMatchWithoutRegardToCase)
{
    LdapObject o = offline();
    // The server spells the name as its schema does.
    o.store_read_value(u"velmoraTWProductLicense", attr_value(u"L1"));
    EXPECT_EQ(o.get_values(u"velmoraTwProductLicense").as_string(), u"L1");
    EXPECT_FALSE(o.is_absent(u"VELMORATWPRODUCTLICENSE"));
    // One letter differs here, not just its case, so this is another attribute.
    EXPECT_TRUE(o.is_absent(u"velmoraTwProductLicence"));
    // A later read in another spelling replaces the first: one attribute.
    o.store_read_value(u"velmoratwproductlicense", attr_value(u"L2"));
    EXPECT_EQ(o.get_values(u"velmoraTWProductLicense").as_string(), u"L2");
}

TEST(LdapObject, TakenValuesLeaveTheObjectAndAdoptedOnesReplaceOtherSpellings)
{
    LdapObject o = offline();
    o.adopt_read_value(u"velmoraTWProductLicense", attr_value(u"L1"));
    o.adopt_read_value(u"VELMORATWPRODUCTLICENSE", attr_value(u"L2"));  // the same attribute
    o.adopt_read_value(u"cn", attr_value(u"read"));
    o.set_values(u"cn", attr_value(u"pending"));
    // The second adopted value replaced the first although its name was in capitals, so a single
    // take finds L2 and leaves nothing behind.
    EXPECT_EQ(o.take_values(u"velmoraTwProductLicense").as_string(), u"L2");
    EXPECT_EQ(o.take_values(u"velmoraTwProductLicense").blocks(), 0u);  // taken once
    EXPECT_TRUE(o.is_absent(u"velmoraTWProductLicense"));
    // A pending value is what the object will write: it is given, not taken.
    EXPECT_EQ(o.take_values(u"cn").as_string(), u"pending");
    EXPECT_EQ(o.get_values(u"cn").as_string(), u"pending");
    EXPECT_EQ(o.take_values(u"missing").blocks(), 0u);
    EXPECT_EQ(o.take_values(nullptr).blocks(), 0u);
}

TEST(LdapObject, PendingNamesKeepTheCallersSpelling)
{
    LdapObject o = offline();
    o.set_values(u"Description", attr_value(u"d"));
    // Pending names are compared exactly, unlike read ones: the lower-case spelling does not find
    // the value.
    EXPECT_TRUE(o.is_absent(u"description"));
    EXPECT_FALSE(o.is_absent(u"Description"));
    EXPECT_TRUE(o.is_absent(nullptr));
    o.set_values(nullptr, attr_value(u"ignored"));
    EXPECT_TRUE(o.is_modified());
}

TEST(LdapObject, NewWhileObjectClassIsPending)
{
    LdapObject o = offline();
    EXPECT_FALSE(o.is_new());
    o.set_values(u"objectClass", attr_value(u"organizationalUnit"));
    // A pending objectClass is what makes the object count as new; the objectClass read from a
    // server in a later test is stored by another route.
    EXPECT_TRUE(o.is_new());
    o.remove_attribute(u"description");
    EXPECT_EQ(o.get_values(u"description").blocks(), 0u);
    // A removal is itself a pending entry without blocks. The attribute therefore has no values
    // and yet is not absent.
    EXPECT_FALSE(o.is_absent(u"description"));
}

TEST(LdapObject, CommitWithoutConnectionSendsAndTracesNothing)
{
    TraceCapture capture;
    LdapObject o = offline();
    o.set_values(u"objectClass", attr_value(u"top"));
    o.remove_attribute(u"description");
    // The object is new because objectClass is pending, and an entry that does not exist yet has
    // no attributes to remove.
    o.commit();
    // A new entry's removals are dropped; the rest stays pending.
    EXPECT_TRUE(o.is_absent(u"description"));
    EXPECT_TRUE(o.is_new());
    EXPECT_EQ(capture.text(), "");
}

TEST(LdapHexDump, Layout)
{
    EXPECT_EQ(hex_dump({}), u"");
    // One byte: two blanks and 41, fifteen fillers (four blanks at 8), then
    // the character column.
    EXPECT_EQ(hex_dump({0x41}), u"  41" + std::u16string(7 * 3, u' ') + u"    " + std::u16string(7 * 3, u' ') + u" | A");

    std::vector<uint8_t> sixteen;
    // The values 0x30 to 0x3F are the printable characters from 0 to ?, so the character column of
    // the full row contains no dots.
    for (uint8_t i = 0; i < 16; ++i) sixteen.push_back(static_cast<uint8_t>(0x30 + i));
    EXPECT_EQ(hex_dump(sixteen),
              u"  30 31 32 33 34 35 36 37  38 39 3A 3B 3C 3D 3E 3F | 0123456789:;<=>?");

    std::vector<uint8_t> seventeen = sixteen;
    seventeen.push_back(0x00);
    // The seventeenth byte starts a second row. Its 46 blanks of filler, after two blanks and two
    // digits, make 50 characters, the same as sixteen bytes at three plus the two extra blanks, so
    // the bars line up. No line end follows the last row.
    EXPECT_EQ(hex_dump(seventeen), u"  30 31 32 33 34 35 36 37  38 39 3A 3B 3C 3D 3E 3F | 0123456789:;<=>?\r\n  00" +
                                       std::u16string(7 * 3 + 4 + 7 * 3, u' ') + u" | .");

    // Control bytes show as dots; bytes above 127 as that character code.
    EXPECT_EQ(hex_dump({0x1F, 0x20, 0xE9}).substr(0, 12), u"  1F 20 E9  ");
    EXPECT_EQ(hex_dump({0x1F, 0x20, 0xE9}).substr(hex_dump({0x1F, 0x20, 0xE9}).size() - 6), u" | . \u00e9");
}

TEST(LdapNames, ReadNamesDifferingInMoreThanCaseStayApart)
{
    LdapObject o = offline();
    o.store_read_value(u"objectClass", attr_value(u"computer"));
    o.store_read_value(u"a-b", attr_value(u"dash"));
    EXPECT_EQ(o.get_values(u"OBJECTCLASS").as_string(), u"computer");
    // A longer name that merely begins with a stored one is no match.
    EXPECT_TRUE(o.is_absent(u"objectClass1"));
    EXPECT_TRUE(o.is_absent(u"a_b"));
    EXPECT_EQ(o.get_values(u"A-B").as_string(), u"dash");
}
