// The check of the units a backup reads: which server values a backup file
// cannot carry exactly, objects without keys and keys held twice.

#include <gtest/gtest.h>

#include <algorithm>

#include "storage/FileStorageFixture.h"
#include "model/BackupHelper.h"
#include "storage/BackupFormat.h"
#include "storage/BackupUnitCheck.h"
#include "support/Sid.h"
#include "support/Strings.h"

using namespace filetest;
using bcp::attr_value;
using bcp::CBackupUnitCheck;
using bcp::CUnit;
using bcp::EType;
using bcp::TUnitFault;

namespace {

// The byte count goes along, so zero bytes inside a value survive. A plain literal turned into
// std::string stops at its first zero byte, which is why a value such as "a\0b" is built with an
// explicit length of 3.
attr_value Raw(const std::string& bytes)
{
    return attr_value(bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
}

// Several values as the server hands them over.
attr_value Raws(const std::vector<std::string>& values)
{
    // The spans only point into the strings of values, which have to live until attr_value is
    // built from them.
    std::vector<std::span<const uint8_t>> spans;
    for (const std::string& v : values) spans.emplace_back(reinterpret_cast<const uint8_t*>(v.data()), v.size());
    return attr_value(spans);
}

// The binary SID comes as a std::string so that tests can cut it and append to it, as in
// kSid.substr(1) or kSid + "ab".
std::string SidBytes(const std::u16string& text)
{
    const std::vector<uint8_t> sid = bcp::StringToSid(text);
    return std::string(sid.begin(), sid.end());
}

// The key most tests use: 8 bytes of head and five subauthorities of 4 bytes, so 28 bytes. The
// test of shared keys spells its text once more and has to change along with it.
const std::string kSid = SidBytes(u"S-1-5-21-1111111111-2222222222-3333333333-2001");

// What a value means, as a restore writes it: its values, each without a
// terminating zero byte for texts, in order for lists; a text that is
// empty is no value.
std::vector<std::string> Meaning(EType type, const attr_value& value)
{
    std::vector<std::string> out;
    for (const auto& span : value.value_spans()) {
        std::string v(span.begin(), span.end());
        const bool text = type == EType::String || type == EType::MultiString;
        // One zero byte goes, not all of them: "abc\0\0" becomes "abc\0" and so still differs from
        // "abc".
        if (text && !v.empty() && v.back() == '\0') v.pop_back();
        out.push_back(v);
    }
    // Makes "\0", a text of nothing but its terminator, equal to an attribute with no value. An
    // empty Blob is left as one value, so its loss in the file shows as a difference.
    if (type == EType::String && out.size() == 1 && out[0].empty()) out.clear();
    // The order of a list is no part of its meaning here, so the texts may come back from the file
    // in another order.
    if (type == EType::MultiString) std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// The fixture of the one test that writes a backup file; the tests of BackupUnitCheckObjects work
// in memory and need none.
class BackupUnitCheck : public TempDir {};

// Every refusal is a value that a backup file would change, or one that a
// restore could not write back; every value let through comes back from
// the file as it was.
TEST_F(BackupUnitCheck, RefusesExactlyTheValuesTheFileWouldNotGiveBack)
{
    // One attribute for each type under test. InexactTextForm is told the type by the case, but
    // WriteBackup and ReadAll see only the attribute's name, so the two have to agree.
    const std::u16string str = u"velmoraTWComputerRegWSLocation";
    const std::u16string multi = u"velmoraTwProductLicense";
    const std::u16string sid = u"velmoraTWOMSParentSID";
    const std::u16string blob = u"velmoraTWComputerMosswynVK";
    const std::u16string num = u"velmoraTwComputerOsType";
    const std::u16string flag = u"velmoraTWComputerfAgent";
    // The last two fields are checked apart from each other: a value may have a reason against it
    // and still come back from the file, so one cannot be derived from the other.
    const struct {
        const char* name;
        EType type;
        std::u16string attribute;
        attr_value value;
        const char16_t* why;  // a part of the reason; empty when the value is exact
        bool fileGivesItBack;
    } cases[] = {
        {"a plain string", EType::String, str, Raw("plain <&>"), u"", true},
        {"a string with its terminating zero byte", EType::String, str, Raw(std::string("abc\0", 4)), u"", true},
        {"the empty string with its terminator", EType::String, str, Raw(std::string(1, '\0')), u"", true},
        {"U+0000 inside a string", EType::String, str, Raw(std::string("a\0b", 3)), u"holds U+0000 at byte 1", false},
        {"two zero bytes at the end", EType::String, str, Raw(std::string("abc\0\0", 5)), u"holds U+0000 at byte 3",
         false},
        {"a byte that is no UTF-8", EType::String, str, Raw("ok\xff"), u"is not UTF-8 at byte 2", false},
        {"a surrogate in UTF-8", EType::String, str, Raw("\xed\xa0\x80"), u"is not UTF-8 at byte 0", false},
        {"an overlong zero", EType::String, str, Raw("\xc0\x80"), u"is not UTF-8 at byte 0", false},
        {"two values of a single text", EType::String, str, Raws({"a", "b"}), u"holds 2 values", false},

        {"a list of texts", EType::MultiString, multi, Raws({"L1", "\xd0\x9b"}), u"", true},
        {"one text of a list", EType::MultiString, multi, Raw("only"), u"", true},
        {"texts with terminators", EType::MultiString, multi, Raws({std::string("L1\0", 3), "L2"}), u"", true},
        {"U+0000 inside a listed text", EType::MultiString, multi, Raws({"L1", std::string("x\0b", 3)}),
         u"value 2 holds U+0000 at byte 1", false},
        // These come back from the file, but a restore could not write them.
        {"a text twice but for a terminator", EType::MultiString, multi, Raws({"x", std::string("x\0", 2)}),
         u"holds the string \"x\" twice", true},
        {"texts that differ in case only", EType::MultiString, multi, Raws({"Abc", "aBC"}), u"", true},
        {"an empty listed text", EType::MultiString, multi, Raws({"L1", std::string(1, '\0')}),
         u"value 2 is an empty string", true},

        {"a SID", EType::SID, sid, Raw(kSid), u"", true},
        {"3 bytes as a SID", EType::SID, sid, Raw("\x01\x02\x03"), u"is not a SID (3 bytes)", false},
        {"a SID of revision 2", EType::SID, sid, Raw("\x02" + kSid.substr(1)), u"is not a SID", false},
        {"bytes after a SID", EType::SID, sid, Raw(kSid + "ab"), u"holds 2 bytes after its SID", false},

        {"bytes", EType::Blob, blob, Raw(std::string("\0\n\r\xff", 4)), u"", true},
        {"an empty value", EType::Blob, blob, Raws({""}), u"cannot tell from no value", false},
        {"an integer", EType::Int, num, Raw("-2147483648"), u"", true},
        {"an integer with a sign and zeros", EType::Int, num, Raw("+0042"), u"not a 32-bit decimal integer", false},
        {"an integer beyond 32 bits", EType::Int, num, Raw("2147483648"), u"not a 32-bit decimal integer", false},
        {"TRUE", EType::Bool, flag, Raw("TRUE"), u"", true},
        {"a lower-case true", EType::Bool, flag, Raw("true"), u"neither TRUE nor FALSE", false},
    };
    // All cases share one file, a unit for each. The index of the case is the last part of the
    // unit's SID, so case 4 has the key S-1-5-21-7-4 and no two units share one.
    std::vector<CUnit> units;
    for (size_t i = 0; i < std::size(cases); ++i) {
        CUnit unit(u"computer");
        unit.m_attributes.insert({u"velmoraTWObjectSid", Raw(SidBytes(u"S-1-5-21-7-" + torva::itow(int64_t(i))))});
        unit.m_attributes.insert({cases[i].attribute, cases[i].value});
        units.push_back(unit);
    }
    const std::u16string path = WPath("values.bak");
    // Refused values are written too, without a check in front, because the test has to see what
    // the file makes of them.
    WriteBackup(path, units, torva::_time_t::time());
    // Units are found again by the text of their key, so the order in which the file returns them
    // does not matter.
    std::map<std::u16string, CUnit> back;
    for (const CUnit& unit : ReadAll(path))
        back[bcp::SidValueToText(unit.m_attributes.at(u"velmoraTWObjectSid"))] = unit;

    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::u16string why = bcp::InexactTextForm(c.type, c.value);
        // An exact value must give no reason at all, while for a refused one a part of the text is
        // enough. The comparison is made in UTF-8 so that a failure prints readable text.
        if (*c.why == 0) EXPECT_EQ(torva::to_utf8(why), "");
        else EXPECT_NE(why.find(c.why), std::u16string::npos) << torva::to_utf8(why);
        // A unit missing from the file makes at() throw, so a lost object fails the test instead
        // of passing for a changed value.
        const CUnit& unit = back.at(u"S-1-5-21-7-" + torva::itow(int64_t(i)));
        // Tests both directions: where fileGivesItBack is false the value must really come back
        // different. "+0042" would fail here if the file returned it unchanged, since its refusal
        // would then be needless.
        EXPECT_EQ(Meaning(c.type, unit.m_attributes.at(c.attribute)) == Meaning(c.type, c.value), c.fileGivesItBack);
    }
}

TEST(BackupUnitCheckObjects, AGuidOfAnotherLengthIsRefusedWhateverItsLength)
{
    // Lengths on both sides of 16, among them its direct neighbours 15 and 17 and its double, 32.
    for (size_t n : {1u, 3u, 15u, 17u, 32u})
        EXPECT_EQ(torva::to_utf8(bcp::InexactTextForm(EType::GUID, Raw(std::string(n, 'g')))),
                  "is " + std::to_string(n) + " bytes long, not the 16 of a GUID");
    // One value of zero bytes is refused, whereas attr_value(), which holds no value at all,
    // passes below.
    EXPECT_NE(bcp::InexactTextForm(EType::GUID, Raws({""})), u"");
    EXPECT_EQ(bcp::InexactTextForm(EType::GUID, Raw(std::string(16, 'g'))), u"");
    EXPECT_EQ(bcp::InexactTextForm(EType::GUID, attr_value()), u"") << "no value is carried as no value";
}

namespace {

const bcp::TSchema& Schema()
{
    // Built at the first call and kept until the process ends, so the reference given to each
    // CBackupUnitCheck stays valid.
    static const bcp::TSchema schema = bcp::GetSchemaRepository()->GetSchema({7, 17});
    return schema;
}

CUnit Computer(const std::string& key)
{
    // With an empty key the attribute is still in the unit, but without a value.
    CUnit unit(u"computer");
    unit.m_attributes.insert({u"velmoraTWObjectSid", key.empty() ? attr_value() : Raw(key)});
    return unit;
}

// The callback keeps this, so a TChecked must stay where it was built and not be copied or moved.
// The list is declared before the check, so it exists before the check can report to it and is
// destroyed after it.
struct TChecked {
    std::vector<TUnitFault> faults;
    CBackupUnitCheck check{Schema(), [this](const TUnitFault& f) { faults.push_back(f); }};
};

} // namespace

TEST(BackupUnitCheckObjects, EveryFaultOfAnObjectIsListedAndTheObjectCountedOnce)
{
    TChecked c;
    CUnit unit = Computer(kSid);
    unit.m_attributes.insert({u"velmoraTWComputerRegWSLocation", Raw(std::string("a\0b", 3))});
    unit.m_attributes.insert({u"velmoraTWComputerfAgent", Raw("yes")});
    EXPECT_FALSE(c.check.Check(unit, u"CN=a"));
    EXPECT_TRUE(c.check.Check(Computer(SidBytes(u"S-1-5-21-9")), u"CN=b"));
    // ASSERT, not EXPECT, because the lines below index into the list.
    ASSERT_EQ(c.faults.size(), 2u);
    EXPECT_EQ(c.faults[0], (TUnitFault{u"computer", u"CN=a", u"velmoraTWComputerRegWSLocation",
                                       u"holds U+0000 at byte 1, which a backup file cannot hold"}));
    EXPECT_EQ(c.faults[1].attribute, u"velmoraTWComputerfAgent");
    // Two faults but one object: the counter goes by units, not by entries in the list.
    EXPECT_EQ(c.check.InexactObjects(), 1u);
    EXPECT_EQ(bcp::FaultText(c.faults[0]),
              u"computer CN=a: velmoraTWComputerRegWSLocation: holds U+0000 at byte 1, which a backup file cannot hold");
}

TEST(BackupUnitCheckObjects, AnObjectWithoutItsKeyIsRefused)
{
    TChecked c;
    CUnit ou(u"organizationalUnit");
    // Here the key attribute is present without a value; the next unit lacks the attribute
    // altogether. Both have to count as having no key.
    ou.m_attributes.insert({u"velmoraTWObjectGuid", attr_value()});
    EXPECT_FALSE(c.check.Check(ou, u"OU=nokey"));
    EXPECT_FALSE(c.check.Check(CUnit(u"organizationalUnit"), u"OU=absent"));
    ASSERT_EQ(c.faults.size(), 2u);
    EXPECT_EQ(c.faults[0].attribute, u"velmoraTWObjectGuid");
    EXPECT_NE(c.faults[0].why.find(u"the object has no key"), std::u16string::npos);
    EXPECT_EQ(c.faults[1].dn, u"OU=absent");
    EXPECT_EQ(c.check.InexactObjects(), 2u);
}

TEST(BackupUnitCheckObjects, AKeyThatDoesNotConvertIsNamedOnceAndNotTakenForAKey)
{
    TChecked c;
    // Two objects whose 3-byte keys would both read as the zero GUID.
    for (const char16_t* dn : {u"OU=a", u"OU=b"}) {
        CUnit ou(u"organizationalUnit");
        ou.m_attributes.insert({u"velmoraTWObjectGuid", Raw("\x01\x02\x03")});
        EXPECT_FALSE(c.check.Check(ou, dn));
    }
    // No lookup is given. Had the bad keys been remembered as keys, OU=b would now be reported
    // again as sharing one with OU=a, and there would be more than two faults.
    c.check.ReportSharedKeys({});
    ASSERT_EQ(c.faults.size(), 2u);
    for (const auto& f : c.faults) EXPECT_EQ(f.why, u"is 3 bytes long, not the 16 of a GUID");
}

TEST(BackupUnitCheckObjects, EveryHolderOfASharedKeyIsNamedWithTheOthers)
{
    TChecked c;
    const std::u16string key = u"S-1-5-21-1111111111-2222222222-3333333333-2001";
    // The first holder passes, as nothing shares its key yet. Check returns false from the second
    // holder on, but adds no fault for it; the faults come from ReportSharedKeys.
    EXPECT_TRUE(c.check.Check(Computer(kSid), u"CN=first"));
    EXPECT_TRUE(c.check.Check(Computer(SidBytes(u"S-1-5-21-5")), u"CN=other"));
    EXPECT_FALSE(c.check.Check(Computer(kSid), u"CN=second"));
    EXPECT_FALSE(c.check.Check(Computer(kSid), u"CN=third"));
    // The same key text in another type is another identity.
    CUnit oms(u"velmoraTWOMS");
    oms.m_attributes.insert({u"velmoraTWOMSSID", Raw(kSid)});
    EXPECT_TRUE(c.check.Check(oms, u"CN=oms"));
    EXPECT_TRUE(c.faults.empty()) << "named once all are known";

    std::vector<std::u16string> asked;
    // The lookup is given the type, the key attribute and the raw value, and returns the DNs of
    // all holders. It is asked once per shared key, so two repeats of kSid still make one entry in
    // asked.
    c.check.ReportSharedKeys([&](const std::u16string& type, const std::u16string& attribute, const attr_value& value) {
        asked.push_back(type + u" " + attribute);
        EXPECT_EQ(value, Raw(kSid));
        return std::vector<std::u16string>{u"CN=first", u"CN=second", u"CN=third"};
    });
    EXPECT_EQ(asked, (std::vector<std::u16string>{u"computer velmoraTWObjectSid"}));
    ASSERT_EQ(c.faults.size(), 3u);
    const std::u16string tail = u", and a restore tells objects apart by their keys";
    // Each holder's reason lists the others in the order the lookup gave them and leaves out the
    // holder itself.
    EXPECT_EQ(c.faults[0], (TUnitFault{u"computer", u"CN=first", u"velmoraTWObjectSid",
                                       u"the key " + key + u" is also the key of CN=second; CN=third" + tail}));
    EXPECT_EQ(c.faults[2].why, u"the key " + key + u" is also the key of CN=first; CN=second" + tail);
    // CN=first counts as well, although Check had let it through, so the number is final only
    // after ReportSharedKeys.
    EXPECT_EQ(c.check.InexactObjects(), 3u);
}

TEST(BackupUnitCheckObjects, WithoutTheLookupTheLaterHoldersAreStillNamed)
{
    TChecked c;
    EXPECT_TRUE(c.check.Check(Computer(kSid), u"CN=first"));
    EXPECT_FALSE(c.check.Check(Computer(kSid), u"CN=second"));
    c.check.ReportSharedKeys([](const std::u16string&, const std::u16string&, const attr_value&) {
        return std::vector<std::u16string>{};
    });
    // With no DNs from the lookup, CN=first stays unnamed, and the reason for CN=second speaks of
    // an object read before.
    ASSERT_EQ(c.faults.size(), 1u);
    EXPECT_EQ(c.faults[0].dn, u"CN=second");
    EXPECT_NE(c.faults[0].why.find(u"is also the key of an object read before"), std::u16string::npos);
    EXPECT_EQ(c.check.InexactObjects(), 1u);
}

TEST(BackupUnitCheckObjects, AnObjectTooLargeForOneWriteRequestIsRefused)
{
    const std::u16string blob = u"velmoraTWComputerMosswynVK", text = u"velmoraTWComputerRegWSLocation";
    // The key, the names and the values together; a text's terminator does not count.
    const size_t room = bcp::backup_format::kMaxRequestBytes - std::u16string(u"velmoraTWObjectSid").size() -
                        kSid.size() - blob.size() - text.size();
    // The first case fills the limit exactly: room - 1 bytes and the "a", its terminator left out.
    // The second is one byte over. The third is over by one too, and only because the name of the
    // empty text still counts.
    const struct {
        size_t blobBytes;
        std::string text;
        bool refused;
    } cases[] = {
        {room - 1, std::string("a\0", 2), false},
        {room - 1, "ab", true},
        {room + 1, "", true},
    };
    for (const auto& c : cases) {
        // A new check for each case, since all units have the key kSid and the second would
        // otherwise be refused as a repeat.
        TChecked checked;
        CUnit unit = Computer(kSid);
        unit.m_attributes.insert({blob, Raw(std::string(c.blobBytes, 'b'))});
        unit.m_attributes.insert({text, Raw(c.text)});
        EXPECT_EQ(checked.check.Check(unit, u"CN=large"), !c.refused) << c.blobBytes << " " << c.text;
        ASSERT_EQ(checked.faults.size(), c.refused ? 1u : 0u);
        if (c.refused) {
            // The fault is put on the blob, which takes up nearly the whole request, not on the
            // short text that tips it over.
            EXPECT_EQ(checked.faults[0].attribute, blob);
            // The limit is spelled out, 10 * 1024 * 1024, so a change of kMaxRequestBytes fails
            // here and has to be made on purpose.
            EXPECT_NE(checked.faults[0].why.find(u"more than the 10485760 one request to a server may carry"),
                      std::u16string::npos);
        }
    }
}

TEST(BackupUnitCheckObjects, KeysAreToldApartAcrossManyObjects)
{
    TChecked c;
    const auto sid = [](int i) { return SidBytes(u"S-1-5-21-4000000000-" + torva::itow(int64_t(i))); };
    const auto dn = [](int i, const char16_t* tag) { return u"CN=" + torva::itow(int64_t(i)) + tag; };
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(c.check.Check(Computer(sid(i)), dn(i, u""))) << i;
    // Keys seen long ago, just before and among the latest.
    for (int i : {0, 3, 255, 256, 511, 999}) EXPECT_FALSE(c.check.Check(Computer(sid(i)), dn(i, u"again"))) << i;
    // A new key after the repeats must still pass, so a repeat leaves the record of known keys
    // usable.
    EXPECT_TRUE(c.check.Check(Computer(sid(1000)), dn(1000, u"")));
    c.check.ReportSharedKeys({});
    // Six repeats give six faults: without a lookup the first holders are not named.
    EXPECT_EQ(c.faults.size(), 6u);
    EXPECT_EQ(c.check.InexactObjects(), 6u);
}
