// -lu: one line per unit of a backup file, run through the tool's entry.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/Quillory.h"
#include "cfb/CompoundFile.h"
#include "common/TempDir.h"
#include "common/Utf16Stream.h"
#include "model/BackupHelper.h"
#include "storage/FileStorage.h"
#include "support/Console.h"
#include "support/Guid.h"
#include "support/Text.h"

using apptest::TRun;
using apptest::Tool;

namespace {

bcp::CUnit Computer(const std::u16string& sid)
{
    bcp::CUnit unit(u"computer");
    unit.m_attributes[u"velmoraTWObjectSid"] = bcp::attr_value(bcp::StringToSid(sid));
    unit.m_attributes[u"velmoraTWProductBuild"] = bcp::attr_value(int32_t{7});
    return unit;
}

bcp::CUnit Ou(const std::u16string& guid)
{
    bcp::CUnit unit(u"organizationalUnit");
    unit.m_attributes[u"velmoraTWObjectGuid"] = bcp::attr_value(torva::CGuid(guid).GetGuid());
    return unit;
}

void Write(const std::string& path, const std::u16string& domainDN, const std::vector<bcp::CUnit>& units)
{
    apptest::WriteBackupFile(path, {u"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", u"Security", u"example/Security", domainDN},
                             units);
}

using apptest::kBanner;

TEST(ListUnits, PrintsTypeIdAndDnPerUnitInSchemaThenKeyOrder)
{
    testcommon::CTempDir dir("lu");
    const std::string file = (dir.Root() / "b.qbk").string();
    Write(file, u"CN=Sec,DC=corp",
          {Ou(u"{7B0D9E2C-1002-4A3B-9C8D-7E6F5A4B3C2D}"), Computer(u"S-1-5-21-9-9-9-1001"),
           Ou(u"{0B0D9E2C-1001-4A3B-9C8D-7E6F5A4B3C2D}")});
    const TRun run = Tool({"-lu", "-f", file});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, kBanner +
                           "computer S-1-5-21-9-9-9-1001 CN=S-1-5-21-9-9-9-1001,CN=Computers,CN=Sec,DC=corp\n"
                           "organizationalUnit {0B0D9E2C-1001-4A3B-9C8D-7E6F5A4B3C2D} "
                           "OU={0B0D9E2C-1001-4A3B-9C8D-7E6F5A4B3C2D},CN=Organizational Units,CN=Sec,DC=corp\n"
                           "organizationalUnit {7B0D9E2C-1002-4A3B-9C8D-7E6F5A4B3C2D} "
                           "OU={7B0D9E2C-1002-4A3B-9C8D-7E6F5A4B3C2D},CN=Organizational Units,CN=Sec,DC=corp\n");
    EXPECT_NE(run.err.find("listed 3 units"), std::string::npos) << run.err;

    // Without a domain DN the DN ends at the container, as -x writes it.
    const std::string bare = (dir.Root() / "bare.qbk").string();
    Write(bare, u"", {Computer(u"S-1-5-21-9-9-9-1001")});
    EXPECT_EQ(Tool({"-lu", "-f", bare}).out,
              kBanner + "computer S-1-5-21-9-9-9-1001 CN=S-1-5-21-9-9-9-1001,CN=Computers\n");
}

TEST(ListUnits, AKeyThatCannotBeReadListsNothingAndExitsAsDamaged)
{
    testcommon::CTempDir dir("lu");
    const std::string file = (dir.Root() / "b.qbk").string();
    Write(file, u"DC=corp", {Computer(u"S-1-5-21-9-9-9-1001")});
    {
        cfb::Storage root, storage;
        ASSERT_EQ(cfb::OpenCompoundFile(file, root), cfb::S_OK);
        ASSERT_EQ(root.OpenStorage(u"computer", storage), cfb::S_OK);
        testcommon::WriteUtf16Stream(storage, u"odd", u"<Unit type=\"computer\"></Unit>");
        ASSERT_EQ(root.Commit(), cfb::S_OK);
    }
    const TRun run = Tool({"-lu", "-f", file});
    EXPECT_EQ(run.code, 6);
    EXPECT_EQ(run.out, kBanner);
    EXPECT_NE(run.err.find("computer/odd: velmoraTWObjectSid: the key is missing"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing was listed"), std::string::npos) << run.err;
}

TEST(ListUnits, EveryOtherCommandWinsOverIt)
{
    testcommon::CTempDir dir("lu");
    const std::string file = (dir.Root() / "b.qbk").string();
    Write(file, u"DC=corp", {Computer(u"S-1-5-21-9-9-9-1001")});
    const TRun run = Tool({"-t", "-lu", "-f", file});
    EXPECT_EQ(run.code, 0);
    EXPECT_NE(run.out.find("Backup file is sound"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("CN=Computers"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("-lu ignored: -t wins over it"), std::string::npos) << run.err;
}

} // namespace
