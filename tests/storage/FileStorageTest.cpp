/*
 * Checks bcp::CFileStorage as writer and as reader on real files in a scratch folder. Units mostly
 * travel from a table of values through WriteBackup into a file and back through ReadAll, while
 * some tests open the same file with CComStorage to look at the stored texts or to plant damaged
 * ones. Order matters: a writer needs its schema version before Save accepts a unit, and Flush
 * before the file appears under its name; a reader yields nothing until Reset. The DamagedFile
 * tests cover input the writer would not produce, the AtomicFile tests what is left in the folder
 * after success and failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <thread>

#include "FileStorageFixture.h"
#include "model/BackupHelper.h"
#include "storage/ComStorage.h"
#include "support/Guard.h"
#include "support/Guid.h"
#include "support/Sid.h"
#include "support/Strings.h"

using namespace filetest;
using bcp::attr_value;
using bcp::CUnit;

namespace {

// A distinct computer SID per case, so that units read back in any order
// can be matched with what was written.
std::u16string CaseSid(int i) { return u"S-1-5-21-1004336348-1177238915-682003330-" + torva::itow(1000 + i); }

// Stored in the form StringToSid returns, not as text, so that a round trip covers both
// conversions of a SID.
attr_value SidValue(const std::u16string& text) { return attr_value(bcp::StringToSid(text)); }

// Takes the bytes by count, so a zero byte is kept, and lets a case hold text that the typed
// constructors would not produce, such as "+0042" for a number.
attr_value RawText(const std::string& utf8)
{
    return attr_value(utf8.size(), reinterpret_cast<const uint8_t*>(utf8.data()));
}

// The generator is seeded with a fixed number, so the same call yields the same bytes in each run
// and a failure can be repeated.
std::vector<uint8_t> Bytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = static_cast<uint8_t>(gen());
    // The check keeps an empty vector from being indexed. For n = 1 the whole value is a single
    // zero byte.
    if (n > 0) out[0] = 0;  // a zero byte must survive as well
    return out;
}

// The two values differ only where a round trip changes the form, as with a trailing zero byte or
// loosely written numbers.
struct TValueCase {
    std::u16string attribute;  // of type computer
    attr_value written;
    attr_value expected;  // what a reader gets back
};

// A case's index in this list is its identity: ComputerUnits turns it into the computer's SID, and
// the round trip test finds the unit again by the same index. The attributes must belong to type
// computer in schema 7.17, because an attribute the type does not name is not written, and none
// may be velmoraTWObjectSid, which carries the key.
std::vector<TValueCase> ComputerCases()
{
    const std::u16string str = u"velmoraTWComputerRegWSLocation";
    const std::u16string multi = u"velmoraTwProductLicense";
    const std::u16string blob = u"velmoraTWComputerMosswynVK";
    const std::u16string num = u"velmoraTwComputerOsType";
    const std::u16string flag = u"velmoraTWComputerfAgent";
    const std::u16string sid = u"velmoraTWOMSParentSID";
    std::vector<TValueCase> cases;
    // Adds a case whose value must come back just as it was written. Cases that change on the way
    // are pushed with their own expected value.
    auto same = [&](const std::u16string& a, attr_value v) { cases.push_back({a, v, v}); };

    // Strings: what the text form gives back is the UTF-8 without a zero.
    for (const std::u16string text :
         {u"plain", u"<", u">", u"&", u"\"", u"'", u"<a href=\"x\">&amp;</a>", u"\r", u"\n", u"\r\n",
          u"one\r\ntwo\rthree\nfour", u"\t", u"a\tb\t", u" ", u"    ", u" \r\n\t ", u"  leading", u"trailing  ",
          u"\x01\x02\x07\x08\x0b\x0c\x1b\x1f", u"\x7f\x80\x9f", u"\U0001F600\U00010348\U0010FFFF",
          u"смешанный 漢字 text", u"]]>"}) {
        same(str, attr_value(text.c_str()));
    }
    // The form a server returns with a trailing zero byte reads back without it.
    cases.push_back({str, RawText(std::string("abc", 4)), attr_value(u"abc")});
    // An empty value: nothing to carry, nothing comes back.
    same(str, attr_value(nullptr));

    // The empty list and the list of one empty string are separate cases, since both could easily
    // end up as an element without content. Order, duplicates and a trailing empty string have to
    // survive too.
    same(multi, attr_value(std::vector<std::u16string>{}));
    same(multi, attr_value(std::vector<std::u16string>{u""}));
    same(multi, attr_value(std::vector<std::u16string>{u"same", u"same"}));
    same(multi, attr_value(std::vector<std::u16string>{u"x", u"", u"y", u""}));
    same(multi, attr_value(std::vector<std::u16string>{u"<&>\"'", u"\r\n", u"  ", u"\t", u"\U0001F600"}));
    same(multi, attr_value(std::vector<std::u16string>{u"only"}));

    // The length doubles as the seed. The short lengths cover each remainder of a division by
    // three, where a text form that groups bytes has its edge cases; 5000 makes a long one.
    for (size_t n : {0u, 1u, 2u, 3u, 4u, 5000u}) same(blob, attr_value(Bytes(n, static_cast<unsigned>(n))));

    // The smallest int32_t is spelled as a subtraction because 2147483648 does not fit an int; a
    // wider literal would give the braced list mixed types, and it would not compile.
    for (int32_t v : {0, 1, -5, 42, 2147483647, -2147483647 - 1}) same(num, attr_value(v));
    // Number text is taken up to the first character that does not fit: "+0042" gives 42, "12abc"
    // gives 12, and "abc", with no leading digits, gives 0 instead of an error.
    cases.push_back({num, RawText("+0042"), attr_value(int32_t(42))});
    cases.push_back({num, RawText("12abc"), attr_value(int32_t(12))});
    cases.push_back({num, RawText("abc"), attr_value(int32_t(0))});
    // An unset value does not lose its attribute: the round trip test wants two attributes in each
    // computer, so the entry has to come back with an empty value.
    same(num, attr_value(nullptr));

    same(flag, attr_value(true));
    same(flag, attr_value(false));
    // The word "true" is not the stored form of a set flag, so it reads back as false and raises
    // no error.
    cases.push_back({flag, RawText("true"), attr_value(false)});
    same(flag, attr_value(nullptr));

    same(sid, SidValue(u"S-1-5-21-1-2-3-500"));
    same(sid, SidValue(u"S-1-1-0"));
    same(sid, attr_value(nullptr));
    return cases;
}

// One computer a case, keyed by the case's SID, holding the case's value.
std::vector<CUnit> ComputerUnits(const std::vector<TValueCase>& cases)
{
    std::vector<CUnit> units;
    for (size_t i = 0; i < cases.size(); ++i) {
        CUnit unit(u"computer");
        // Case 0 gets a SID ending in 1000, case 1 one ending in 1001, and so on. These must stay
        // unique, as the SID is the sole link from a unit read back to its case.
        unit.m_attributes.insert({u"velmoraTWObjectSid", SidValue(CaseSid(static_cast<int>(i)))});
        unit.m_attributes.insert({cases[i].attribute, cases[i].written});
        units.push_back(unit);
    }
    return units;
}

} // namespace

// The test framework builds a new fixture object for each test, so every test starts with its own
// folder and file names need to be unique only within one test.
class FileStorage : public TempDir {};

// Puts all the cases into one backup, reads it once and then matches units to cases by SID,
// because units of one type come back in no promised order.
TEST_F(FileStorage, EveryAttributeTypeRoundTrips)
{
    const auto cases = ComputerCases();
    std::vector<CUnit> units = ComputerUnits(cases);
    // GUIDs live in the other types.
    const torva::GUID guid = torva::CGuid().GetGuid();
    CUnit ou(u"organizationalUnit");
    ou.m_attributes.insert({u"velmoraTWObjectGuid", attr_value(guid)});
    ou.m_attributes.insert({u"velmoraTWPolicyLink", attr_value(std::vector<std::u16string>{u"L1", u"L2"})});
    units.push_back(ou);
    CUnit policy(u"velmoraTWPolicyObject");
    // One byte short of the 16 of a GUID. Such a value is expected back as the zero GUID, not as
    // its 15 bytes and not as an error.
    const uint8_t short15[15] = {1, 2, 3};
    policy.m_attributes.insert({u"velmoraTWObjectGuid", attr_value(15, short15)});
    units.push_back(policy);

    const std::u16string path = WPath("types.bak");
    WriteBackup(path, units, torva::_time_t::time());
    const std::vector<CUnit> back = ReadAll(path);
    // Fatal on purpose: the checks at the end index from the back of this vector and need the
    // units to be there.
    ASSERT_EQ(back.size(), units.size());

    std::map<std::u16string, CUnit> computers;
    for (const auto& unit : back) {
        if (unit.m_name != u"computer") continue;
        const auto key = unit.m_attributes.find(u"velmoraTWObjectSid");
        ASSERT_NE(key, unit.m_attributes.end());
        // insert keeps the first of two equal keys, so a SID that came back twice or garbled into
        // another makes the map smaller and fails the size check below.
        computers.insert({bcp::SidValueToText(key->second), unit});
    }
    ASSERT_EQ(computers.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i << " " << torva::to_utf8(cases[i].attribute));
        const CUnit& unit = computers.at(CaseSid(static_cast<int>(i)));
        // The SID and the attribute under test. More would mean that attributes missing from the
        // unit are read back as empty ones.
        ASSERT_EQ(unit.m_attributes.size(), 2u);
        const auto value = unit.m_attributes.find(cases[i].attribute);
        ASSERT_NE(value, unit.m_attributes.end());
        // Bytes, blocks and the multi flag are compared one by one, so a failure shows which part
        // of the value was lost.
        EXPECT_EQ(value->second.data(), cases[i].expected.data());
        EXPECT_EQ(value->second.blocks(), cases[i].expected.blocks());
        EXPECT_EQ(value->second.multi(), cases[i].expected.multi());
    }

    // Types come back in key order: computer, organizationalUnit, policies.
    EXPECT_EQ(back[back.size() - 2].m_name, u"organizationalUnit");
    // velmoraTWOMS sorts between these two types, but this backup has no unit of it, so the single
    // organizational unit stands directly before the single policy.
    EXPECT_EQ(back[back.size() - 2].m_attributes, ou.m_attributes);
    EXPECT_EQ(back.back().m_name, u"velmoraTWPolicyObject");
    EXPECT_EQ(back.back().m_attributes.at(u"velmoraTWObjectGuid"), attr_value(torva::GUID{}));
}

// The writer's preparer makes a unit's text ahead of its Save, on other
// threads, after which the reader drops the values: the file holds the
// same texts as when each unit is saved from its values.
TEST_F(FileStorage, UnitsPreparedOnOtherThreadsAreWrittenAsFromTheirValues)
{
    const auto cases = ComputerCases();
    std::vector<CUnit> units = ComputerUnits(cases);
    CUnit ou(u"organizationalUnit");
    ou.m_attributes.insert({u"velmoraTWObjectGuid", attr_value(torva::CGuid().GetGuid())});
    ou.m_attributes.insert({u"velmoraTWPolicyLink", attr_value(std::vector<std::u16string>{u"L1", u"<&>"})});
    units.push_back(ou);

    const std::u16string plainPath = WPath("plain.bak"), preparedPath = WPath("prepared.bak");
    WriteBackup(plainPath, units, torva::_time_t::time());
    {
        // The inner scope releases the writer before the file is opened again below.
        SmartPtr<bcp::IWriter> writer(new bcp::CFileStorage(preparedPath, false, nullptr));
        writer->SetBackupDate(torva::_time_t::time());
        writer->SetDomainInfo(SampleDomain());
        writer->SetSchemaVersion({7, 17}, false);
        // Fetched after the schema version is set, since the writer does not know a unit's type
        // before that.
        const bcp::TUnitPreparer prepare = writer->GetUnitPreparer();
        ASSERT_TRUE(prepare);
        // Works on a copy, because clearing the attributes below would otherwise destroy the
        // source units.
        std::vector<CUnit> prepared = units;
        std::vector<std::thread> threads;
        // Each thread takes every third unit from its own start: thread 1 gets units 1, 4, 7 and
        // so on. No element is touched by two threads and the vector keeps its size, so the units
        // need no lock; the one prepare function is called from all three at once.
        for (size_t t = 0; t < 3; ++t)
            threads.emplace_back([&, t] {
                // The values go only when prepare reports success. Save then has nothing but
                // m_prepared to write from, which proves that the prepared text is what reaches
                // the file.
                for (size_t i = t; i < prepared.size(); i += 3)
                    if (prepare(prepared[i])) prepared[i].m_attributes.clear();
            });
        // Joined before the main thread reads the units, and before the assertion below can leave
        // the function: destroying a thread that is still joinable ends the process.
        for (auto& thread : threads) thread.join();
        for (const CUnit& unit : prepared) {
            ASSERT_FALSE(unit.m_prepared.empty());
            writer->Save(unit, true);
        }
        writer->Flush(false);
    }
    // Stream names are new GUIDs in each file: the texts are compared as sets.
    for (const std::u16string type : {u"computer", u"organizationalUnit"}) {
        auto texts = [&](const std::u16string& path) {
            // Read through the container itself, so that the stored XML is compared and not the
            // units parsed from it.
            SmartPtr<bcp::IBackupStorage> raw(new bcp::CComStorage(path, false));
            std::vector<std::u16string> all = raw->RestoreUnits(type);
            std::sort(all.begin(), all.end());
            return all;
        };
        const auto plain = texts(plainPath);
        // Without this count two empty lists would compare equal and the test would pass on files
        // that hold nothing.
        EXPECT_EQ(plain.size(), type == u"computer" ? cases.size() : 1u);
        EXPECT_EQ(texts(preparedPath), plain) << torva::to_utf8(type);
    }
}

// Takes the attribute list from the schema repository instead of spelling it out, so an attribute
// added to this type in schema 7.17 is tested without a change here.
TEST_F(FileStorage, UnitWithEveryAttributeOfItsTypeReadsBackEqual)
{
    CUnit unit(u"velmoraTWOMS");
    const auto schema = bcp::GetSchemaRepository()->GetSchema({7, 17});
    int n = 0;
    for (const auto& [name, info] : schema.at(u"velmoraTWOMS").attributes) {
        // Counts from 1 and goes into most of the values, so that two attributes swapped on the
        // way are noticed: the first integer possible is 1000, the next 2000, and blobs differ in
        // length as well as in bytes.
        ++n;
        switch (info.type) {
        case bcp::EType::SID: unit.m_attributes.insert({name, SidValue(u"S-1-5-21-7-8-9-" + torva::itow(n))}); break;
        case bcp::EType::Int: unit.m_attributes.insert({name, attr_value(int32_t(n * 1000))}); break;
        case bcp::EType::MultiString:
            unit.m_attributes.insert({name, attr_value(std::vector<std::u16string>{name, u"<" + name + u">"})});
            break;
        case bcp::EType::String: unit.m_attributes.insert({name, attr_value((u"text & " + name).c_str())}); break;
        case bcp::EType::Blob: unit.m_attributes.insert({name, attr_value(Bytes(100 + n, n))}); break;
        // FAIL leaves the test at once. An attribute of a type without a case here therefore has
        // to be given a sample value before the test can pass.
        default: FAIL() << "unexpected type in velmoraTWOMS";
        }
    }
    // An attribute the type does not name is not written.
    CUnit written = unit;
    // Added to the copy alone; unit stays as the expected result, so the comparison at the end
    // fails if the extra attribute comes back.
    written.m_attributes.insert({u"notInSchema", attr_value(u"x")});

    const std::u16string path = WPath("oms.bak");
    WriteBackup(path, {written}, torva::_time_t::time());
    const auto back = ReadAll(path);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].m_name, unit.m_name);
    EXPECT_EQ(back[0].m_attributes, unit.m_attributes);
}

TEST_F(FileStorage, HeaderRecordsRoundTrip)
{
    const std::u16string path = WPath("header.bak");
    // The count is in milliseconds since 1970. Its last three digits, 123, would turn into 000 if
    // the record kept whole seconds, and the comparison would fail.
    const torva::_time_t date(1797598435123);  // 2026-12-18, with milliseconds
    WriteBackup(path, {}, date);

    SmartPtr<bcp::IReader> reader(new bcp::CFileStorage(path, false, nullptr));
    // Any order, any number of times.
    EXPECT_EQ(reader->GetDomainInfo(), SampleDomain());
    const bcp::TSchemaVersion version = reader->GetSchemaVersion();
    EXPECT_EQ(version.Major, 7u);
    EXPECT_EQ(version.Minor, 17u);
    // Read twice in a row, with the version read again after it, to show that reading a record
    // neither uses it up nor disturbs another.
    EXPECT_EQ(reader->GetBackupDate(), date);
    EXPECT_EQ(reader->GetBackupDate(), date);
    EXPECT_EQ(reader->GetSchemaVersion(), version);
}

// Pins the exact stored text, which a round trip cannot do: a change made to writer and reader
// alike would pass there and still make existing backups unreadable.
TEST_F(FileStorage, HeaderStreamsHoldTheDocumentedTexts)
{
    const std::u16string path = WPath("texts.bak");
    WriteBackup(path, {}, torva::_time_t(0));
    SmartPtr<bcp::IBackupStorage> raw(new bcp::CComStorage(path, false));
    EXPECT_EQ(raw->ReadBackupInfo(u"SchemeVersion"), u"<Version><Major>7</Major><Minor>17</Minor></Version>");
    // The elements stand in the order cn, dn, id, name, which is not the order of the fields in
    // SampleDomain. The sample name holds all five characters that XML has predefined entities
    // for, and each must be escaped.
    EXPECT_EQ(raw->ReadBackupInfo(u"DomainInfo"),
              u"<DomainInfo><cn>tarnwick.example/Security &amp; Co</cn><dn>DC=Security,DC=Tarnwick</dn>"
              u"<id>{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}</id>"
              u"<name>Tarnwick &lt;&amp;&gt; &quot;test&quot; &apos;domain&apos;</name></DomainInfo>");
    EXPECT_EQ(raw->ReadBackupInfo(u"Date"), u"1970-01-01T00:00:00.000Z");
}

TEST_F(FileStorage, UnitStreamHoldsTheDocumentedXml)
{
    const std::u16string path = WPath("ou.bak");
    CUnit ou(u"organizationalUnit");
    const torva::CGuid guid;
    // The link is inserted before the GUID, yet the expected text has the GUID first: the order of
    // the elements does not follow the order of insertion.
    ou.m_attributes.insert({u"velmoraTWPolicyLink", attr_value(std::vector<std::u16string>{u"L1", u"L2"})});
    ou.m_attributes.insert({u"velmoraTWObjectGuid", attr_value(guid.GetGuid())});
    WriteBackup(path, {ou}, torva::_time_t::time());
    SmartPtr<bcp::IBackupStorage> raw(new bcp::CComStorage(path, false));
    const auto texts = raw->RestoreUnits(u"organizationalUnit");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], u"<Unit type=\"organizationalUnit\"><velmoraTWObjectGuid>" + guid.toString() +
                            u"</velmoraTWObjectGuid><velmoraTWPolicyLink><string>L1</string><string>L2</string>"
                            u"</velmoraTWPolicyLink></Unit>");
}

// Names in a compound file may have at most 31 characters. A GUID text in braces has 38, so its
// last seven, "D2E1F0}" in the first case, are dropped; the others show that 32 loses one, 31
// stays whole and a short name is not padded.
TEST_F(FileStorage, StreamNamesAreGuidTextsCutTo31)
{
    EXPECT_EQ(bcp::CFileStorage::MakeStreamName(u"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"),
              u"{0F1E2D3C-4B5A-6978-8796-A5B4C3");
    EXPECT_EQ(bcp::CFileStorage::MakeStreamName(std::u16string(32, u'a')), std::u16string(31, u'a'));
    EXPECT_EQ(bcp::CFileStorage::MakeStreamName(std::u16string(31, u'b')), std::u16string(31, u'b'));
    EXPECT_EQ(bcp::CFileStorage::MakeStreamName(u"short"), u"short");
}

TEST_F(FileStorage, WriterTracesAndErrors)
{
    SmartPtr<CRecordingTrace> trace(new CRecordingTrace);
    const std::u16string path = WPath("errors.bak");
    {
        SmartPtr<bcp::IWriter> writer(new bcp::CFileStorage(path, false, SmartPtr<torva::ITraceService>(trace)));
        // No schema version yet: the unit's type is unknown.
        try {
            // This failure must leave the writer usable, since the same object is given its
            // version and completes a backup below.
            writer->Save(CUnit(u"computer"), true);
            ADD_FAILURE() << "no exception";
        } catch (const torva::CIndexOutOfRangeException& e) {
            EXPECT_NE(std::string(e.what()).find("unit.m_name"), std::string::npos);
        }
        writer->SetBackupDate(torva::_time_t(0));
        writer->SetSchemaVersion({7, 17}, false);
        // The version is known by now, but schema 7.17 has no type user, so the lookup fails with
        // the same exception as before.
        EXPECT_THROW(writer->Save(CUnit(u"user")), torva::CIndexOutOfRangeException);
        CUnit unit(u"organizationalUnit");
        unit.m_attributes.insert({u"velmoraTWObjectGuid", attr_value(torva::CGuid().GetGuid())});
        writer->Save(unit, false);
        writer->Flush(false);
    }
    EXPECT_EQ(trace->Count(0, u"[bcp::CFileStorage::SetBackupDate] Begin \n"), 1u);
    EXPECT_EQ(trace->Count(0, u"[bcp::CFileStorage::SetBackupDate] End\n"), 1u);
    EXPECT_EQ(trace->Count(0, u"[bcp::CFileStorage::SetBackupDate] DateTime: 1970-01-01T00:00:00.000Z"), 1u);
    EXPECT_EQ(trace->Count(0, u"[bcp::CFileStorage::SetSchemaVersion] m_scheme.size: 4"), 1u);
    EXPECT_EQ(trace->Count(0, u"[bcp::CFileStorage::SetSchemaVersion] Schema Version: "
                              u"<Version><Major>7</Major><Minor>17</Minor></Version>"),
              1u);
    // Save is called three times above and two of the calls write this line, so at least one that
    // threw is among them: the flags are traced before the type lookup can fail.
    EXPECT_EQ(trace->Count(0, u"[bcp::CFileStorage::Save] Save with flags \u2014 just save"), 2u);
    EXPECT_EQ(trace->Count(0, u"[bcp::CFileStorage::Save] unit.m_name: organizationalUnit"), 1u);
    // Only the start is compared because the GUID that follows is new in each run.
    EXPECT_TRUE(trace->HasPrefix(0, u"[bcp::CFileStorage::Save] unitData: <Unit type=\"organizationalUnit\">"));
    // GetXml walks the attributes of the type, not those of the unit. The unit holds just its
    // GUID, so velmoraTWPolicyLink is visited as well and reported once as not found, with
    // category 1, and the unit is still saved.
    EXPECT_EQ(trace->Count(0, u"[bcp::CFileStorage::GetXml] Current attribute: velmoraTWPolicyLink"), 1u);
    EXPECT_EQ(trace->Count(1, u"[bcp::CFileStorage::GetXml] Current attribute is not found"), 1u);
    EXPECT_EQ(trace->Count(0, u"[bcp::CFileStorage::Flush] CFileStorage flush \u2014 do nothing"), 1u);
    // The trace of Flush says that it does nothing, but the file depends on the call: a writer
    // released without it leaves no file, as the AtomicFile tests check.
    EXPECT_TRUE(std::filesystem::exists(Path("errors.bak")));
}

TEST_F(FileStorage, ReaderTracesAndLongValuesAreCut)
{
    // Longer than the 64 characters the trace keeps of a value. The cut is for the trace alone;
    // the value itself must come back with all 200.
    const std::u16string longText(200, u'x');
    CUnit unit(u"velmoraTWPolicyObject");
    unit.m_attributes.insert({u"velmoraTWObjectGuid", attr_value(torva::CGuid().GetGuid())});
    unit.m_attributes.insert({u"velmoraTWPolicyBase", attr_value(longText.c_str())});
    const std::u16string path = WPath("long.bak");
    WriteBackup(path, {unit}, torva::_time_t(0));

    SmartPtr<CRecordingTrace> trace(new CRecordingTrace);
    // The backup was written without a trace service, so the records counted below come from the
    // reader alone.
    const auto back = ReadAll(path, SmartPtr<torva::ITraceService>(trace));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].m_attributes.at(u"velmoraTWPolicyBase").as_string(), longText);
    EXPECT_EQ(trace->Count(0, u"[bcp::CFileStorage::MakeUnit] data: " + std::u16string(64, u'x')), 1u);
    EXPECT_EQ(trace->Count(0, u"[bcp::CFileStorage::MakeUnit] condition: Unit/velmoraTWPolicyBase"), 1u);
    EXPECT_EQ(trace->Count(0, u"[bcp::CFileStorage::Reset] m_scheme.size: 4"), 1u);
    EXPECT_EQ(trace->Count(0, u"[bcp::CFileStorage::GetCurrent] Object Type: velmoraTWPolicyObject"), 1u);
    // The attributes the unit lacked are left out, each with a warning.
    EXPECT_EQ(trace->Count(1, u"[bcp::CFileStorage::MakeUnit] Attribute velmoraTWPolicyType not found in Unit!"), 1u);
    // The GUID and the policy base. Attributes the file lacks are not filled in with empty values.
    EXPECT_EQ(back[0].m_attributes.size(), 2u);
    // Three types are missing from the file: traced and read as empty.
    EXPECT_TRUE(trace->HasPrefix(
        1, u"[bcp::CFileStorage::GetCurrent] Objects with type computer are missing in backup file. Error: "));
    EXPECT_TRUE(trace->HasPrefix(
        1, u"[bcp::CFileStorage::GetCurrent] Objects with type velmoraTWOMS are missing in backup file. Error: "));
}

TEST_F(FileStorage, EmptyBackupEnumeratesEveryTypeAsEmpty)
{
    const std::u16string path = WPath("empty.bak");
    WriteBackup(path, {}, torva::_time_t(0));
    SmartPtr<CRecordingTrace> trace(new CRecordingTrace);
    SmartPtr<bcp::IReader> reader(new bcp::CFileStorage(path, false, SmartPtr<torva::ITraceService>(trace)));
    reader->Reset();
    std::vector<size_t> sizes;
    while (reader->MoveNext()) {
        bcp::CUnitEnumerator units = reader->GetCurrent();
        units.Reset();
        size_t n = 0;
        while (units.MoveNext()) ++n;
        // Recorded for empty types too: four zeros show that each type of the schema was visited,
        // where skipped types would give a shorter list.
        sizes.push_back(n);
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{0, 0, 0, 0}));
    // Going on past the end stays at the end, and GetCurrent then throws instead of handing out
    // the last type again.
    EXPECT_FALSE(reader->MoveNext());
    try {
        (void)reader->GetCurrent();
        ADD_FAILURE() << "no exception";
    } catch (const torva::CIndexOutOfRangeException& e) {
        EXPECT_NE(std::string(e.what()).find("m_schema is empty!"), std::string::npos);
    }
    size_t warnings = 0;
    // Category 1 marks a warning, and there is one for each type that has no storage in the file,
    // which here is all four.
    for (const auto& [c, t] : trace->records) warnings += c == 1 ? 1 : 0;
    EXPECT_EQ(warnings, 4u);
    // Reset starts over.
    reader->Reset();
    EXPECT_TRUE(reader->MoveNext());
}

TEST_F(FileStorage, UnknownSchemaVersionHasNoTypes)
{
    const std::u16string path = WPath("v8.bak");
    // Only header records are written. The writer accepts a version the repository does not know
    // as long as no unit is saved.
    WriteBackup(path, {}, torva::_time_t(0), nullptr, {8, 0});
    SmartPtr<bcp::IReader> reader(new bcp::CFileStorage(path, false, nullptr));
    EXPECT_EQ(reader->GetSchemaVersion(), (bcp::TSchemaVersion{8, 0}));
    EXPECT_FALSE(reader->MoveNext());  // no Reset yet
    reader->Reset();
    // An unknown version is no error for Reset: it gives an empty enumeration. A missing version
    // record is different and makes Reset throw, as MissingHeaderStreamsFailWithArgumentErrors
    // checks.
    EXPECT_FALSE(reader->MoveNext());
    EXPECT_THROW((void)reader->GetCurrent(), torva::CIndexOutOfRangeException);
}

// ---- damaged and foreign files ----------------------------------------------

class DamagedFile : public TempDir {
protected:
    // A file made through the container directly, with only what a test puts in.
    SmartPtr<bcp::IBackupStorage> Make(const std::string& name)
    {
        // Remembered so that Reader() opens the file made last. The tests call Complete on the
        // storage and release it before they read.
        m_path = WPath(name);
        return SmartPtr<bcp::IBackupStorage>(new bcp::CComStorage(m_path, false));
    }
    // Each flag leaves out one record, so a test can take away just the part it is about.
    void WriteHeader(bcp::IBackupStorage& s, bool version = true, bool date = true, bool domain = true)
    {
        if (version) s.WriteBackupInfo(u"SchemeVersion", u"<Version><Major>7</Major><Minor>17</Minor></Version>");
        if (date) s.WriteBackupInfo(u"Date", u"2026-12-18T12:43:55.123Z");
        // Empty elements are enough for a readable record. It is an absent element that fails, as
        // the next but one test shows with name.
        if (domain) s.WriteBackupInfo(u"DomainInfo", u"<DomainInfo><cn/><dn/><id/><name/></DomainInfo>");
    }
    SmartPtr<bcp::IReader> Reader() { return SmartPtr<bcp::IReader>(new bcp::CFileStorage(m_path, false, nullptr)); }
    std::u16string m_path;
};

TEST_F(DamagedFile, MissingHeaderStreamsFailWithArgumentErrors)
{
    {
        auto s = Make("noheader.bak");
        WriteHeader(*s, false, false, false);
        // Gives the file some content, so that it is a proper container which merely lacks the
        // three header records.
        s->WriteBackupInfo(u"Other", u"x");
        s->Complete();
    }
    auto reader = Reader();
    EXPECT_THROW((void)reader->GetSchemaVersion(), torva::CArgumentException);
    EXPECT_THROW((void)reader->GetBackupDate(), torva::CArgumentException);
    EXPECT_THROW((void)reader->GetDomainInfo(), torva::CArgumentException);
    // Reset needs the schema version to know which types to enumerate, so it fails along with the
    // getters. Constructing the reader does not.
    EXPECT_THROW(reader->Reset(), torva::CArgumentException);
}

TEST_F(DamagedFile, HeaderWithoutItsElementsFailsNamingThePath)
{
    {
        auto s = Make("partial.bak");
        s->WriteBackupInfo(u"SchemeVersion", u"<Version><Major>7</Major></Version>");
        s->WriteBackupInfo(u"DomainInfo", u"<DomainInfo><cn/><dn/><id/></DomainInfo>");
        s->Complete();
    }
    auto reader = Reader();
    try {
        (void)reader->GetSchemaVersion();
        ADD_FAILURE() << "no exception";
    } catch (const torva::CArgumentException& e) {
        // The path in the message tells a damaged record apart from a missing one and says which
        // element to look for.
        EXPECT_NE(std::string(e.what()).find("Version/Minor"), std::string::npos) << e.what();
    }
    EXPECT_THROW((void)reader->GetDomainInfo(), torva::CArgumentException);
}

// Units are read one stream at a time: the damaged one fails when the
// enumeration reaches it.
TEST_F(DamagedFile, DamagedUnitXmlFailsWhenItIsReached)
{
    // The last text is well-formed. What it lacks is the type attribute on Unit, and it is refused
    // even though it lies in the storage of type computer.
    for (const std::u16string text :
         {u"<Unit type=\"computer\"><velmoraTWObjectSid>S-1-1-0</velmoraTWObjectSid>",  // cut short
          u"not xml at all", u"", u"<Unit><velmoraTWObjectSid>S-1-1-0</velmoraTWObjectSid></Unit>"}) {
        SCOPED_TRACE(torva::to_utf8(text));
        {
            auto s = Make("damaged.bak");
            WriteHeader(*s);
            // The name has the 31 characters that MakeStreamName leaves of a GUID text.
            s->BackupUnit(text, u"computer", u"{00000000-0000-0000-0000-000000");
            s->Complete();
        }
        auto reader = Reader();
        reader->Reset();
        // Moving to the type, GetCurrent and the enumerator's Reset must all succeed; the text is
        // parsed no earlier than the enumerator's MoveNext.
        ASSERT_TRUE(reader->MoveNext());
        bcp::CUnitEnumerator units = reader->GetCurrent();
        units.Reset();
        EXPECT_THROW((void)units.MoveNext(), torva::CArgumentException);
        // The next text is written to a new file of the same name, so this one has to go, and
        // Windows does not remove a file that is held open.
        reader.Release();
        std::filesystem::remove(Path("damaged.bak"));
    }
}

// Unit, attribute, string: nothing deeper is ever written, so a deeper unit
// is refused as damaged, also one nested far past what a recursion survives.
TEST_F(DamagedFile, UnitNestedDeeperThanTheFormatIsRefused)
{
    std::u16string deep = u"<Unit type=\"computer\">";
    // Opening and closing tags are balanced, so the text is well-formed and nothing but its depth
    // can be the reason for refusing it.
    for (int i = 0; i < 200000; ++i) deep += u"<velmoraTWObjectSid>";
    for (int i = 0; i < 200000; ++i) deep += u"</velmoraTWObjectSid>";
    deep += u"</Unit>";
    // Depth counts the Unit element as 1. In the first text the attribute is 2, string 3 and x 4,
    // one too many. In the second, 200000 nested elements inside Unit give 200001; the message
    // names the full depth, so counting does not stop at the first level beyond the limit.
    const struct {
        std::u16string text;
        std::string message;
    } cases[] = {
        {u"<Unit type=\"computer\"><velmoraTWObjectSid><string><x>S-1-1-0</x></string></velmoraTWObjectSid></Unit>",
         "Damaged unit: elements nested 4 deep, more than 3"},
        {deep, "Damaged unit: elements nested 200001 deep, more than 3"},
    };
    for (const auto& c : cases) {
        {
            auto s = Make("deep.bak");
            WriteHeader(*s);
            s->BackupUnit(c.text, u"computer", u"{00000000-0000-0000-0000-000000");
            s->Complete();
        }
        auto reader = Reader();
        reader->Reset();
        ASSERT_TRUE(reader->MoveNext());
        try {
            bcp::CUnitEnumerator units = reader->GetCurrent();
            units.Reset();
            (void)units.MoveNext();
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const torva::CArgumentException& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        reader.Release();
        std::filesystem::remove(Path("deep.bak"));
    }
}

// The seeds the units fuzz target starts from are whole backups: their
// header records and every unit read without an error.
TEST(FuzzSeeds, ReadWhole)
{
    // The unit counts are part of the check: a seed whose units were skipped instead of read would
    // raise no error and still be caught.
    const struct {
        const char* file;
        size_t units;
    } seeds[] = {{"every-type.bak", 8}, {"foreign-forms.bak", 2}, {"header-only.bak", 0}};
    for (const auto& seed : seeds) {
        SCOPED_TRACE(seed.file);
        // QUILLORY_SOURCE_DIR must be defined by the build. The seeds are read from the source
        // tree, so this test needs no scratch folder.
        const std::u16string path = torva::from_utf8(std::string(QUILLORY_SOURCE_DIR) + "/fuzz/units/corpus/" + seed.file);
        SmartPtr<bcp::IReader> reader(new bcp::CFileStorage(path, false, nullptr));
        // ReadAll touches neither the date nor the domain record, so they are read here.
        EXPECT_NO_THROW((void)reader->GetBackupDate());
        EXPECT_NO_THROW((void)reader->GetDomainInfo());
        reader.Release();
        EXPECT_EQ(ReadAll(path).size(), seed.units);
    }
}

TEST_F(DamagedFile, ForeignUnitIsReadByTheStorageItLiesIn)
{
    {
        auto s = Make("foreign.bak");
        WriteHeader(*s);
        // Indented, with a declaration and a CDATA section; no MultiString element.
        s->BackupUnit(u"<?xml version=\"1.0\"?>\r\n<Unit type=\"organizationalUnit\">\r\n"
                      u"  <velmoraTWObjectGuid><![CDATA[{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}]]></velmoraTWObjectGuid>\r\n"
                      u"</Unit>",
                      u"organizationalUnit", u"a");
        s->Complete();
    }
    const auto units = ReadAll(m_path);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].m_name, u"organizationalUnit");
    // The unit has no velmoraTWPolicyLink and must not gain an empty one, nor may the line breaks
    // and indentation between elements count as content. The CDATA text has to give the same GUID
    // as plain text would.
    ASSERT_EQ(units[0].m_attributes.size(), 1u);
    EXPECT_EQ(bcp::GuidValueToText(units[0].m_attributes.at(u"velmoraTWObjectGuid")),
              u"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
}

// ---- the backup file appears only when the backup ends well ------------------

class AtomicFile : public TempDir {};

// Ends the writer's life after one good Save and one that throws, the way a transfer that breaks
// off would.
TEST_F(AtomicFile, WriterReleasedWithoutFlushLeavesNoFile)
{
    const std::u16string path = WPath("never.bak");
    {
        SmartPtr<bcp::IWriter> writer(new bcp::CFileStorage(path, false, nullptr));
        writer->SetBackupDate(torva::_time_t(0));
        writer->SetDomainInfo(SampleDomain());
        writer->SetSchemaVersion({7, 17}, false);
        CUnit unit(u"organizationalUnit");
        unit.m_attributes.insert({u"velmoraTWObjectGuid", attr_value(torva::CGuid().GetGuid())});
        writer->Save(unit);
        EXPECT_THROW(writer->Save(CUnit(u"unknownType")), torva::CIndexOutOfRangeException);
    }
    EXPECT_FALSE(std::filesystem::exists(Path("never.bak")));
    // Looks at the whole folder, so a temporary file left under any other name is caught as well.
    EXPECT_TRUE(Entries().empty());
}

TEST_F(AtomicFile, FailedRewriteKeepsThePreviousBackup)
{
    const std::u16string path = WPath("keep.bak");
    CUnit unit(u"organizationalUnit");
    unit.m_attributes.insert({u"velmoraTWObjectGuid", attr_value(torva::CGuid().GetGuid())});
    WriteBackup(path, {unit}, torva::_time_t(1000));
    std::ifstream in(Path("keep.bak"), std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as the
    // declaration of a function.
    const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    {
        SmartPtr<bcp::IWriter> writer(new bcp::CFileStorage(path, true, nullptr));
        // A date other than the first backup's 1000, so the comparison of bytes would fail if this
        // record reached the existing file.
        writer->SetBackupDate(torva::_time_t(2000));
        writer->SetSchemaVersion({7, 17}, false);
        // The transfer fails here; Flush is never called.
    }
    std::ifstream again(Path("keep.bak"), std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
    // Windows replaces no file that is still open.
    again.close();
    EXPECT_EQ(after, before);
    EXPECT_EQ(Entries(), std::vector<std::string>{"keep.bak"});
    EXPECT_EQ(ReadAll(path).size(), 1u);

    // A rewrite that ends well replaces it.
    WriteBackup(path, {}, torva::_time_t(3000), nullptr, {7, 17}, true);
    // The three writers used the dates 1000, 2000 and 3000, so the date alone tells whose backup
    // is in the file now.
    SmartPtr<bcp::IReader> reader(new bcp::CFileStorage(path, false, nullptr));
    EXPECT_EQ(reader->GetBackupDate(), torva::_time_t(3000));
    EXPECT_EQ(Entries(), std::vector<std::string>{"keep.bak"});
}

TEST_F(AtomicFile, ExistingTargetWithoutRewriteFailsAtOnce)
{
    const std::u16string path = WPath("exists.bak");
    WriteBackup(path, {}, torva::_time_t(0));
    SmartPtr<bcp::IWriter> writer(new bcp::CFileStorage(path, false, nullptr));
    // The constructor accepts the path, and the first record to be written is refused. A transfer
    // thus fails before it has read and saved its units, not at the final Flush.
    EXPECT_THROW(writer->SetBackupDate(torva::_time_t(1)), torva::ESystemException);
}
