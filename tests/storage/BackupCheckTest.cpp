/*
 * Tests the check of a backup file by damaging sound ones. The fixture writes a small backup;
 * helpers then put, remove or add streams and storages through the compound-file library, and a
 * new checker reads the result. Its Run decodes whole units and hands them to an optional
 * callback, ListUnits takes the keys, and ReadUnit takes one stream again. The table of damages
 * compares the full list of problem lines, so wording, order and the absence of further problems
 * all count. An edit is committed before a checker opens the file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "FileStorageFixture.h"
#include "cfb/CompoundFile.h"
#include "common/Utf16Stream.h"
#include "model/BackupHelper.h"
#include "storage/BackupCheck.h"
#include "storage/BackupDecoder.h"
#include "storage/BackupFormat.h"
#include "support/Guid.h"
#include "support/Strings.h"
#include "support/Text.h"

using namespace filetest;
using bcp::attr_value;
using bcp::CUnit;

namespace {

// Sorts after S-1-5-21-1-2-3-4 as text, since at the first difference "-" comes before "0"; the
// listing test relies on that. It also differs from the default of SidElement, so one more stream
// with that default makes no key twice.
const std::u16string kComputerSid = u"S-1-5-21-1004336348-1177238915-682003330-1001";

CUnit Computer(const std::u16string& sid)
{
    // One attribute for each of five kinds of value. The text carries characters that XML must
    // escape, and the bytes hold a zero and 255, so a trip through the file that mangles either
    // shows up.
    CUnit unit(u"computer");
    unit.m_attributes[u"velmoraTWObjectSid"] = attr_value(bcp::StringToSid(sid));
    unit.m_attributes[u"velmoraTWProductBuild"] = attr_value(int32_t{-7});
    unit.m_attributes[u"velmoraTWComputerfAgent"] = attr_value(true);
    unit.m_attributes[u"velmoraTWComputerRegWSNumber"] = attr_value(u"room <7> & \"east\"");
    unit.m_attributes[u"velmoraTWComputerMosswynVK"] = attr_value(std::vector<uint8_t>{0, 1, 2, 255});
    return unit;
}

CUnit Ou(const std::u16string& guid, std::vector<std::u16string> links)
{
    CUnit unit(u"organizationalUnit");
    unit.m_attributes[u"velmoraTWObjectGuid"] = attr_value(torva::CGuid(guid).GetGuid());
    unit.m_attributes[u"velmoraTWPolicyLink"] = attr_value(links);
    return unit;
}

// A unit text of type computer with the given elements inside.
std::u16string ComputerText(const std::u16string& inner, const std::u16string& type = u"computer")
{
    // inner goes in unescaped, so a case can pass broken or foreign markup. type changes only the
    // attribute in the text, not the storage the stream is put in.
    return u"<Unit type=\"" + type + u"\">" + inner + u"</Unit>";
}
// A unit text of type organizationalUnit whose policy links hold links.
std::u16string OuText(const std::u16string& links)
{
    // The second group of this GUID is 1003, while the fixture's units have 1001 and 1002, so one
    // such stream beside them makes no key twice.
    return u"<Unit type=\"organizationalUnit\"><velmoraTWObjectGuid>{7B0D9E2C-1003-4A3B-9C8D-7E6F5A4B3C2D}"
           u"</velmoraTWObjectGuid><velmoraTWPolicyLink>" + links + u"</velmoraTWPolicyLink></Unit>";
}
std::u16string SidElement(const std::u16string& sid = u"S-1-5-21-1-2-3-4")
{
    return u"<velmoraTWObjectSid>" + sid + u"</velmoraTWObjectSid>";
}

// Changes the file through the compound-file library: put stream name with
// text into storage (empty: the root).
void PutStream(const std::u16string& path, const std::u16string& storageName, const std::u16string& name,
               const std::u16string& text)
{
    // A failing ASSERT_EQ leaves only this helper: the failure is recorded, but the calling test
    // goes on. The commit comes last, once the stream is written.
    cfb::Storage root, storage;
    ASSERT_EQ(cfb::OpenCompoundFile(torva::to_utf8(path), root), cfb::S_OK);
    if (storageName.empty()) {
        testcommon::WriteUtf16Stream(root, name, text);
    } else {
        if (cfb::Failed(root.OpenStorage(storageName, storage))) {
            ASSERT_EQ(root.CreateStorage(storageName, storage), cfb::S_OK);
        }
        testcommon::WriteUtf16Stream(storage, name, text);
    }
    ASSERT_EQ(root.Commit(), cfb::S_OK);
}

void Remove(const std::u16string& path, const std::u16string& name)
{
    // The name may be that of a stream, as with Date, or of a whole storage, as with
    // organizationalUnit.
    cfb::Storage root;
    ASSERT_EQ(cfb::OpenCompoundFile(torva::to_utf8(path), root), cfb::S_OK);
    ASSERT_EQ(root.DestroyElement(name), cfb::S_OK);
    ASSERT_EQ(root.Commit(), cfb::S_OK);
}

void AddStorage(const std::u16string& path, const std::u16string& parent, const std::u16string& name)
{
    // Unlike PutStream, this makes no missing parent: one that cannot be opened is a failure. An
    // empty parent means the root.
    cfb::Storage root, storage, inner;
    ASSERT_EQ(cfb::OpenCompoundFile(torva::to_utf8(path), root), cfb::S_OK);
    if (parent.empty()) {
        ASSERT_EQ(root.CreateStorage(name, inner), cfb::S_OK);
    } else {
        ASSERT_EQ(root.OpenStorage(parent, storage), cfb::S_OK);
        ASSERT_EQ(storage.CreateStorage(name, inner), cfb::S_OK);
    }
    ASSERT_EQ(root.Commit(), cfb::S_OK);
}

// Gives each test its own backup of three units: one computer and two of type organizationalUnit,
// the second without policy links. m_file names the file under test. A test may point it
// elsewhere, and Check then reads that file, since it builds a new checker at each call.
class BackupCheckTest : public TempDir {
protected:
    void SetUp() override
    {
        TempDir::SetUp();
        m_file = WPath("b.qbk");
        WriteBackup(m_file,
                    {Computer(kComputerSid), Ou(u"{7B0D9E2C-1001-4A3B-9C8D-7E6F5A4B3C2D}", {u"a", u"b"}),
                     Ou(u"{7B0D9E2C-1002-4A3B-9C8D-7E6F5A4B3C2D}", {})},
                    torva::_time_t::time());
    }
    bcp::TBackupReport Check() { return bcp::CBackupFileCheck(m_file).Run(); }

    std::u16string m_file;
};

TEST_F(BackupCheckTest, AFileAsTheToolWritesItIsSoundAndCountsItsUnitsInSchemaOrder)
{
    std::map<std::u16string, std::u16string> keys;  // key -> type
    bcp::CBackupFileCheck check(m_file);
    const bcp::TBackupReport report = check.Run(
        [&](const std::u16string& type, const std::u16string&, const std::u16string& key, const CUnit&) {
            keys[key] = type;
        });
    // The message after << is built only when the expectation fails, so front() is not called on
    // the empty list of a sound report.
    EXPECT_TRUE(report.Sound()) << torva::to_utf8(report.problems.front());
    ASSERT_EQ(report.types.size(), 2u);
    EXPECT_EQ(report.types[0].type, u"computer");
    EXPECT_EQ(report.types[0].units, 1u);
    EXPECT_EQ(report.types[1].type, u"organizationalUnit");
    EXPECT_EQ(report.types[1].units, 2u);
    EXPECT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[kComputerSid], u"computer");
    EXPECT_EQ(check.Domain(), SampleDomain());
    EXPECT_EQ(check.Version(), (bcp::TSchemaVersion{7, 17}));
}

TEST_F(BackupCheckTest, TheUnitsItReadsAreThoseARestoreReads)
{
    std::map<std::u16string, CUnit> checked;
    bcp::CBackupFileCheck check(m_file);
    // Filled side by side in the callback: entry i of streams and entry i of keys speak of the
    // same unit, which the last loop relies on when it reads each stream again.
    std::vector<std::pair<std::u16string, std::u16string>> streams;  // (type, stream), key
    std::vector<std::u16string> keys;
    check.Run([&](const std::u16string& type, const std::u16string& stream, const std::u16string& key, const CUnit& unit) {
        checked[key] = unit;
        streams.push_back({type, stream});
        keys.push_back(key);
    });
    std::map<std::u16string, CUnit> restored;
    // ReadAll gives units without their keys, so the key is made here: the schema names the key
    // attribute and its type, and ValueToText turns the value into the text form the checker hands
    // out.
    for (const CUnit& unit : ReadAll(m_file)) {
        std::u16string name, key;
        bcp::EType type{};
        bcp::FindPrimaryKey(bcp::GetSchemaRepository()->GetSchema({7, 17}).at(unit.m_name).attributes, name, type);
        bcp::ValueToText(type, unit.m_attributes.at(name), key);
        restored[key] = unit;
    }
    ASSERT_EQ(checked.size(), restored.size());
    // The sizes are equal by now. A key that checked lacks would be added by operator[] as a
    // default unit, and the comparisons would then fail on it rather than pass over it.
    for (const auto& [key, unit] : restored) {
        EXPECT_EQ(checked[key].m_name, unit.m_name);
        EXPECT_EQ(checked[key].m_attributes, unit.m_attributes) << torva::to_utf8(key);
    }
    // And read again one by one, as an export does.
    for (size_t i = 0; i < streams.size(); ++i)
        EXPECT_EQ(check.ReadUnit(streams[i].first, streams[i].second).m_attributes, checked[keys[i]].m_attributes);
}

// damage edits the copy whose path it is given; problems is the complete list expected from
// checking that copy, in order.
struct TDamageCase {
    const char* name;
    std::function<void(const std::u16string& file)> damage;
    std::vector<std::u16string> problems;
};

TEST_F(BackupCheckTest, EachDamageIsOneProblemLineNamingTheStream)
{
    // The lambdas below capture this by reference, so it has to outlive the table.
    const std::u16string sid = SidElement();
    // The truncated text of the first case is 35 characters long, 22 for the Unit tag and 13 of
    // the next, so offset 34 is its last character.
    const std::vector<TDamageCase> cases = {
        {"a truncated unit",
         [](const std::u16string& f) { PutStream(f, u"computer", u"bad", u"<Unit type=\"computer\"><velmoraTWObj"); },
         {u"computer/bad: Not well-formed XML: Error parsing start element tag at offset 34"}},
        {"an Int outside 32 bits",
         [&](const std::u16string& f) {
             // 4294967296 is 2 to the 32nd, one past even the unsigned range. The part in brackets
             // tells what a restore would store: the number held at 2147483647, the largest signed
             // 32-bit integer.
             PutStream(f, u"computer", u"bad",
                       ComputerText(sid + u"<velmoraTWProductBuild>4294967296</velmoraTWProductBuild>"));
         },
         {u"computer/bad: velmoraTWProductBuild: \"4294967296\" is not a 32-bit integer (a restore would write "
          u"\"2147483647\")"}},
        {"an Int not in its decimal form",
         [&](const std::u16string& f) {
             // The number itself fits; it is told because a restore would write 42, not the text
             // that stands here.
             PutStream(f, u"computer", u"bad", ComputerText(sid + u"<velmoraTWProductBuild>+0042</velmoraTWProductBuild>"));
         },
         {u"computer/bad: velmoraTWProductBuild: \"+0042\" is not a 32-bit integer (a restore would write \"42\")"}},
        {"a Bool other than true or false",
         [&](const std::u16string& f) {
             // Case counts: True is not true, and a restore would take it for false, turning the
             // flag round.
             PutStream(f, u"computer", u"bad", ComputerText(sid + u"<velmoraTWComputerfAgent>True</velmoraTWComputerfAgent>"));
         },
         {u"computer/bad: velmoraTWComputerfAgent: \"True\" is neither true nor false (a restore would write "
          u"\"false\")"}},
        {"a SID that is none",
         [&](const std::u16string& f) {
             PutStream(f, u"computer", u"bad", ComputerText(sid + u"<velmoraTWOMSParentSID>S-x</velmoraTWOMSParentSID>"));
         },
         {u"computer/bad: velmoraTWOMSParentSID: \"S-x\" is not a SID"}},
        {"base64 that is none",
         [&](const std::u16string& f) {
             PutStream(f, u"computer", u"bad", ComputerText(sid + u"<velmoraTWComputerMosswynVK>AAE</velmoraTWComputerMosswynVK>"));
         },
         {u"computer/bad: velmoraTWComputerMosswynVK: \"AAE\" is not base64"}},
        {"base64 with bits beyond its bytes",
         [&](const std::u16string& f) {
             // Two characters carry 12 bits, of which one byte takes 8. A is 000000 and B is
             // 000001, so the byte is 0 and the four bits left over are 0001. They have no place
             // in the byte, and writing it back gives AA==.
             PutStream(f, u"computer", u"bad", ComputerText(sid + u"<velmoraTWComputerMosswynVK>AB==</velmoraTWComputerMosswynVK>"));
         },
         {u"computer/bad: velmoraTWComputerMosswynVK: \"AB==\" is not base64 (a restore would write \"AA==\")"}},
        {"text holding U+0000",
         [&](const std::u16string& f) {
             // The zero comes as a character reference, so the stream itself holds none; the next
             // case puts in the raw character.
             PutStream(f, u"computer", u"bad",
                       ComputerText(sid + u"<velmoraTWComputerRegWSNumber>a&#x0;b</velmoraTWComputerRegWSNumber>"));
         },
         {u"computer/bad: velmoraTWComputerRegWSNumber: text holds U+0000 (a restore would cut it there)"}},
        {"a raw U+0000 in the stream",
         [&](const std::u16string& f) {
             // Offset 79 counts characters from 0: 22 for the Unit tag and 57 for the SID element,
             // which is 20 and 21 for its tags and 16 for the SID.
             PutStream(f, u"computer", u"bad", ComputerText(sid + std::u16string(1, u'\0')));
         },
         {u"computer/bad: holds U+0000 at offset 79, which XML cannot carry"}},
        {"a missing key",
         [](const std::u16string& f) {
             PutStream(f, u"computer", u"bad", ComputerText(u"<velmoraTWProductBuild>1</velmoraTWProductBuild>"));
         },
         {u"computer/bad: velmoraTWObjectSid: the key is missing"}},
        {"an empty key",
         [](const std::u16string& f) { PutStream(f, u"computer", u"bad", ComputerText(SidElement(u""))); },
         {u"computer/bad: velmoraTWObjectSid: the key is missing"}},
        {"a duplicate key",
         [&](const std::u16string& f) {
             // The key is new to the file, so only these two clash. The line stands on the later
             // stream and names the earlier one.
             PutStream(f, u"computer", u"bad1", ComputerText(sid));
             PutStream(f, u"computer", u"bad2", ComputerText(sid));
         },
         {u"computer/bad2: key S-1-5-21-1-2-3-4 is also the key of computer/bad1"}},
        {"a unit of another type in the storage",
         [&](const std::u16string& f) { PutStream(f, u"computer", u"bad", ComputerText(sid, u"velmoraTWOMS")); },
         {u"computer/bad: type \"velmoraTWOMS\" is not the type of its storage"}},
        {"a root other than Unit",
         [&](const std::u16string& f) { PutStream(f, u"computer", u"bad", u"<Object type=\"computer\"/>"); },
         {u"computer/bad: the root element is Object, not Unit"}},
        {"elements nested deeper than a restore reads",
         [&](const std::u16string& f) {
             // Depth counts from the root: Unit is 1, velmoraTWOMSShedule 2, a 3 and b 4.
             PutStream(f, u"computer", u"bad",
                       ComputerText(sid + u"<velmoraTWOMSShedule><a><b>x</b></a></velmoraTWOMSShedule>"));
         },
         {u"computer/bad: elements nested 4 deep, more than 3"}},
        {"two units in one stream",
         [&](const std::u16string& f) {
             PutStream(f, u"computer", u"bad", ComputerText(sid) + ComputerText(SidElement(u"S-1-5-21-1-2-3-5")));
         },
         {u"computer/bad: more than one root element, or text beside it"}},
        {"an element the type does not name, and one twice",
         [&](const std::u16string& f) {
             // One stream, two problems: the foreign element is told before the doubled one,
             // though it comes last in the text.
             PutStream(f, u"computer", u"bad",
                       ComputerText(sid + sid + u"<velmoraTWObjectGuid>x</velmoraTWObjectGuid>"));
         },
         {u"computer/bad: element velmoraTWObjectGuid is not an attribute of computer",
          u"computer/bad: element velmoraTWObjectSid appears 2 times"}},
        {"a MultiString holding other elements",
         [](const std::u16string& f) {
             PutStream(f, u"organizationalUnit", u"bad",
                       u"<Unit type=\"organizationalUnit\"><velmoraTWObjectGuid>{7B0D9E2C-1003-4A3B-9C8D-7E6F5A4B3C2D}"
                       u"</velmoraTWObjectGuid><velmoraTWPolicyLink><string>a</string><link>b</link>"
                       u"</velmoraTWPolicyLink></Unit>");
         },
         {u"organizationalUnit/bad: velmoraTWPolicyLink: element link is not a string"}},
        {"one value twice in a multi-string",
         [](const std::u16string& f) { PutStream(f, u"organizationalUnit", u"bad", OuText(u"<string>a</string><string>b</string><string>a</string>")); },
         {u"organizationalUnit/bad: velmoraTWPolicyLink: \"a\" is given twice (the server takes each value once)"}},
        {"empty strings in a multi-string",
         [](const std::u16string& f) { PutStream(f, u"organizationalUnit", u"bad", OuText(u"<string/><string>a</string><string></string>")); },
         {u"organizationalUnit/bad: velmoraTWPolicyLink: an empty string (the server takes no empty value)"}},
        {"loose text in a multi-string",
         [](const std::u16string& f) { PutStream(f, u"organizationalUnit", u"bad", OuText(u"lost<string>a</string> too")); },
         {u"organizationalUnit/bad: velmoraTWPolicyLink: text \"lost too\" outside its string elements (a restore "
          u"would drop it)"}},
        {"a storage inside a type storage",
         [](const std::u16string& f) { AddStorage(f, u"computer", u"inner"); },
         {u"computer/inner: a storage inside a type storage"}},
        {"an unknown storage at the root",
         [](const std::u16string& f) { AddStorage(f, u"", u"computers"); },
         {u"computers: unknown storage at the root"}},
        {"an unknown stream at the root",
         [](const std::u16string& f) { PutStream(f, u"", u"Notes", u"x"); },
         {u"Notes: unknown stream at the root"}},
        {"a header record missing",
         [](const std::u16string& f) { Remove(f, u"Date"); },
         {u"Date: missing"}},
        {"a date that is none",
         [](const std::u16string& f) { PutStream(f, u"", u"Date", u"yesterday"); },
         {u"Date: \"yesterday\" is not an ISO 8601 time"}},
        {"a domain record without its dn",
         [](const std::u16string& f) {
             PutStream(f, u"", u"DomainInfo", u"<DomainInfo><cn>c</cn><id>i</id><name>n</name></DomainInfo>");
         },
         {u"DomainInfo: no dn element"}},
        {"a schema version with letters",
         [](const std::u16string& f) {
             PutStream(f, u"", u"SchemeVersion", u"<Version><Major>7x</Major><Minor>17</Minor></Version>");
         },
         {u"SchemeVersion: Major \"7x\" is not an unsigned 32-bit number"}},
    };
    // m_file is pointed at a new copy each round, so the path of the sound file is kept first.
    // Without a fresh copy the damage of one case would show up in the next.
    const std::u16string pristine = m_file;
    for (size_t i = 0; i < cases.size(); ++i) {
        const TDamageCase& c = cases[i];
        m_file = WPath("case" + std::to_string(i) + ".qbk");
        std::filesystem::copy_file(torva::to_utf8(pristine), torva::to_utf8(m_file));
        c.damage(m_file);
        const bcp::TBackupReport report = Check();
        std::vector<std::string> got, want;
        for (const auto& p : report.problems) got.push_back(torva::to_utf8(p));
        for (const auto& p : c.problems) want.push_back(torva::to_utf8(p));
        EXPECT_EQ(got, want) << c.name;
    }
}

// Keys held twice are found once the storage is read; each line comes
// where the stream it names comes among the problems of the others.
TEST_F(BackupCheckTest, KeysHeldTwiceAreToldInTheOrderOfTheStreams)
{
    // Three sound streams share one key, and two broken ones lie between them. c1 and e1 are both
    // told against a1, the first holder, not e1 against c1. The streams are written last name
    // first, so the order expected cannot come from the order of writing.
    const std::u16string sid = SidElement();
    // Directory order: a1, b1, c1, d1, e1 (before the tool's longer names).
    PutStream(m_file, u"computer", u"e1", ComputerText(sid));
    PutStream(m_file, u"computer", u"d1", u"<Unit type=\"computer\"><velmoraTWObj");
    PutStream(m_file, u"computer", u"c1", ComputerText(sid));
    PutStream(m_file, u"computer", u"b1", u"<Unit type=\"computer\"><velmoraTWObj");
    PutStream(m_file, u"computer", u"a1", ComputerText(sid));
    for (const bool listing : {false, true}) {
        SCOPED_TRACE(listing ? "listing" : "test");
        bcp::CBackupFileCheck check(m_file);
        const std::vector<std::u16string> problems = listing ? check.ListUnits().problems : check.Run().problems;
        ASSERT_EQ(problems.size(), 4u);
        // rfind with position 0 asks whether the line begins with this text; the rest of the line
        // is left open.
        EXPECT_EQ(torva::to_utf8(problems[0]).rfind("computer/b1: ", 0), 0u) << torva::to_utf8(problems[0]);
        EXPECT_EQ(problems[1], u"computer/c1: key S-1-5-21-1-2-3-4 is also the key of computer/a1");
        EXPECT_EQ(torva::to_utf8(problems[2]).rfind("computer/d1: ", 0), 0u) << torva::to_utf8(problems[2]);
        EXPECT_EQ(problems[3], u"computer/e1: key S-1-5-21-1-2-3-4 is also the key of computer/a1");
    }
}

// A file of another product version holds that version's type storages:
// one line names the version and those this build has tables for, with no
// line for each of its storages.
TEST_F(BackupCheckTest, AVersionWithoutATableIsOneProblemNamingTheKnownVersions)
{
    for (const bcp::TSchemaVersion version : {bcp::TSchemaVersion{7, 16}, bcp::TSchemaVersion{0, 0}}) {
        m_file = WPath("v" + std::to_string(version.Major) + std::to_string(version.Minor) + ".qbk");
        WriteBackup(m_file, {}, torva::_time_t::time(), nullptr, version);
        // computer is a type name of the 7.17 table too, so the empty list of types expected below
        // shows that the file is not read with that table instead.
        AddStorage(m_file, u"", u"computer");
        AddStorage(m_file, u"", u"velmoraTWOMS");
        const bcp::TBackupReport report = Check();
        const std::u16string v = torva::itow(version.Major) + u"." + torva::itow(version.Minor);
        EXPECT_EQ(report.problems,
                  std::vector<std::u16string>{u"SchemeVersion: schema version " + v + u": this build knows 7.17"});
        EXPECT_TRUE(report.types.empty());
    }
}

// Layout between the strings, and values that differ only in case or in
// spaces, are what the server takes: none is a problem.
TEST_F(BackupCheckTest, MultiStringsAsAServerTakesThemAreSound)
{
    // The first text gives an element with nothing in it. That is a list of no strings, unlike a
    // list holding an empty string, which is a problem. The stream is replaced each round, so its
    // GUID occurs once.
    for (const std::u16string links : {u"", u"\n  <string>a</string>\n  <string>b</string>\n",
                                       u"<string>a b</string><string>a  b</string><string> a</string>"
                                       u"<string>A B</string>"}) {
        PutStream(m_file, u"organizationalUnit", u"ok", OuText(links));
        const bcp::TBackupReport report = Check();
        EXPECT_TRUE(report.Sound()) << torva::to_utf8(links) << ": " << torva::to_utf8(report.problems.front());
    }
}

// One request carries a unit: values that together pass what a request to
// the server may hold are refused, one alone or several.
TEST(UnitDecoder, ValuesAboveWhatOneRequestCarriesAreAProblem)
{
    const bcp::TSchema schema = bcp::GetSchemaRepository()->GetSchema({7, 17});
    const bcp::TUnitInfo& info = schema.at(u"computer");
    const size_t limit = bcp::backup_format::kMaxRequestBytes;
    // 1000 below the limit leaves room for the SID; one past it is too much alone; and twice
    // 5242890 makes 10485780, 20 too many, though either half would fit.
    const struct {
        size_t regNumber, shedule;
        bool refused;
    } cases[] = {{limit - 1000, 0, false}, {limit + 1, 0, true}, {limit / 2 + 10, limit / 2 + 10, true}};
    for (const auto& c : cases) {
        // One x counts as one byte, as the number in the expected line shows, though the UTF-16
        // text holds two bytes for it.
        const std::u16string text =
            ComputerText(SidElement() + u"<velmoraTWComputerRegWSNumber>" + std::u16string(c.regNumber, u'x') +
                         u"</velmoraTWComputerRegWSNumber><velmoraTWOMSShedule>" + std::u16string(c.shedule, u'y') +
                         u"</velmoraTWOMSShedule>");
        bcp::CProblemList problems;
        CUnit unit;
        std::u16string key;
        // DecodeUnit returns true for the refused cases as well, so a caller learns of the refusal
        // from the problem list, not from the result.
        ASSERT_TRUE(bcp::DecodeUnit(text, u"computer", info, u"computer/big", problems, unit, key));
        const std::vector<std::u16string> none, refused{
            u"computer/big: values of more than the 10485760 bytes one request to the server may carry "
            u"(velmoraTWComputerRegWSNumber alone " + torva::itow(int64_t(c.regNumber)) + u")"};
        EXPECT_EQ(problems.lines, c.refused ? refused : none) << c.regNumber << " + " << c.shedule;
    }
}

TEST_F(BackupCheckTest, AFileThatIsNoCompoundFileIsOneProblem)
{
    m_file = WPath("text.qbk");
    // The ofstream is a temporary, destroyed at the end of the statement, so the 1024 bytes are
    // written out and the file is closed before Check opens it.
    std::ofstream(torva::to_utf8(m_file)) << std::string(1024, 'x');
    const bcp::TBackupReport report = Check();
    EXPECT_EQ(report.problems, std::vector<std::u16string>{u"file: cannot be read: not a compound file: bad header (header: no compound-file signature)"});
}

TEST_F(BackupCheckTest, ATypeWithoutStorageIsNoProblem)
{
    // A type without a storage gets no entry in the report, rather than one with 0 units.
    Remove(m_file, u"organizationalUnit");
    const bcp::TBackupReport report = Check();
    EXPECT_TRUE(report.Sound());
    ASSERT_EQ(report.types.size(), 1u);
    EXPECT_EQ(report.types[0].type, u"computer");
}

} // namespace

TEST_F(BackupCheckTest, AListingGivesTheKeysOfEachTypeSortedAndReadsNoOtherValue)
{
    // Out of key order, and with a value no restore could write: a listing
    // does not read it.
    PutStream(m_file, u"computer", u"late",
              ComputerText(SidElement(u"S-1-5-21-1-2-3-4") +
                           u"<velmoraTWProductBuild>not a number</velmoraTWProductBuild>"));
    PutStream(m_file, u"organizationalUnit", u"early",
              u"<Unit type=\"organizationalUnit\"><velmoraTWObjectGuid>{0B0D9E2C-1003-4A3B-9C8D-7E6F5A4B3C2D}"
              u"</velmoraTWObjectGuid></Unit>");
    bcp::CBackupFileCheck check(m_file);
    // The listing has to sort old and new streams together: {0B0D9E2C goes before both {7B0D9E2C
    // keys, and the short SID before the fixture's.
    const bcp::TUnitListing listing = check.ListUnits();
    EXPECT_TRUE(listing.Sound()) << torva::to_utf8(listing.problems.front());
    ASSERT_EQ(listing.types.size(), 2u);
    EXPECT_EQ(listing.types[0].type, u"computer");
    // Sorted as text, as -x orders them.
    EXPECT_EQ(listing.types[0].keys, (std::vector<std::u16string>{u"S-1-5-21-1-2-3-4", kComputerSid}));
    EXPECT_EQ(listing.types[1].type, u"organizationalUnit");
    EXPECT_EQ(listing.types[1].keys,
              (std::vector<std::u16string>{u"{0B0D9E2C-1003-4A3B-9C8D-7E6F5A4B3C2D}",
                                           u"{7B0D9E2C-1001-4A3B-9C8D-7E6F5A4B3C2D}",
                                           u"{7B0D9E2C-1002-4A3B-9C8D-7E6F5A4B3C2D}"}));
    EXPECT_EQ(check.Domain(), SampleDomain());
    // The test of the file does find the value.
    EXPECT_FALSE(check.Run().Sound());
}

TEST_F(BackupCheckTest, AUnitWithoutAKeyToListIsOneProblemNamingItsStream)
{
    // says is what the problem must hold besides the name of the stream. For the broken XML it is
    // empty, which find meets in any string, so there the stream name alone is tested.
    const struct {
        const char* label;
        std::u16string text;
        const char* says;
    } cases[] = {
        {"no key", ComputerText(u"<velmoraTWProductBuild>1</velmoraTWProductBuild>"), "the key is missing"},
        {"empty key", ComputerText(SidElement(u"")), "the key is missing"},
        {"key of another form", ComputerText(SidElement(u"S-1-5-x")), "S-1-5-x"},
        {"not XML", u"<Unit type=\"computer\">", ""},
        {"key twice in the file", ComputerText(SidElement(kComputerSid)), "is also the key of"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::u16string file = WPath(std::string(c.label) + ".qbk");
        WriteBackup(file, {Computer(kComputerSid)}, torva::_time_t::time());
        PutStream(file, u"computer", u"bad", c.text);
        const bcp::TUnitListing listing = bcp::CBackupFileCheck(file).ListUnits();
        ASSERT_EQ(listing.problems.size(), 1u);
        const std::string problem = torva::to_utf8(listing.problems.front());
        // A key twice names both streams, in the order the file lists them.
        EXPECT_NE(problem.find("computer/bad"), std::string::npos) << problem;
        EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
    }
}

// The units are decoded on other threads than the one reading the file,
// many at once: the report, the units told and the listing are those of a
// reading by one thread, problems and keys held twice in the order of the
// streams, over many more streams than are read ahead.
TEST_F(BackupCheckTest, DecodingOnSeveralThreadsFindsWhatOneThreadFinds)
{
    {
        // The block ends the life of these handles before a checker opens the file.
        cfb::Storage root, storage;
        ASSERT_EQ(cfb::OpenCompoundFile(torva::to_utf8(m_file), root), cfb::S_OK);
        ASSERT_EQ(root.OpenStorage(u"computer", storage), cfb::S_OK);
        // The first condition that holds decides. 77 is a multiple of 11 and of 7, so it takes the
        // key 77 / 2 = 38, which s38 has as well. Multiples of 13 come first and make 24 of the
        // 300 streams broken. The multiples of 7 left over have keys under S-1-5-21-9, apart from
        // the others, so their one fault is the value +1.
        for (int i = 0; i < 300; ++i) {
            const std::u16string n = torva::from_utf8(std::to_string(i));
            std::u16string text;
            if (i % 13 == 0) text = u"<Unit type=\"computer\"><velmoraTWObj";  // not XML
            else if (i % 11 == 0) text = ComputerText(SidElement(u"S-1-5-21-1-2-3-" + torva::from_utf8(std::to_string(i / 2))));
            else if (i % 7 == 0) text = ComputerText(SidElement(u"S-1-5-21-9-" + n) + u"<velmoraTWProductBuild>+1</velmoraTWProductBuild>");
            else text = ComputerText(SidElement(u"S-1-5-21-1-2-3-" + n));  // i/2 of an eleventh is a key twice
            testcommon::WriteUtf16Stream(storage, u"s" + n, text);
        }
        cfb::Storage inner;
        ASSERT_EQ(storage.CreateStorage(u"s150x", inner), cfb::S_OK);
        // A sound unit with one byte more: read all but that byte.
        cfb::Stream odd;
        // UTF-16 takes two bytes for each code unit, so one byte more makes the count odd. The
        // unit before it is whole and must still reach the callback.
        ASSERT_EQ(storage.CreateStream(u"s200x", odd), cfb::S_OK);
        const std::string bytes = testcommon::Utf16LeBytes(ComputerText(SidElement(u"S-1-5-21-7-7"))) + "\x01";
        ASSERT_EQ(odd.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), nullptr), cfb::S_OK);
        ASSERT_EQ(root.Commit(), cfb::S_OK);
    }
    // All that one setting finds, in the order found, so that a single comparison covers it. units
    // takes the counts of Run and then those of ListUnits; listed takes the problems of the
    // listing and then its keys.
    struct TRead {
        std::vector<std::u16string> problems, told, listed;
        std::vector<size_t> units;
        bool operator==(const TRead&) const = default;
    };
    // The number of threads is set before either reading. The callback pushes to told without a
    // lock, and the order of told is compared, so the calls must come one at a time and in the
    // same order whatever the number of threads.
    const auto read = [&](size_t threads) {
        TRead r;
        bcp::CBackupFileCheck check(m_file);
        check.SetDecodeThreads(threads);
        const bcp::TBackupReport report =
            check.Run([&](const std::u16string& type, const std::u16string& stream, const std::u16string& key,
                          const CUnit& unit) { r.told.push_back(type + u"/" + stream + u" " + key + u" " + unit.m_name); });
        r.problems = report.problems;
        for (const bcp::TTypeUnits& t : report.types) r.units.push_back(t.units);
        const bcp::TUnitListing listing = check.ListUnits();
        r.listed = listing.problems;
        for (const bcp::TTypeKeys& t : listing.types) {
            r.units.push_back(t.units);
            r.listed.insert(r.listed.end(), t.keys.begin(), t.keys.end());
        }
        return r;
    };
    // The run with 0 is the measure for the others. Equality alone would also hold if each run
    // missed the same damage, so the findings of this one are tested first.
    const TRead one = read(0);
    // What the file holds is all found: each kind of damage, keys twice, the storage inside.
    std::string all;
    for (const std::u16string& p : one.problems) all += torva::to_utf8(p) + "\n";
    for (const char* says : {"computer/s13: Not well-formed", "computer/s77: key S-1-5-21-1-2-3-38 is also the key of",
                             "computer/s14: velmoraTWProductBuild", "computer/s150x: a storage inside a type storage",
                             "computer/s200x: holds an odd number of bytes (a restore drops the last one)\n"})
        EXPECT_NE(all.find(says), std::string::npos) << says << "\n" << all;
    EXPECT_GT(one.told.size(), 250u);
    // The odd byte is told as a problem, yet the unit is handed over with its key: a problem does
    // not by itself keep a unit from the callback.
    EXPECT_NE(std::find(one.told.begin(), one.told.end(), u"computer/s200x S-1-5-21-7-7 computer"), one.told.end());
    for (const size_t threads : {1u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        EXPECT_TRUE(read(threads) == one);
    }
}
