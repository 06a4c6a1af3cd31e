// -g: the header records of a backup file, printed exactly.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "AppTestSupport.h"
#include "app/Commands.h"
#include "storage/ComStorage.h"
#include "storage/FileStorage.h"
#include "support/Console.h"
#include "support/Guard.h"

namespace {

// The fields are in the order id, name, cn, dn, which is not the order in which they are printed.
// The name holds <, &, > and quotes because the record is stored as XML, and they must come back
// unchanged.
const bcp::TDomainInfo kDomain{u"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", u"Security <&> \"Domain\"",
                               u"tarnwick.example/Security", u"DC=Security,DC=Tarnwick"};

// Writes a backup that has header records and no objects. The version is written last here but
// printed first, so the output order does not depend on the order of writing. The writer is
// released on return, before a caller opens the file again.
void WriteHeader(const std::string& path, const bcp::TDomainInfo& domain, bcp::TSchemaVersion version = {7, 17})
{
    SmartPtr<bcp::IWriter> writer(new bcp::CFileStorage(torva::from_utf8(path), false, nullptr));
    writer->SetBackupDate(torva::_time_t(1797598435123));  // 2026-12-18T12:53:55.123Z
    writer->SetDomainInfo(domain);
    writer->SetSchemaVersion(version, false);
    writer->Flush(false);
}

// If ShowInfo throws, the text collected so far is lost with the console, so the test of a damaged
// file sets up its own redirect.
std::string ShowInfoText(const std::string& path)
{
    bcp::CStringConsole console;
    bcp::CConsoleRedirect redirect(console);
    bcp::ShowInfo(torva::from_utf8(path), nullptr);
    return console.Text();
}

struct TRun {
    int rc = -1;
    std::string out;
};

// launcher: a command line that runs the tool and its arguments.
TRun RunTool(const std::string& args, const std::string& launcher = "")
{
    // Runs the built program through the shell and collects its standard output. The tool's path
    // is quoted here; callers quote the paths inside args themselves. Standard error is not
    // captured unless args redirects it.
    TRun r;
    FILE* p = popen((launcher + "'" + QUILLORY_EXE + "' " + args).c_str(), "r");
    // Leaves rc at -1, so a failed start is not mistaken for an exit code.
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = pclose(p);
    // The exit code is defined only for a process that ended normally; after a signal the result
    // is -1.
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Has no line break at its end, because ShowInfo does not print one; the tests of the built
// program add it to what they expect.
const char* const kExpected =
    "\nSchema version: 7.17"
    "\nBackup date: 2026-12-18T12:53:55.123Z"
    "\nDomain info:"
    "\n\t name:\tSecurity <&> \"Domain\""
    "\n\t id:\t{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"
    "\n\t dn:\tDC=Security,DC=Tarnwick"
    "\n\t cn:\ttarnwick.example/Security";

} // namespace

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
    const TRun run = RunTool("-g -f '" + path + "'");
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
    // Only values from the file are escaped; the tabs and line breaks of the labels stay real. The
    // tab in "a\tb" therefore prints as \x09 followed by b, and the single character U+009B as
    // \x9B.
    WriteHeader(path, crafted);
    const TRun run = RunTool("-g -f '" + path + "'");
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
        // Writes the records directly to the storage, because the normal writer builds its own XML
        // and could not produce one that is cut short.
        SmartPtr<bcp::IBackupStorage> raw(new bcp::CComStorage(torva::from_utf8(path), false));
        raw->WriteBackupInfo(u"SchemeVersion", u"<Version><Major>7</Major><Minor>17</Minor></Version>");
        raw->WriteBackupInfo(u"Date", u"2026-12-18T12:53:55.123Z");
        raw->WriteBackupInfo(u"DomainInfo", u"<DomainInfo><cn>x</cn>");  // cut short
        // Finishes the file, so that the broken record is its only fault and the file itself can
        // be opened.
        raw->Complete();
    }
    {
        bcp::CStringConsole console;
        bcp::CConsoleRedirect redirect(console);
        EXPECT_THROW(bcp::ShowInfo(torva::from_utf8(path), nullptr), torva::CArgumentException);
        // "Domain info:" is missing as well, so the record is read in full before its heading is
        // printed.
        EXPECT_EQ(console.Text(), "\nSchema version: 7.17\nBackup date: 2026-12-18T12:53:55.123Z");
    }
    const TRun run = RunTool("-g -f '" + path + "'");
    // 2 is the exit code for an argument exception, the same type that the direct call above
    // threw.
    EXPECT_EQ(run.rc, 2) << run.out;
    EXPECT_NE(run.out.find("\nBackup date: 2026-12-18T12:53:55.123Z"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Argument Exception!"), std::string::npos) << run.out;

    // A file that is not a compound file at all.
    const std::string junk = dir.Write("junk.bak", "not a compound file");
    const TRun bad = RunTool("-g -f '" + junk + "'");
    // This file already fails on opening, with the code for an invalid operation, so not even the
    // version line appears.
    EXPECT_EQ(bad.rc, 4) << bad.out;
    EXPECT_EQ(bad.out.find("Schema version"), std::string::npos) << bad.out;
}

// A file one may only read is shown all the same: one of mode 0444 owned by
// root, read by another account, and one on a read-only mount.
TEST(ShowInfo, BuiltToolShowsAFileItMayOnlyRead)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a second account and a mount";
    apptest::CTempDir dir;
    // A folder of its own, so that the read-only mount covers the backup but not err.txt, which
    // must stay writable.
    const std::string folder = dir.Path("files");
    std::filesystem::create_directories(folder);
    // The other account needs to pass through both folders to reach the file, whatever permissions
    // they were created with.
    std::filesystem::permissions(dir.Path(""), std::filesystem::perms(0755));
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    const std::string path = folder + "/only-read.bak";
    WriteHeader(path, kDomain);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    const std::string err = dir.Path("err.txt");
    // Each launcher is put before the tool's command line. In the second, sh receives the folder
    // as $0 and the tool with its arguments as "$@"; it mounts the folder over itself read-only
    // and then becomes the tool. The mount lives in a separate namespace and disappears with it.
    const std::pair<const char*, std::string> launchers[] = {
        {"another account", "setpriv --reuid=65534 --regid=65534 --clear-groups "},
        {"read-only mount", "unshare -m --propagation private sh -c 'mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"' '" +
                                folder + "' "},
    };
    for (const auto& [name, launcher] : launchers) {
        // The redirect belongs to the outer shell, which still runs as root, so err.txt can be
        // written even when the tool runs under the other account.
        const TRun run = RunTool("-g -f '" + path + "' 2>'" + err + "'", launcher);
        EXPECT_EQ(run.rc, 0) << name << ": " << run.out;
        EXPECT_EQ(run.out, std::string("Tarnwick LDS backup and restore\n") + kExpected + "\n") << name;
        std::ifstream in(err);
        // The error output must be empty too: falling back to read-only access is not worth a
        // warning.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "") << name;
    }
}
