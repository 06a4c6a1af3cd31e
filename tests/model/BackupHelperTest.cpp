/*
 * Pins down the text forms in which attribute values are kept in a backup, and the trace lines
 * that dump units, schemas and domains. The conversion tests go through ToText and ToValue, which
 * also check that the conversion reports success, and compare exact text or bytes. The dump tests
 * hand a recording trace to the dump functions and compare what it collected; the recorder keeps
 * adding up, so its records are cleared before each further dump.
 */
#include "model/BackupHelper.h"

#include <gtest/gtest.h>

#include "common/RecordingTrace.h"
#include "support/Guard.h"
#include "support/Text.h"

using namespace bcp;
using LdapHelper::attr_value;
using testcommon::CRecordingTrace;

namespace {
// One byte per character and no terminating zero.
std::vector<uint8_t> bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The type is the caller's choice and is not taken from the value, so the same bytes can be read
// as different types. A reported failure marks the test but still returns the text.
std::u16string ToText(EType type, const attr_value& v)
{
    std::u16string text;
    EXPECT_TRUE(ValueToText(type, v, text));
    return text;
}

attr_value ToValue(EType type, const std::u16string& text)
{
    attr_value v;
    EXPECT_TRUE(TextToValue(type, text, v));
    return v;
}

} // namespace

TEST(TextForms, ValueToTextNormalisesAsTheBackupFileStoresIt)
{
    const torva::GUID g = torva::CGuid(u"{6B29FC40-CA47-1067-B31D-00DD010662DA}").GetGuid();
    struct Case { EType type; attr_value value; std::u16string text; };
    // An empty value gives empty text, but a damaged one falls back to a default: 15 bytes, one
    // short of a GUID, give the zero GUID, and the number x gives 0. Numbers are rewritten, so
    // +0042 becomes 42. A closing zero byte is dropped from a string. The lowercase bytes true do
    // not count as true, because the stored form is TRUE.
    const Case cases[] = {
        {EType::SID, attr_value(), u""},
        {EType::SID, attr_value(StringToSid(u"S-1-5-21-1-2-3-500")), u"S-1-5-21-1-2-3-500"},
        {EType::GUID, attr_value(g), u"{6B29FC40-CA47-1067-B31D-00DD010662DA}"},
        {EType::GUID, attr_value(std::vector<uint8_t>(15, 1)), u"{00000000-0000-0000-0000-000000000000}"},
        {EType::GUID, attr_value(), u""},
        {EType::String, attr_value(std::u16string(u"a<b")), u"a<b"},
        {EType::String, attr_value(std::vector<uint8_t>{'a', 'b', 'c', 0}), u"abc"},
        {EType::Blob, attr_value(), u""},
        {EType::Blob, attr_value(bytes("Man")), u"TWFu"},
        {EType::Int, attr_value(bytes("+0042")), u"42"},
        {EType::Int, attr_value(bytes("x")), u"0"},
        {EType::Int, attr_value(int32_t(-7)), u"-7"},
        {EType::Int, attr_value(), u""},
        {EType::Bool, attr_value(true), u"true"},
        {EType::Bool, attr_value(bytes("true")), u"false"},
        {EType::Bool, attr_value(false), u"false"},
        {EType::Bool, attr_value(), u""},
    };
    for (const auto& c : cases) EXPECT_EQ(ToText(c.type, c.value), c.text) << torva::to_utf8(c.text);
}

TEST(TextForms, TextToValueBuildsTheBytesAServerStores)
{
    struct Case { EType type; std::u16string text; std::vector<uint8_t> data; uint32_t blocks; };
    // Empty text gives a value without any block, whichever of these types is asked for. Int skips
    // leading spaces and stops at the first character that is no digit, so "  -3x" is stored as
    // -3. Bool compares case: only the exact text true among these gives TRUE, while True gives
    // FALSE.
    const Case cases[] = {
        {EType::String, u"abc", bytes("abc"), 1},  // no terminating zero
        {EType::String, u"", {}, 0},
        {EType::Int, u"42", bytes("42"), 1},
        {EType::Int, u"  -3x", bytes("-3"), 1},
        {EType::Int, u"", {}, 0},
        {EType::Bool, u"true", bytes("TRUE"), 1},
        {EType::Bool, u"True", bytes("FALSE"), 1},
        {EType::Bool, u"", {}, 0},
        {EType::Blob, u"TWFu", bytes("Man"), 1},
        {EType::Blob, u"", {}, 0},
        {EType::SID, u"", {}, 0},
        {EType::GUID, u"", {}, 0},
    };
    for (const auto& c : cases) {
        const attr_value v = ToValue(c.type, c.text);
        EXPECT_EQ(v.data(), c.data) << torva::to_utf8(c.text);
        // The data alone could not tell a value with no block from one that holds a single empty
        // block.
        EXPECT_EQ(v.blocks(), c.blocks) << torva::to_utf8(c.text);
    }
}

TEST(TextForms, EveryTypeRoundTripsThroughText)
{
    // Values that a careless conversion would damage: spaces at both ends, markup characters, a
    // character that takes two UTF-16 units, and bytes of 0 and 255. The sum -2147483647 - 1
    // spells the smallest int32_t without leaving the range of int.
    const std::vector<std::pair<EType, attr_value>> values = {
        {EType::SID, attr_value(StringToSid(u"S-1-5-21-1004336348-1177238915-682003330-512"))},
        {EType::GUID, attr_value(torva::CGuid().GetGuid())},
        {EType::String, attr_value(u"  spaced \U0001F600 <&>\"' ")},
        {EType::Blob, attr_value(std::vector<uint8_t>{0, 1, 2, 255, 254})},
        {EType::Int, attr_value(int32_t(-2147483647 - 1))},
        {EType::Bool, attr_value(true)},
    };
    for (const auto& [type, value] : values) {
        const attr_value back = ToValue(type, ToText(type, value));
        EXPECT_EQ(back.data(), value.data()) << torva::to_utf8(TypeToText(type));
    }
    // The empty entry and the repeated one must both survive, in their places.
    const std::vector<std::u16string> list{u"a", u"", u"a"};
    EXPECT_EQ(MultiStringTextToValue(list).as_strings(), list);
    // A list has no single text form, so ValueToText returns false. The unique_ptr only supplies a
    // string that a non-const reference can bind to; it lives until the end of the statement.
    EXPECT_FALSE(ValueToText(EType::MultiString, attr_value(list), *std::make_unique<std::u16string>()));
}

TEST(TextForms, GuidAndSidTextFunctionsFailAsDocumented)
{
    // GuidFromString takes the bare form only: empty text and a GUID in braces fail with different
    // exceptions. StringFromGuid answers bare and in lowercase, unlike the uppercase form in
    // braces that ValueToText gives.
    EXPECT_THROW(GuidFromString(u""), torva::CArgumentException);
    EXPECT_THROW(GuidFromString(u"{6B29FC40-CA47-1067-B31D-00DD010662DA}"), torva::CInvalidOperationException);
    const torva::GUID g = GuidFromString(u"6B29FC40-CA47-1067-B31D-00DD010662DA");
    EXPECT_EQ(StringFromGuid(g), u"6b29fc40-ca47-1067-b31d-00dd010662da");
    // Written out instead of EXPECT_THROW because the error code is checked as well; FAIL is
    // reached only when nothing was thrown.
    try {
        StringToSid(u"not a sid");
        FAIL();
    } catch (const torva::ESystemException& e) {
        EXPECT_EQ(e.code(), torva::ERROR_INVALID_SID);
    }
    EXPECT_EQ(TypeToText(static_cast<EType>(9)), u"Unknown");
}

TEST(Dumps, DumpUnitWritesSchemaAttributesInKeyOrderBounded)
{
    const TSchema schema = GetSchemaRepository()->GetSchema({7, 17});
    CUnit unit(u"organizationalUnit");
    // Inserted in the opposite order to the one expected in the dump, and with one attribute the
    // schema lacks, which must not appear.
    unit.m_attributes.insert({u"velmoraTWPolicyLink", attr_value(std::vector<std::u16string>{u"a", u"b"})});
    unit.m_attributes.insert({u"velmoraTWObjectGuid", attr_value(std::vector<uint8_t>(16, 0x11))});
    unit.m_attributes.insert({u"notInSchema", attr_value(std::u16string(u"x"))});
    SmartPtr<CRecordingTrace> trace(new CRecordingTrace);
    // The temporary SmartPtr is made from the pointer that trace holds, so trace must still be
    // usable once the temporary is gone.
    DumpUnit(SmartPtr<torva::ITraceService>(trace.get()), unit, schema);
    EXPECT_EQ(trace->Texts(), (std::vector<std::u16string>{
                                u"[DumpUnit] CUnit: organizationalUnit",
                                u"[DumpUnit] \tvelmoraTWObjectGuid: {11111111-1111-1111-1111-111111111111}",
                                u"[DumpUnit] \tvelmoraTWPolicyLink: a;b;"}));

    CUnit big(u"computer");
    // The limit depends on the kind of value: a single text of 1000 characters is cut to 256,
    // while an entry of a list is cut from 80 to 50 and still gets its semicolon.
    big.m_attributes.insert({u"velmoraTWOMSShedule", attr_value(std::u16string(1000, u'x'))});
    big.m_attributes.insert({u"velmoraTwProductLicense", attr_value(std::vector<std::u16string>{std::u16string(80, u'y')})});
    trace->records.clear();
    DumpUnit(SmartPtr<torva::ITraceService>(trace.get()), big, schema);
    ASSERT_EQ(trace->records.size(), 3u);
    EXPECT_EQ(trace->records[1].second, u"[DumpUnit] \tvelmoraTWOMSShedule: " + std::u16string(256, u'x'));
    EXPECT_EQ(trace->records[2].second, u"[DumpUnit] \tvelmoraTwProductLicense: " + std::u16string(50, u'y') + u";");

    // The hardware module's key material shows only that it is there.
    CUnit keys(u"computer");
    keys.m_attributes.insert({u"velmoraTWComputerMosswynVK", attr_value(std::vector<uint8_t>{0x6b, 0x65, 0x79})});
    // An empty value is not reported as present: nothing follows its colon, so the dump still
    // tells the two apart.
    keys.m_attributes.insert({u"velmoraTWComputerMosswynSyncData", attr_value(std::vector<uint8_t>{})});
    trace->records.clear();
    DumpUnit(SmartPtr<torva::ITraceService>(trace.get()), keys, schema);
    EXPECT_EQ(trace->Texts(), (std::vector<std::u16string>{u"[DumpUnit] CUnit: computer",
                                                           u"[DumpUnit] \tvelmoraTWComputerMosswynSyncData: ",
                                                           u"[DumpUnit] \tvelmoraTWComputerMosswynVK: <present>"}));

    trace->records.clear();
    // The heading is traced before the unit is looked up in the schema, so that one line is left
    // to name the unit that caused the exception.
    EXPECT_THROW(DumpUnit(SmartPtr<torva::ITraceService>(trace.get()), CUnit(u"unknown"), schema),
                 torva::CIndexOutOfRangeException);
    EXPECT_EQ(trace->Texts(), (std::vector<std::u16string>{u"[DumpUnit] CUnit: unknown"}));
}

TEST(Dumps, DumpSchemaAndDumpDomain)
{
    SmartPtr<CRecordingTrace> trace(new CRecordingTrace);
    DumpSchema(SmartPtr<torva::ITraceService>(trace.get()), GetSchemaRepository()->GetSchema({7, 17}));
    // One heading, then a Unit line and a Prefix line for each of 4 units, then 42 attribute
    // lines: 51 records.
    ASSERT_EQ(trace->records.size(), 1u + 4 * 2 + 42);
    EXPECT_EQ(trace->records[0].second, u"[DumpSchema] Schema");
    EXPECT_EQ(trace->records[1].second, u"[DumpSchema] Unit: computer");
    EXPECT_EQ(trace->records[2].second, u"[DumpSchema] Prefix: CN= DN: CN=Computers,");
    int keys = 0;
    // Each comparison adds 0 or 1, so keys counts the lines that end with PK: true.
    for (const auto& l : trace->Texts()) keys += l.ends_with(u"PK: true");
    EXPECT_EQ(keys, 4);

    trace->records.clear();
    // An empty schema still writes its heading.
    DumpSchema(SmartPtr<torva::ITraceService>(trace.get()), TSchema());
    EXPECT_EQ(trace->records.size(), 1u);
    trace->records.clear();
    // Four different letters show up any mix-up of fields, since the dump prints them in another
    // order than the struct holds them. With no record at all, at(0) throws instead of reading
    // past the end.
    DumpDomain(SmartPtr<torva::ITraceService>(trace.get()), TDomainInfo{u"I", u"N", u"C", u"D"});
    EXPECT_EQ(trace->records.at(0).second, u"[DumpDomain] Domain Info: id: I dn: D cn: C name: N");
}
