// What the POSIX build alone has: the settings file it reads when no option
// names the server, and the core-dump guard of a run that holds a password,
// as the process's dumpable flag shows it.

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include "MainFlowFixture.h"

using namespace mainflowtest;

namespace {

// Each case starts without a settings file, writes one if it has text for it, and runs a backup
// with no valid -l. A backup with the mistyped -ll still runs with the file's server, whereas a
// run with no file ends with code 1 before a command is called.
TEST_F(MainFlowTest, TheSettingsFileGivesTheServerAndItsMistakesSayTheirCause)
{
    // QUILLORY_TEST_EXAMPLE_SETTINGS must expand to a string literal, as it is joined to its
    // neighbours at compile time.
    const std::string settingsHint = "quillory: the settings file names the server: see " QUILLORY_TEST_EXAMPLE_SETTINGS
                                     " for one, or give the server with -l <address>:<port> (-ls for LDAPS)\n";
    // The digits after dword: are hexadecimal: 0x389 is 3*256 + 8*16 + 9 = 905, the port the echo
    // shows. Decimal 389 is 0x185, which is the value the hint proposes.
    const std::string hexPort = LdsRegistry({{"srvName", Hex2(u"lds1")},
                                             {"DomainDN", Hex2(u"DC=Corp")},
                                             {"srvPort", "dword:00000389"},
                                             {"srvSSLPort", Dword(636)}});
    const struct {
        const char* label;
        std::vector<std::string> args;
        std::string settings; // the settings file's text, or "" for none
        std::string out;      // everything after the banner
        int code;
        const char* called; // the command run, or ""
        std::string err;    // the whole of standard error
    } cases[] = {
        {"settings from the registry",
         {"-b", "-f", "{missing}"},
         kGoodRegistry,
         Echo("Backup", "{missing}", "lds1", "\nLds port: 389") + BackupTail(false),
         0,
         "RunBackup",
         ""},
        {"a backup goes on, with the server of the settings file",
         {"-b", "-rf", "-f", "{missing}", "-ll", "host:389"},
         kGoodRegistry,
         Echo("Backup", "{missing}", "lds1", "\nLds port: 389") + BackupTail(true),
         0,
         "RunBackup",
         "quillory: unknown option \u00AB-ll\u00BB ignored (did you mean \u00AB-l\u00BB?)\n"},
        {"no settings file: the cause after the usage",
         {"-b", "-f", "{missing}"},
         "",
         kNoSettings + kUsage,
         1,
         "",
         "quillory: {settings}: No such file or directory\n" + settingsHint},
        {"a decimal port written as dword:",
         {"-b", "-f", "{missing}"},
         hexPort,
         Echo("Backup", "{missing}", "lds1", "\nLds port: 905") + BackupTail(false),
         0,
         "RunBackup",
         "quillory: srvPort is dword:389, which is hexadecimal: port 905; for port 389 write dword:00000185\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The cases share one folder, so the file of the previous case has to go first; removing a
        // file that is absent is no error.
        std::filesystem::remove(m_dir.Path("registry.reg"));
        if (!c.settings.empty()) WriteSettings(c.settings);
        const TFlowRun run = Run(c.args);
        EXPECT_EQ(run.out, EndingTheLine(kBanner + Expand(c.out)));
        EXPECT_EQ(run.code, c.code);
        std::string err = Expand(c.err);
        // Expand does not know {settings}, so it is filled in here; 10 is the length of that
        // placeholder.
        if (const size_t at = err.find("{settings}"); at != std::string::npos)
            err.replace(at, 10, m_dir.Path("registry.reg"));
        EXPECT_EQ(run.err, err);
        if (*c.called) {
            // Stops the whole test rather than reading calls[0] of an empty vector.
            ASSERT_EQ(run.calls.size(), 1u);
            EXPECT_EQ(run.calls[0].command, c.called);
        } else {
            EXPECT_TRUE(run.calls.empty());
        }
    }
}

TEST_F(MainFlowTest, CommandsGetTheSettingsOfTheRun)
{
    WriteSettings(kGoodRegistry);
    TFlowRun run = Run({"-b", "-dl", "-cb", "-is", "-f", "{missing}", "-un", "bob", "-up", "pw"});
    ASSERT_EQ(run.calls.size(), 1u);
    bcp::TRunSettings s = *run.calls[0].settings;
    EXPECT_EQ(s.command, u"Backup");
    EXPECT_EQ(s.filePath, torva::from_utf8(m_missing));
    EXPECT_EQ(s.connection.server, u"lds1");
    EXPECT_EQ(s.connection.port, 389u);
    EXPECT_EQ(s.connection.sslPort, 636u);
    EXPECT_FALSE(s.connection.useSsl);
    EXPECT_EQ(s.connection.domainDN, u"DC=Corp");
    EXPECT_EQ(s.userName, u"bob");
    EXPECT_EQ(s.password.Text(), u"pw");
    // The restore flags travel with a backup too; the backup ignores them.
    EXPECT_TRUE(s.deleteExcess);
    // -cb switches this off; without it the value is true, as the restore below shows.
    EXPECT_FALSE(s.createMissing);
    EXPECT_TRUE(s.ignoreSchemaDifference);
    EXPECT_FALSE(s.rewrite);

    // -ls takes the place of the file's server and ports: 636 goes into port, and sslPort is 0
    // instead of the file's 636.
    run = Run({"-r", "-rf", "-f", "{existing}", "-ls", "srv.corp:636", "-un", "bob"});
    ASSERT_EQ(run.calls.size(), 1u);
    s = *run.calls[0].settings;
    EXPECT_EQ(s.command, u"Restore");
    EXPECT_EQ(s.connection.server, u"srv.corp");
    EXPECT_EQ(s.connection.port, 636u);
    EXPECT_TRUE(s.connection.useSsl);
    EXPECT_EQ(s.connection.sslPort, 0u);
    // -un without -up is dropped, so the run falls back to the current user.
    EXPECT_TRUE(s.userName.empty());
    EXPECT_TRUE(s.password.empty());
    EXPECT_FALSE(s.deleteExcess);
    EXPECT_TRUE(s.createMissing);
    EXPECT_FALSE(s.ignoreSchemaDifference);
    EXPECT_TRUE(s.rewrite);
}

TEST_F(MainFlowTest, CoreDumpsAreOffOnlyWhileAPasswordIsHeld)
{
    WriteSettings(kGoodRegistry);
    // The test needs a process that starts out dumpable; otherwise the later comparisons with 1
    // would not show a restored flag.
    ASSERT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
    for (const bool withPassword : {true, false}) {
        SCOPED_TRACE(withPassword ? "with -up" : "without -up");
        // Matches neither expected value, so a command that did not run cannot pass for one that
        // read the flag.
        int inCommand = -1;
        std::vector<std::string> args = {"-b", "-f", "{missing}", "-un", "bob"};
        if (withPassword) args.insert(args.end(), {"-up", "pw-0123456789abcdef"});
        {
            // The run's record of the settings holds a copy of the password too.
            const TFlowRun run = Run(args, nullptr, [&] { inCommand = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0); });
            ASSERT_EQ(run.calls.size(), 1u);
        }
        // A user name alone turns nothing off: without -up the flag stays 1 inside the command as
        // well.
        EXPECT_EQ(inCommand, withPassword ? 0 : 1);
        // This reading must stay after the block, at whose end run is destroyed.
        EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1) << "not back once the run has let go of the password";
    }
}

} // namespace
