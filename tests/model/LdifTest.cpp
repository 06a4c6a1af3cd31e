/*
 * Checks how attribute values become LDIF text. A table of byte strings shows which values may
 * stand after one colon and which go as base64 after two, a long value shows the folding, and a
 * unit of type computer shows how a record puts such lines under its dn. The line writer appends
 * to a string the caller owns, so each case starts with an empty one.
 */
#include "model/Ldif.h"

#include <gtest/gtest.h>

#include "model/BackupHelper.h"
#include "support/Guid.h"

namespace {

struct TLineCase {
    const char* label;
    std::string value;
    bool binary;
    std::string line;
};

TEST(LdifTest, AValueStandsAsTextOnlyWhereLdifAllowsIt)
{
    // Place matters as well as the byte: a TAB inside stays text, while one at either end forces
    // base64. The value with a zero byte is given its length, since a bare literal would end
    // there.
    const std::vector<TLineCase> cases = {
        {"plain ASCII", "room 7 <east> & west", false, "a: room 7 <east> & west\n"},
        {"an empty value", "", false, "a:\n"},
        {"a leading space", " x", false, "a:: IHg=\n"},
        {"a leading colon", ":x", false, "a:: Ong=\n"},
        {"a leading less-than", "<x", false, "a:: PHg=\n"},
        {"a leading TAB", "\tx", false, "a:: CXg=\n"},
        {"a leading vertical tab", "\vx", false, "a:: C3g=\n"},
        {"a leading form feed", "\fx", false, "a:: DHg=\n"},
        {"a leading carriage return", "\rx", false, "a:: DXg=\n"},
        {"a leading line feed", "\nx", false, "a:: Cng=\n"},
        {"a trailing space", "x ", false, "a:: eCA=\n"},
        {"a trailing TAB", "x\t", false, "a:: eAk=\n"},
        {"a TAB inside", "a\tb", false, "a: a\tb\n"},
        {"a line break inside", "a\nb", false, "a:: YQpi\n"},
        {"a carriage return", "a\rb", false, "a:: YQ1i\n"},
        {"a zero byte", std::string("a\0b", 3), false, "a:: YQBi\n"},
        {"UTF-8 beyond ASCII", "\xD0\xB6", false, "a:: 0LY=\n"},
        {"bytes of a binary type, even when printable", "abc", true, "a:: YWJj\n"},
    };
    for (const auto& c : cases) {
        std::string out;
        bcp::AppendLdifLine(out, "a", c.value, c.binary);
        EXPECT_EQ(out, c.line) << c.label;
    }
}

TEST(LdifTest, LongLinesAreFoldedAt76Columns)
{
    std::string out;
    bcp::AppendLdifLine(out, "a", std::string(150, 'x'), false);
    // The fold counts the whole line: "a: " and 73 characters make 76, and the space that opens a
    // continuation is one of its 76, leaving 75. The last 2 of the 150 follow on a third line.
    const std::string first = "a: " + std::string(73, 'x');
    const std::string second = " " + std::string(75, 'x');
    const std::string third = " " + std::string(2, 'x');
    EXPECT_EQ(out, first + "\n" + second + "\n" + third + "\n");
}

TEST(LdifTest, ARecordHoldsTheValuesAsTheServerGetsThem)
{
    const bcp::TSchema schema = bcp::GetSchemaRepository()->GetSchema({7, 17});
    bcp::CUnit unit(u"computer");
    unit.m_attributes[u"velmoraTWObjectSid"] = bcp::SidTextToValue(u"S-1-5-21-1-2-3-4");
    unit.m_attributes[u"velmoraTWProductBuild"] = bcp::IntTextToValue(u"-7");
    unit.m_attributes[u"velmoraTWComputerfAgent"] = bcp::BoolTextToValue(u"true");
    unit.m_attributes[u"velmoraTwProductLicense"] = bcp::MultiStringTextToValue({u"L1", u"L2"});
    unit.m_attributes[u"velmoraTWComputerRegWSNumber"] = bcp::StringTextToValue(u"");  // no value: no line
    unit.m_attributes[u"notInTheSchema"] = bcp::StringTextToValue(u"x");
    // Lines come in the order of the names, not the order set above, and a name the schema table
    // lacks is left out. The SID is 28 bytes, 8 of head and five parts of 4, hence base64.
    const std::string record = bcp::LdifRecord(u"CN=S-1-5-21-1-2-3-4,CN=Computers,DC=D", unit, schema.at(u"computer").attributes);
    EXPECT_EQ(record,
              "dn: CN=S-1-5-21-1-2-3-4,CN=Computers,DC=D\n"
              "objectClass: computer\n"
              "velmoraTWComputerfAgent: TRUE\n"
              "velmoraTWObjectSid:: AQUAAAAAAAUVAAAAAQAAAAIAAAADAAAABAAAAA==\n"
              "velmoraTWProductBuild: -7\n"
              "velmoraTwProductLicense: L1\n"
              "velmoraTwProductLicense: L2\n");
}

} // namespace
