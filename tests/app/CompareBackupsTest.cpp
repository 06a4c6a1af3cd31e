// -c: what changed between two backup files, run through the tool's entry.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/Quillory.h"
#include "common/TempDir.h"
#include "model/BackupHelper.h"
#include "storage/FileStorage.h"
#include "support/Console.h"
#include "support/Guid.h"
#include "support/Text.h"

using apptest::TRun;
using apptest::Tool;

namespace {

bcp::CUnit Computer(const std::u16string& sid, int32_t build, std::vector<std::u16string> licenses = {})
{
    bcp::CUnit unit(u"computer");
    unit.m_attributes[u"velmoraTWObjectSid"] = bcp::attr_value(bcp::StringToSid(sid));
    unit.m_attributes[u"velmoraTWProductBuild"] = bcp::attr_value(build);
    if (!licenses.empty()) unit.m_attributes[u"velmoraTwProductLicense"] = bcp::attr_value(licenses);
    return unit;
}

bcp::CUnit Ou(const std::u16string& guid, std::vector<std::u16string> links)
{
    bcp::CUnit unit(u"organizationalUnit");
    unit.m_attributes[u"velmoraTWObjectGuid"] = bcp::attr_value(torva::CGuid(guid).GetGuid());
    unit.m_attributes[u"velmoraTWPolicyLink"] = bcp::attr_value(links);
    return unit;
}

std::string Write(const testcommon::CTempDir& dir, const std::string& name, const std::vector<bcp::CUnit>& units,
                  bcp::TSchemaVersion version = {7, 17})
{
    const std::string path = (dir.Root() / name).string();
    apptest::WriteBackupFile(path, {u"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", u"S", u"s", u"DC=corp"}, units, version);
    return path;
}

using apptest::kBanner;
const std::u16string kOu = u"{7B0D9E2C-1002-4A3B-9C8D-7E6F5A4B3C2D}";

TEST(CompareBackups, NamesTheUnitsAddedChangedAndRemovedWithTheAttributes)
{
    testcommon::CTempDir dir("cmp");
    const std::string older = Write(dir, "older.qbk",
                                    {Computer(u"S-1-5-21-9-9-9-1001", 1, {u"a", u"b"}),
                                     Computer(u"S-1-5-21-9-9-9-1002", 1), Computer(u"S-1-5-21-9-9-9-1004", 1, {u"x"}),
                                     Ou(kOu, {u"p", u"q"})});
    // 1001: a value changed, the multi-string reordered (no change);
    // 1002 gone; 1003 new; 1004 lost an attribute; the unit the same.
    const std::string newer = Write(dir, "newer.qbk",
                                    {Computer(u"S-1-5-21-9-9-9-1001", 2, {u"b", u"a"}),
                                     Computer(u"S-1-5-21-9-9-9-1003", 1), Computer(u"S-1-5-21-9-9-9-1004", 1),
                                     Ou(kOu, {u"q", u"p"})});
    const TRun run = Tool({"-c", "-f", older, newer});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, kBanner +
                           "changed computer S-1-5-21-9-9-9-1001: velmoraTWProductBuild\n"
                           "    velmoraTWProductBuild: 1 -> 2\n"
                           "removed computer S-1-5-21-9-9-9-1002\n"
                           "added computer S-1-5-21-9-9-9-1003\n"
                           "changed computer S-1-5-21-9-9-9-1004: velmoraTwProductLicense\n"
                           "    velmoraTwProductLicense: - x\n"
                           "1 added, 2 changed, 1 unchanged, 1 removed\n");
    // The other way round, the other words.
    const TRun back = Tool({"-c", "-f", newer, older});
    EXPECT_NE(back.out.find("added computer S-1-5-21-9-9-9-1002\nremoved computer S-1-5-21-9-9-9-1003\n"),
              std::string::npos)
        << back.out;
}

TEST(CompareBackups, ComparesOnlyTheSelectedUnitsOfEitherFile)
{
    testcommon::CTempDir dir("cmp");
    const std::string older = Write(dir, "older.qbk",
                                    {Computer(u"S-1-5-21-9-9-9-1001", 1), Computer(u"S-1-5-21-9-9-9-1002", 1),
                                     Ou(kOu, {u"p"})});
    const std::string newer = Write(dir, "newer.qbk",
                                    {Computer(u"S-1-5-21-9-9-9-1001", 2), Computer(u"S-1-5-21-9-9-9-1003", 1),
                                     Ou(kOu, {u"p"})});
    const struct {
        const char* label;
        std::vector<std::string> selection;
        int code;
        std::string out;
        const char* says;
    } cases[] = {
        // A unit only the older file holds, or only the newer, is a selection too.
        {"a removed unit", {"computer:S-1-5-21-9-9-9-1002"}, 0,
         "removed computer S-1-5-21-9-9-9-1002\n0 added, 0 changed, 0 unchanged, 1 removed\n", ""},
        {"an added unit", {"computer:S-1-5-21-9-9-9-1003"}, 0,
         "added computer S-1-5-21-9-9-9-1003\n1 added, 0 changed, 0 unchanged, 0 removed\n", ""},
        {"a type", {"organizationalUnit"}, 0, "0 added, 0 changed, 1 unchanged, 0 removed\n", ""},
        {"a unit and a type", {"computer:S-1-5-21-9-9-9-1001", "organizationalUnit"}, 0,
         "changed computer S-1-5-21-9-9-9-1001: velmoraTWProductBuild\n    velmoraTWProductBuild: 1 -> 2\n"
         "0 added, 1 changed, 1 unchanged, 0 removed\n",
         ""},
        {"a unit neither file holds", {"computer", "computer:S-1-5-21-9-9-9-1009"}, 1, "",
         "-o \u00ABcomputer:S-1-5-21-9-9-9-1009\u00BB names no unit of"},
        {"a type neither file holds", {"velmoraTWPolicyObject"}, 1, "", "velmoraTWPolicyObject\u00BB names no unit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> args = {"-c", "-f", older, newer, "-o"};
        args.insert(args.end(), c.selection.begin(), c.selection.end());
        const TRun run = Tool(args);
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_EQ(run.out, kBanner + c.out);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

TEST(CompareBackups, RefusesWhatItCannotCompare)
{
    testcommon::CTempDir dir("cmp");
    const std::string good = Write(dir, "good.qbk", {Computer(u"S-1-5-21-9-9-9-1001", 1)});
    const std::string other = Write(dir, "other.qbk", {}, {7, 18});
    const std::string damaged = dir.Write("damaged.qbk", "not a backup");
    const struct {
        const char* label;
        std::vector<std::string> args;
        int code;
        const char* says;
    } cases[] = {
        {"one file only", {"-c", "-f", good}, 1, "-c compares two backup files"},
        {"the newer missing", {"-c", "-f", good, (dir.Root() / "none.qbk").string()}, 1, "there is no file"},
        {"a damaged file", {"-c", "-f", good, damaged}, 6, "nothing was compared"},
        // A version this build has no table for is a problem of the file.
        {"a schema version unknown here", {"-c", "-f", good, other}, 6, "this build knows 7.17"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const TRun run = Tool(c.args);
        EXPECT_EQ(run.code, c.code);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find(" added, "), std::string::npos) << run.out;
    }
}

} // namespace
