// -g: the header records of a backup file, printed exactly.

#include <gtest/gtest.h>

#include "ShowInfoSupport.h"
#include "common/Process.h"
#include "storage/ComStorage.h"
#include "support/Console.h"
#include "support/Guard.h"

namespace {

struct TRun {
    int rc = -1;
    std::string out;
};

// The built tool with args: its exit code and standard output.
TRun RunTool(const std::vector<std::string>& args)
{
    const testcommon::TProcessRun run = testcommon::RunProcess(QUILLORY_EXE, args);
    return {run.code, run.out};
}

} // namespace

using namespace showinfotest;

TEST(ShowInfo, PrintsTheHeaderRecordsExactly)
{
    apptest::CTempDir dir;
    const std::string path = dir.Path("info.bak");
    WriteHeader(path, kDomain);
    EXPECT_EQ(ShowInfoText(path), kExpected);
}

// 4000000000 does not fit into a signed 32-bit number and would come out negative if it were
// printed as one. Empty texts still print their labels, each with its tab.
TEST(ShowInfo, EmptyDomainTextsPrintBareLabelsAndVersionIsUnsigned)
{
    apptest::CTempDir dir;
    const std::string path = dir.Path("empty.bak");
    WriteHeader(path, {}, {4000000000u, 0});
    EXPECT_EQ(ShowInfoText(path),
              "\nSchema version: 4000000000.0\nBackup date: 2026-12-18T12:53:55.123Z"
              "\nDomain info:\n\t name:\t\n\t id:\t\n\t dn:\t\n\t cn:\t");
}

TEST(ShowInfo, BuiltToolPrintsBannerThenTheHeader)
{
    apptest::CTempDir dir;
    const std::string path = dir.Path("tool.bak");
    WriteHeader(path, kDomain);
    const TRun run = RunTool({"-g", "-f", path});
    EXPECT_EQ(run.rc, 0) << run.out;
    EXPECT_EQ(run.out, std::string("Tarnwick LDS backup and restore\n") + kExpected + "\n");
}

TEST(ShowInfo, ControlCharactersFromTheFileNeverReachTheTerminalRaw)
{
    apptest::CTempDir dir;
    const std::string path = dir.Path("crafted.bak");
    // A title change and a screen clear, a C1 escape, a line break and a tab.
    const bcp::TDomainInfo crafted{u"{id}\u009B31m", u"Evil\x1B]0;owned\x07\x1B[2J", u"cn\r\nforged: line",
                                   u"DC=a\tb\x7F"};
    WriteHeader(path, crafted);
    const TRun run = RunTool({"-g", "-f", path});
    EXPECT_EQ(run.rc, 0) << run.out;
    EXPECT_EQ(run.out, std::string("Tarnwick LDS backup and restore\n") +
                           "\nSchema version: 7.17"
                           "\nBackup date: 2026-12-18T12:53:55.123Z"
                           "\nDomain info:"
                           "\n\t name:\tEvil\\x1B]0;owned\\x07\\x1B[2J"
                           "\n\t id:\t{id}\\x9B31m"
                           "\n\t dn:\tDC=a\\x09b\\x7F"
                           "\n\t cn:\tcn\\x0D\\x0Aforged: line\n");
}

TEST(ShowInfo, DamagedFileEndsWithTheStoragesExceptionAfterWhatWasPrinted)
{
    apptest::CTempDir dir;
    const std::string path = dir.Path("nodomain.bak");
    {
        SmartPtr<bcp::IBackupStorage> raw(new bcp::CComStorage(torva::from_utf8(path), false));
        raw->WriteBackupInfo(u"SchemeVersion", u"<Version><Major>7</Major><Minor>17</Minor></Version>");
        raw->WriteBackupInfo(u"Date", u"2026-12-18T12:53:55.123Z");
        raw->WriteBackupInfo(u"DomainInfo", u"<DomainInfo><cn>x</cn>");  // cut short
        raw->Complete();
    }
    {
        bcp::CStringConsole console;
        bcp::CConsoleRedirect redirect(console);
        EXPECT_THROW(bcp::ShowInfo(torva::from_utf8(path), nullptr), torva::CArgumentException);
        EXPECT_EQ(console.Text(), "\nSchema version: 7.17\nBackup date: 2026-12-18T12:53:55.123Z");
    }
    const TRun run = RunTool({"-g", "-f", path});
    EXPECT_EQ(run.rc, 2) << run.out;
    EXPECT_NE(run.out.find("\nBackup date: 2026-12-18T12:53:55.123Z"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Argument Exception!"), std::string::npos) << run.out;

    // A file that is not a compound file at all.
    const std::string junk = dir.Write("junk.bak", "not a compound file");
    const TRun bad = RunTool({"-g", "-f", junk});
    EXPECT_EQ(bad.rc, 4) << bad.out;
    EXPECT_EQ(bad.out.find("Schema version"), std::string::npos) << bad.out;
}
