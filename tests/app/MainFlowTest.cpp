/*
 * Feeds command lines to the tool's entry point and compares the text, exit code and command call
 * that come out. Tables of cases cover the parsing rules and the advice on standard error; further
 * tests make the fake commands throw, or report a damaged file, to check how a failure becomes a
 * message, a trace record and an exit code. All but the last test use the shared fixture, whose
 * placeholders stand for paths known only at run time. Cases looped in one test share a temporary
 * folder, so a file that one of them writes is seen by the next.
 */
#include "app/Quillory.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "MainFlowFixture.h"
#include "ldap/Errors.h"
#include "support/Console.h"
#include "support/Guard.h"

using namespace apptest;
using namespace mainflowtest;

namespace {

struct TFlowCase {
    const char* label;
    std::vector<std::string> args;
    bool settingsFile;     // the good settings file exists
    std::string expected;  // everything after the banner
    int code;
    const char* called;    // the command run, or ""
};

const std::string kNoPath = "\nThe backup file path is missing!";
const std::string kBadPath = "Parameters reading failed!";
const std::string kNotThere = "\n\nFile with the specified name does not exist!\n\n";
const std::string kNoCommand = "\nThe command is missing!";
const std::string kBadLds = "Lds connection info incorrect!";
const std::string kUserFail = "\nUser parameters reading fail! Use current user.";
const std::string kBackupAborted = "\n\nBACKUP ABORTED!\nFile with the specified name exists!\n\n";
const std::string kRestoreAborted = "\n\nRESTORE ABORTED!\nFile with the specified name does not exist!\n\n";
// One character over the limit of 259, so it has to be refused.
const std::string kLongPath(260, 'p');
// Exactly the limit, so it is accepted; appending one "u" makes the shortest refused value.
const std::string kLong259(259, 'u');

// Precedence shows in the cases with several commands: -g beats -t, -t beats -x, -b and -r, and -b
// beats -r. The value "nocolon" would be refused as a server, so passing it with -g or -t proves
// that these do not read the connection. A -l without its value is an error even though the
// settings file exists, not a reason to fall back on that file. The long -l value is 256 + 4 = 260
// characters, one too many. "-5" is taken as a path, because a dash and a digit do not make an
// option.
const std::vector<TFlowCase> kFlowCases = {
    {"no arguments", {}, true, kUsage, 1, ""},
    {"only plain values", {"a", "b"}, true, kUsage, 1, ""},
    {"-b alone", {"-b"}, true, kNoPath + kUsage, 1, ""},
    {"-f as last argument", {"-b", "-f"}, true, kBadPath + kUsage, 1, ""},
    {"-f followed by an option", {"-f", "-b"}, true, kBadPath + kUsage, 1, ""},
    {"-f with an empty value", {"-b", "-f", ""}, true, kBadPath + kUsage, 1, ""},
    {"path longer than 259 characters", {"-b", "-f", kLongPath, "-l", "h:1"}, true,
     "\nThe backup file path is longer than 259 characters!" + kUsage, 1, ""},
    {"-g on a missing file", {"-g", "-f", "{missing}"}, true, kNotThere, 1, ""},
    {"-g on a file", {"-g", "-f", "{existing}"}, false, "", 0, "ShowInfo"},
    {"-g on a folder", {"-g", "-f", "{dir}"}, false, "", 0, "ShowInfo"},
    {"-g wins over other commands and needs no settings", {"-r", "-b", "-g", "-f", "{existing}", "-l", "nocolon"},
     false, "", 0, "ShowInfo"},
    {"-t on a missing file", {"-t", "-f", "{missing}"}, true, kNotThere, 1, ""},
    {"-g wins over -t", {"-t", "-x", "-g", "-f", "{existing}"}, false, "", 0, "ShowInfo"},
    {"-t wins over -x, -b and -r and needs no settings", {"-x", "-b", "-r", "-t", "-f", "{existing}", "-l", "nocolon"},
     false, "", 0, "TestFile"},
    {"no command", {"-f", "{existing}", "-dl"}, true, kNoCommand + kUsage, 1, ""},
    {"no settings file", {"-b", "-f", "{missing}"}, false, kNoSettings + kUsage, 1, ""},
    {"-l without a colon", {"-b", "-f", "{missing}", "-l", "host"}, false,
     kBadLds + " invalid vector<T> subscript" + kUsage, 1, ""},
    {"-l without a value", {"-b", "-f", "{missing}", "-l"}, true, kBadLds + kUsage, 1, ""},
    {"-ls without a value wins over a good -l", {"-b", "-f", "{missing}", "-l", "h:1", "-ls"}, true, kBadLds + kUsage, 1, ""},
    {"-l value longer than 259 characters", {"-b", "-f", "{missing}", "-l", std::string(256, 'h') + ":389"}, true,
     kBadLds + " the value is longer than 259 characters" + kUsage, 1, ""},
    {"-l with a third part", {"-b", "-f", "{missing}", "-l", "host:389:x"}, false,
     Echo("Backup", "{missing}", "host", "\nLds port: 389") + BackupTail(false), 0, "RunBackup"},
    {"-l and -ls together", {"-r", "-f", "{existing}", "-l", "a:389", "-ls", "b:636"}, false,
     Echo("Restore", "{existing}", "b", "\nLds SSL port: 636") + RestoreTail(false, true, false), 0, "RunRestore"},
    {"-b and -r together is a backup", {"-r", "-b", "-f", "{missing}", "-l", "h:1"}, false,
     Echo("Backup", "{missing}", "h", "\nLds port: 1") + BackupTail(false), 0, "RunBackup"},
    {"backup onto an existing file", {"-b", "-f", "{existing}", "-l", "h:1"}, false, kBackupAborted, 1, ""},
    {"backup onto a folder", {"-b", "-f", "{dir}", "-l", "h:1"}, false, kBackupAborted, 1, ""},
    {"backup with -rf", {"-b", "-rf", "-f", "{existing}", "-l", "h:1"}, false,
     Echo("Backup", "{existing}", "h", "\nLds port: 1") + BackupTail(true), 0, "RunBackup"},
    {"restore from a missing file", {"-r", "-f", "{missing}", "-l", "h:1"}, false, kRestoreAborted, 1, ""},
    {"restore flags", {"-r", "-dl", "-cb", "-is", "-f", "{existing}", "-l", "h:1"}, false,
     Echo("Restore", "{existing}", "h", "\nLds port: 1") + RestoreTail(true, false, true), 0, "RunRestore"},
    {"-un without -up", {"-r", "-f", "{existing}", "-l", "h:1", "-un", "bob"}, false,
     Echo("Restore", "{existing}", "h", "\nLds port: 1") + RestoreTail(false, true, false), 0, "RunRestore"},
    {"-up without -un", {"-r", "-f", "{existing}", "-l", "h:1", "-up", "pw"}, false,
     Echo("Restore", "{existing}", "h", "\nLds port: 1") + RestoreTail(false, true, false), 0, "RunRestore"},
    {"-up without a value", {"-r", "-f", "{existing}", "-l", "h:1", "-un", "bob", "-up"}, false,
     kUserFail + Echo("Restore", "{existing}", "h", "\nLds port: 1") + RestoreTail(false, true, false), 0, "RunRestore"},
    {"user and password", {"-b", "-f", "{missing}", "-l", "h:1", "-un", "CORP\\bob", "-up", "s3cret"}, false,
     Echo("Backup", "{missing}", "h", "\nLds port: 1", "CORP\\bob", "********") + BackupTail(false), 0, "RunBackup"},
    {"user name and password of 259 characters", {"-b", "-f", "{missing}", "-l", "h:1", "-un", kLong259, "-up", kLong259},
     false, Echo("Backup", "{missing}", "h", "\nLds port: 1", kLong259, "********") + BackupTail(false), 0, "RunBackup"},
    {"user name longer than 259 characters", {"-b", "-f", "{missing}", "-l", "h:1", "-un", kLong259 + "u", "-up", "pw"},
     false, "\nThe user name is longer than 259 characters!" + kUsage, 1, ""},
    {"password longer than 259 characters", {"-b", "-f", "{missing}", "-l", "h:1", "-un", "bob", "-up", kLong259 + "u"},
     false, "\nThe user password is longer than 259 characters!" + kUsage, 1, ""},
    {"unknown option and its value are ignored by a reading command",
     {"-zz", "{existing}", "-b", "-f", "{missing}", "-l", "h:1"}, false,
     Echo("Backup", "{missing}", "h", "\nLds port: 1") + BackupTail(false), 0, "RunBackup"},
    {"-f with two values uses the first", {"-r", "-f", "{existing}", "{missing}", "-l", "h:1"}, false,
     Echo("Restore", "{existing}", "h", "\nLds port: 1") + RestoreTail(false, true, false), 0, "RunRestore"},
    {"-f given twice uses the first", {"-r", "-f", "{existing}", "-f", "{missing}", "-l", "h:1"}, false,
     Echo("Restore", "{existing}", "h", "\nLds port: 1") + RestoreTail(false, true, false), 0, "RunRestore"},
    {"-f with a dash and a digit", {"-b", "-f", "-5", "-l", "h:1"}, false,
     Echo("Backup", "-5", "h", "\nLds port: 1") + BackupTail(false), 0, "RunBackup"},
    {"port that is not a number", {"-b", "-f", "{missing}", "-l", "h:-1"}, false, kBadLds + kUsage, 1, ""},
    {"IPv6 address in brackets", {"-b", "-f", "{missing}", "-ls", "[::1]:636:x"}, false,
     Echo("Backup", "{missing}", "::1", "\nLds SSL port: 636") + BackupTail(false), 0, "RunBackup"},
    {"argument that is not UTF-8", {"-b", "-f", "bad\xFFname", "-l", "h:1"}, false,
     "\nThe command line holds text that is not valid UTF-8!" + kUsage, 1, ""},
    {"non-ASCII path", {"-b", "-f", "{missing}\xD1\x84\xF0\x9F\x94\x91", "-l", "h:1"}, false,
     Echo("Backup", "{missing}\xD1\x84\xF0\x9F\x94\x91", "h", "\nLds port: 1") + BackupTail(false), 0, "RunBackup"},
};

TEST_F(MainFlowTest, EveryPathPrintsItsTextsAndExitCode)
{
    for (const auto& c : kFlowCases) {
        SCOPED_TRACE(c.label);
        // Without this, a file written for an earlier case would supply a server to one that
        // expects none.
        std::filesystem::remove(m_dir.Path("registry.reg"));
        if (c.settingsFile) WriteSettings(kGoodRegistry);
        const TFlowRun run = Run(c.args);
        // The expected text goes through Expand because the echo shows real paths. The banner
        // comes first in all cases, even when the arguments are refused.
        EXPECT_EQ(run.out, EndingTheLine(kBanner + Expand(c.expected)));
        EXPECT_EQ(run.code, c.code);
        if (*c.called) {
            ASSERT_EQ(run.calls.size(), 1u);
            EXPECT_EQ(run.calls[0].command, c.called);
        } else {
            EXPECT_TRUE(run.calls.empty());
        }
    }
}

// The mistakes of a first run: what stdout prints stays as it is, and
// standard error says the cause and the way out.
struct TMistakeCase {
    const char* label;
    std::vector<std::string> args;
    std::string out;       // everything after the banner
    int code;
    const char* called;    // the command run, or ""
    std::string err;       // the whole of standard error
};

// No settings file is written here, so a case that needs a server brings its own -l. An unknown
// option stops a real restore with the usage text and code 1, but only earns a warning in a backup
// or a preview.
TEST_F(MainFlowTest, CommonMistakesSayTheirCauseOnStandardError)
{
    const std::string restoreEcho = Echo("Restore", "{existing}", "h", "\nLds port: 1");
    // A preview echoes the same lines as RestoreTail(false, true, false) and then one more, which
    // a real restore does not print.
    const std::string preview = restoreEcho + "\nDelete excess objects from LDS: false\nSave excess objects from backup: "
                                              "true\nIgnore the difference in numbers of schemes: false\nPreview only: true\n";
    const std::string refused = "quillory: the restore did not run and nothing was written: it runs only with options "
                                "it knows; correct the command line (-n previews a restore)\n";
    // Suggestions appear for near misses such as -d1 for -dl, -R for -r and -rff for -rf, but not
    // for -q. Testing a folder ends with code 0 because the fake command calls it sound; the
    // remark about the folder is not the fake's, which prints nothing.
    const std::vector<TMistakeCase> cases = {
        {"--dry-run is -n", {"-r", "--dry-run", "-f", "{existing}", "-l", "h:1"}, preview, 0, "RunRestore", ""},
        {"a restore with an unknown option does not run", {"-r", "-q", "x", "-f", "{existing}", "-l", "h:1"}, kUsage, 1, "", "quillory: unknown option \u00AB-q\u00BB\n" + refused},
        {"... nor with a slip of -dl, and the slip is named", {"-r", "-d1", "-f", "{existing}", "-l", "h:1"}, kUsage,
         1, "", "quillory: unknown option \u00AB-d1\u00BB (did you mean \u00AB-dl\u00BB?)\n" + refused},
        {"a preview goes on without it", {"-r", "-n", "-q", "x", "-f", "{existing}", "-l", "h:1"}, preview, 0,
         "RunRestore", "quillory: unknown option \u00AB-q\u00BB ignored\n"},
        {"an option in capitals", {"-R", "-f", "{existing}", "-l", "h:1"}, kNoCommand + kUsage, 1, "",
         "quillory: unknown option \u00AB-R\u00BB ignored (did you mean \u00AB-r\u00BB?)\n"},
        // It parses as an option, so -up has no value; it is never shown as an unknown option.
        {"a password that looks like an option is no unknown option",
         {"-r", "-un", "bob", "-up", "-Secret1", "-f", "{existing}", "-l", "h:1"}, kUserFail + restoreEcho + RestoreTail(false, true, false), 0, "RunRestore", ""},
        {"an option the command does not use", {"-b", "-n", "-f", "{missing}", "-l", "h:1"}, Echo("Backup", "{missing}", "h", "\nLds port: 1") + BackupTail(false), 0, "RunBackup",
         "quillory: -n ignored: -b does not use it\n"},
        {"a value after a flag", {"-r", "-dl", "{missing}", "-f", "{existing}", "-l", "h:1"}, restoreEcho + RestoreTail(true, true, false), 0, "RunRestore",
         "quillory: the value after -dl ignored: -dl takes none\n"},
        {"a command that loses", {"-r", "-b", "-f", "{missing}", "-l", "h:1"}, Echo("Backup", "{missing}", "h", "\nLds port: 1") + BackupTail(false), 0, "RunBackup",
         "quillory: -r ignored: -b wins over it\n"},
        {"a backup onto a file, and -rf slipped", {"-b", "-rff", "-f", "{existing}", "-l", "h:1"}, kBackupAborted, 1,
         "",
         "quillory: unknown option \u00AB-rff\u00BB ignored (did you mean \u00AB-rf\u00BB?)\nquillory: \u00AB{existing}\u00BB "
         "exists: give -rf to replace it (it is replaced only when the backup has ended well)\n"},
        {"a backup onto a folder", {"-b", "-f", "{dir}", "-l", "h:1"}, kBackupAborted, 1, "",
         "quillory: \u00AB{dir}\u00BB is a folder: name the backup file to write in it\n"},
        {"-g of a missing file", {"-g", "-f", "{missing}"}, kNotThere, 1, "",
         "quillory: there is no file \u00AB{missing}\u00BB\n"},
        {"a restore from a missing folder", {"-r", "-f", "{dir}/no/x.bak", "-l", "h:1"}, kRestoreAborted, 1, "",
         "quillory: there is no file \u00AB{dir}/no/x.bak\u00BB; its folder \u00AB{dir}/no\u00BB does not exist either\n"},
        {"-t of a folder", {"-t", "-f", "{dir}"}, "", 0, "TestFile",
         "quillory: \u00AB{dir}\u00BB is a folder, not a backup file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const TFlowRun run = Run(c.args);
        EXPECT_EQ(run.out, EndingTheLine(kBanner + Expand(c.out)));
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.err, Expand(c.err));
        if (*c.called) {
            ASSERT_EQ(run.calls.size(), 1u);
            EXPECT_EQ(run.calls[0].command, c.called);
            if (run.calls[0].settings) {
                // c.out is still the unexpanded template here, so it equals preview only in the
                // cases that expect one.
                EXPECT_EQ(run.calls[0].settings->previewOnly, c.out == preview);
            }
        } else {
            EXPECT_TRUE(run.calls.empty());
        }
    }
}

// 70000 has the right form but exceeds 65535, so the connection is refused and no command runs.
// Standard output keeps the general message without the reason, whereas for a -l without a colon a
// reason follows on the same line.
TEST_F(MainFlowTest, ARefusedPortSaysWhyOnStandardErrorOnly)
{
    const TFlowRun run = Run({"-r", "-f", "{existing}", "-ls", "localhost:70000"});
    EXPECT_EQ(run.out, kBanner + kBadLds + kUsage + "\n");
    EXPECT_EQ(run.err, "quillory: -ls: the port 70000 is outside 1 to 65535\n");
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.calls.empty());
}

// Both failures end a restore with code 10, so the exit code cannot tell them apart; the advice on
// standard error is given for the time-out alone.
TEST_F(MainFlowTest, ARestoreThatTimedOutSaysRunningItAgainIsSafe)
{
    // The LDAP layer's failure for a request the server did not answer in time.
    const auto timedOut = [] { LdapHelper::CExceptionHandler().Raise(LdapHelper::CLIENT_TIMED_OUT, "Timed out", "Modify.cpp", 42); };
    // Here the server has answered with a refusal, so nothing is left open about the write.
    const auto refused = [] { LdapHelper::CExceptionHandler().Raise(53, "Unwilling to perform", "Modify.cpp", 42); };
    TFlowRun run = Run({"-r", "-f", "{existing}", "-l", "h:1"}, nullptr, timedOut);
    EXPECT_EQ(run.code, 10);
    // The comma closes the number, so a longer code with the same first digits would not match.
    // The rest of the line is not checked.
    EXPECT_NE(run.out.find("\nException!\nTimed out, Code: " + std::to_string(LdapHelper::CLIENT_TIMED_OUT) + ","),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("quillory: the server did not answer in time; it may still carry out the last write"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("running the restore again is safe\n"), std::string::npos) << run.err;

    run = Run({"-r", "-f", "{existing}", "-l", "h:1"}, nullptr, refused);
    EXPECT_EQ(run.code, 10);
    EXPECT_EQ(run.err, "") << "only a time-out leaves the outcome open";
}

TEST_F(MainFlowTest, AFileHeldByAnotherRunIsNamedWithTheWayOut)
{
    const auto held = [] { throw torva::ESystemException(0x80030020, "Error 0x80030020: A share violation has occurred."); };
    const std::string cause = Expand("quillory: \u00AB{existing}\u00BB is being written by another run (a backup "
                                     "with -rf replacing it): try again when that run has ended\n");
    // The first list names its type so that the second can be a bare braced list; the element type
    // is deduced from the first.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-g", "-f", "{existing}"},
                                                 {"-r", "-f", "{existing}", "-l", "h:1"}}) {
        SCOPED_TRACE(args[0]);
        const TFlowRun run = Run(args, nullptr, held);
        // The same code as for other system failures: the number in the exception does not reach
        // the exit code.
        EXPECT_EQ(run.code, 5);
        EXPECT_NE(run.out.find("\nSystem Exception!\nError 0x80030020"), std::string::npos) << run.out;
        EXPECT_EQ(run.err, cause);
    }
    // Another system failure says nothing more.
    const TFlowRun other = Run({"-g", "-f", "{existing}"}, nullptr, [] { throw torva::ESystemException(5, "denied"); });
    // Guards against advice that hangs on the exception type alone: it has to depend on the error
    // number.
    EXPECT_EQ(other.err, "");
}

// -x is given last among the commands, so it wins by rank and not by position. "nocolon" would
// fail a backup, which shows that the connection is not read.
TEST_F(MainFlowTest, AnExportWinsOverBackupAndRestoreAndItsBannerIsAnLdifComment)
{
    const TFlowRun run = Run({"-b", "-r", "-x", "-f", "{existing}", "-l", "nocolon"});
    // A line starting with # is a comment in LDIF, so the banner does not disturb the entries that
    // follow it. No settings echo is printed either.
    EXPECT_EQ(run.out, "# " + kBanner);
    EXPECT_EQ(run.code, 0);
    ASSERT_EQ(run.calls.size(), 1u);
    EXPECT_EQ(run.calls[0].command, "ExportLdif");
    EXPECT_EQ(Run({"-x", "-f", "{missing}"}).out, "# " + kBanner + kNotThere);
}

// Damage is reported in two ways: test and export return false, taken here from m_sound, and
// restore throws. Both lead to code 6.
TEST_F(MainFlowTest, ADamagedFileEndsTestAndExportWithExitCode6)
{
    m_sound = false;
    EXPECT_EQ(Run({"-t", "-f", "{existing}"}).code, 6);
    EXPECT_EQ(Run({"-x", "-f", "{existing}"}).code, 6);
    // A restore that finds the file damaged stops the same way; its output
    // ends with the abort banner, the problems having been told on stderr.
    const TFlowRun restore = Run({"-r", "-f", "{existing}", "-l", "h:1"}, nullptr, [] { throw bcp::CBackupDamagedException(); });
    EXPECT_EQ(restore.code, 6);
    // The abort banner ends the output: unlike the other exceptions, this one adds no line with
    // its kind or message.
    EXPECT_EQ(restore.out, kBanner + Expand(Echo("Restore", "{existing}", "h", "\nLds port: 1") + RestoreTail(false, true, false)) +
                               kAbortBanner);
}

// Each added letter is one UTF-16 unit but two bytes, so a limit counted in bytes would refuse
// this path.
TEST_F(MainFlowTest, PathOf259CharactersIsTakenWhole)
{
    // 259 UTF-16 characters, most of them two bytes in UTF-8.
    const std::string base = m_dir.Path("");
    std::string path = base;
    while (torva::from_utf8(path).size() < 259) path += "\xD0\xB6";  // U+0436
    // Fails at once if the temporary folder's own path is already over the limit, in which case
    // the loop adds nothing.
    ASSERT_EQ(torva::from_utf8(path).size(), 259u);
    const TFlowRun run = Run({"-b", "-f", path, "-l", "h:1"});
    EXPECT_EQ(run.code, 0);
    ASSERT_EQ(run.calls.size(), 1u);
    EXPECT_EQ(run.calls[0].filePath, torva::from_utf8(path));
}

// Each failure is thrown from a command that prints no settings echo and from one that does, and
// the ending of the output must be the same. Some kinds share a line and a code: argument out of
// range is reported as argument, an aborted operation as invalid operation.
TEST_F(MainFlowTest, FailuresOfACommandAreReportedByKind)
{
    struct TCase {
        const char* label;
        std::function<void()> thrower;
        std::string kindLine;
        int code;
    };
    // Thrown by copy from this one object, whose what() then gives the expected message without
    // spelling it out.
    const LdapHelper::access_denied_exception denied(__FILE__, __LINE__);
    // The 5 in ESystemException is an error number and equals the exit code by chance only; the
    // test of a held file throws another number and also gets 5.
    const TCase cases[] = {
        {"argument", [] { throw torva::CArgumentException("bad argument"); }, "\nArgument Exception!\n", 2},
        {"argument out of range", [] { throw torva::CArgumentOutOfRangeException("bad argument"); },
         "\nArgument Exception!\n", 2},
        {"index", [] { throw torva::CIndexOutOfRangeException("bad argument"); }, "\nIndex out of range Exception!\n", 3},
        {"invalid operation", [] { throw torva::CInvalidOperationException("bad argument"); },
         "\nInvalid operation Exception!\n", 4},
        {"aborted operation", [] { throw torva::CAbortOperationException("bad argument"); },
         "\nInvalid operation Exception!\n", 4},
        {"system", [] { throw torva::ESystemException(5, "bad argument"); }, "\nSystem Exception!\n", 5},
        {"standard", [] { throw std::runtime_error("bad argument"); }, "\nException!\n", 10},
        {"ldap access denied", [&] { throw denied; }, "\nException!\n", 10},
    };
    for (const auto& c : cases) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-g", "-f", "{existing}"}, {"-b", "-f", "{missing}", "-l", "h:1"}}) {
            SCOPED_TRACE(std::string(c.label) + " / " + args[0]);
            // A new trace for each run, so that exactly one record can be demanded below.
            SmartPtr<CRecordingTrace> trace(new CRecordingTrace);
            const TFlowRun run = Run(args, trace, c.thrower);
            std::string message = "bad argument";
            if (std::string(c.label) == "ldap access denied") message = denied.what();
            const std::string out = run.out;
            // Only the ending is compared, because -b prints its settings echo before the command
            // fails and -g does not.
            const std::string tail = kAbortBanner + c.kindLine + message + "\n";
            // Keeps the subtraction below from wrapping round when the output is too short, which
            // would make substr throw.
            ASSERT_GE(out.size(), tail.size());
            EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
            EXPECT_EQ(run.code, c.code);
            ASSERT_EQ(trace->records.size(), 1u);
            EXPECT_EQ(trace->records[0].first, torva::TRC_ERROR);
            EXPECT_EQ(torva::to_utf8(trace->records[0].second), "[wmain] Exception: " + message);
        }
    }
}

// An int is no std::exception and carries no message, so the report has only the kind, and nothing
// goes to the trace even though one was passed in.
TEST_F(MainFlowTest, AnyOtherThrownObjectIsUnknown)
{
    SmartPtr<CRecordingTrace> trace(new CRecordingTrace);
    const TFlowRun run = Run({"-g", "-f", "{existing}"}, trace, [] { throw 42; });
    EXPECT_EQ(run.out, kBanner + kAbortBanner + "\nUnknown Exception!\n");
    EXPECT_EQ(run.code, 100);
    EXPECT_TRUE(trace->records.empty());
}

TEST_F(MainFlowTest, CommandOutputStaysBeforeTheFailureReport)
{
    const TFlowRun run = Run({"-g", "-f", "{existing}"}, nullptr, [] {
        // Writes to the redirected console without a closing newline. The text has to survive the
        // exception and stand ahead of the abort banner.
        bcp::ConsoleWrite(u"\nSchema version: 7.17");
        throw torva::CArgumentException("damaged");
    });
    EXPECT_EQ(run.out, kBanner + "\nSchema version: 7.17" + kAbortBanner + "\nArgument Exception!\ndamaged\n");
    EXPECT_EQ(run.code, 2);
}

// The wipe callback is given positions and not text, so the cases compare lists of indices.
// Neither the exit code nor the output is checked, as several of these runs end in an error.
TEST_F(MainFlowTest, PasswordArgumentsAreWipedOnEveryPath)
{
    struct TCase {
        const char* label;
        std::vector<std::string> args;
        std::vector<size_t> wiped;  // indices in the full argument list
    };
    // Position 0 is the program name, so in the full run -up stands at 8 and pw at 9. With {"-up",
    // "a", "-up", "b", "c", "-b"} the values stand at 2, 4 and 5: repeats and surplus values are
    // wiped as well. -Secret1 is wiped though it looks like an option, whereas -b after -up is a
    // known option and is left alone.
    const TCase cases[] = {
        {"full run", {"-b", "-f", "{missing}", "-l", "h:1", "-un", "bob", "-up", "pw"}, {9}},
        {"ends early without -f", {"-b", "-up", "pw"}, {3}},
        {"password without user", {"-r", "-up", "pw", "-f", "{missing}"}, {3}},
        {"repeated and extra values", {"-up", "a", "-up", "b", "c", "-b"}, {2, 4, 5}},
        {"no password", {"-b", "-f", "{missing}", "-un", "bob"}, {}},
        {"password that looks like an option", {"-b", "-un", "bob", "-up", "-Secret1", "-f", "{missing}"}, {5}},
        {"-up followed by one of the options", {"-up", "-b", "-f", "{missing}"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Run(c.args).wiped, c.wiped);
    }
}

TEST(WipeArgument, OverwritesInPlaceWithZeroBytes)
{
    char arg[] = "s3cret";
    bcp::WipeArgument(arg);
    // No mask that tells the length: every byte is zero.
    EXPECT_EQ(std::string(arg, sizeof arg), std::string(sizeof arg, '\0'));
    char empty[] = "";
    bcp::WipeArgument(empty);
    EXPECT_STREQ(empty, "");
    // Passes if the call returns: a null pointer has to be accepted.
    bcp::WipeArgument(nullptr);
}

} // namespace
