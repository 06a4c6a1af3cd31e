// Explicit credentials: the password reaches no trace, console text or
// argument list; LDAPS with a name and password, and a certificate the
// client cannot verify.

#include <filesystem>
#include <regex>

#include "../ldap/peer/ScriptedPeer.h"
#include "common/Utf16Le.h"
#include "E2eFixture.h"

using namespace e2e;

// Runs the tool with an explicit name and password and looks for the password where it could come
// out: both output streams, both traces, the argument list of the running process, and its memory
// in a core. Further checks show that the searches look in the right place, such as a user name
// that is in the argument list or an earlier core in which copies do exist. One more test uses the
// credentials over LDAPS, with the usual CA and then with one that did not issue the server's
// certificate.
class CredentialsE2e : public E2eTest {};

TEST_F(CredentialsE2e, APasswordAppearsInNoTraceAndNoConsoleText)
{
    Reseed();
    const std::string password = E("QUILLORY_ADMIN_PASSWORD");
    // An empty text is found in any string and a very short one may turn up by chance, so the
    // searches below need a password of some length.
    ASSERT_GE(password.size(), 8u);
    const std::string file = Path("with-password.qbk");
    const TRun run = Quillory({"-b", "-f", file, "-un", E("QUILLORY_ADMIN_USER"), "-up", password});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("\nUser name: " + E("QUILLORY_ADMIN_USER") + "\nUser pass: ********\n"), std::string::npos)
        << run.out;
    const std::string trace = Trace(), ldapTrace = LdapTrace();
    EXPECT_FALSE(trace.empty());
    EXPECT_NE(ldapTrace.find("Password: <present>"), std::string::npos) << "the LDAP trace was not written";
    for (const auto& [what, text] : std::vector<std::pair<std::string, std::string>>{
             {"stdout", run.out}, {"stderr", run.err}, {"trace", trace}, {"LDAP trace", ldapTrace}})
        EXPECT_EQ(text.find(password), std::string::npos) << "the password is in the " << what;
    const TBackup backup = ReadBackup(file);
    for (const auto& [type, key] : kTypes) ExpectServerHolds(backup, type, Keys(backup, type));
}

TEST_F(CredentialsE2e, APasswordIsNotInTheArgumentListWhileTheToolRuns)
{
    // A server that never answers the bind keeps the tool waiting.
    peer::ScriptedPeer stalled({"--mode", "stall-bind"});
    const std::string password = E("QUILLORY_TEST_PASSWORD");
    ASSERT_GE(password.size(), 8u);
    // Started as a child and not through Quillory(), which returns a finished run: the process has
    // to be alive while its argument list is read.
    CChild child({kQuillory, "-b", "-f", Path("never.qbk"), "-l", "127.0.0.1:" + std::to_string(stalled.port()), "-un",
                  E("QUILLORY_TEST_UPN"), "-up", password},
                 {{"QUILLORY_REGISTRY", m_registry}}, Path("out.txt"), Path("err.txt"));
    ASSERT_GT(child.Pid(), 0);
    bool bound = false;
    // Polls for about 10 seconds, 400 times 25 ms, and stops early once the bind is logged or the
    // tool has ended. A bind seen by the peer shows that the tool is past reading its arguments.
    for (int i = 0; i < 400 && !bound && child.Running(); ++i) {
        for (const std::string& line : stalled.log_lines())
            if (line.find("\"op\": \"bind\"") != std::string::npos) bound = true;
        if (!bound) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(bound) << "the tool never sent its bind: " << ReadAll(Path("out.txt"));
    // An ended process has no argument list left to read, and the search for the password would
    // then pass without meaning.
    ASSERT_TRUE(child.Running());
    const std::string cmdline = ReadAll("/proc/" + std::to_string(child.Pid()) + "/cmdline");
    // The kernel ends each argument with a zero byte. The length 4 keeps that byte in the string;
    // without it the constructor would stop in front of it and give 3 characters.
    EXPECT_NE(cmdline.find(std::string("-up\0", 4)), std::string::npos) << "not the tool's argument list";
    EXPECT_NE(cmdline.find(E("QUILLORY_TEST_UPN")), std::string::npos);
    EXPECT_EQ(cmdline.find(password), std::string::npos) << "the password is readable in /proc/<pid>/cmdline";
}

TEST_F(CredentialsE2e, LdapsWithNameAndPasswordAndAnUntrustedCertificate)
{
    Reseed();
    const std::vector<std::string> credentials = {"-un", E("QUILLORY_ADMIN_UPN"), "-up", E("QUILLORY_ADMIN_PASSWORD")};
    std::vector<std::string> args = {"-b", "-f", Path("ldaps.qbk"), "-ls", "localhost:636"};
    args.insert(args.end(), credentials.begin(), credentials.end());
    const TRun run = Quillory(args);
    ASSERT_EQ(run.code, 0) << run.out << LdapTrace();
    EXPECT_NE(run.out.find("\nLds server: localhost\nLds SSL port: 636\n"), std::string::npos) << run.out;
    EXPECT_NE(LdapTrace().find("Port: 636"), std::string::npos);
    const TBackup backup = ReadBackup(Path("ldaps.qbk"));
    for (const auto& [type, key] : kTypes) ExpectServerHolds(backup, type, Keys(backup, type));

    // The same run trusting only a CA that did not issue the server's certificate.
    Sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=Other-CA "
       "-keyout '" + Path("other.key") + "' -out '" + Path("other.pem") + "' 2>/dev/null");
    // Index 2 is the path after -f. The other arguments stay as they were, so the CA file is what
    // makes this run fail.
    args[2] = Path("untrusted.qbk");
    const TRun refused = Quillory(args, {{"LDAPTLS_CACERT", Path("other.pem")}});
    EXPECT_EQ(refused.code, 10) << refused.out;
    EXPECT_NE(refused.out.find("\nException!\n"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("Server: localhost:636"), std::string::npos) << refused.out;
    EXPECT_EQ(refused.out.find("\nBackup started"), std::string::npos) << refused.out;
    EXPECT_FALSE(std::filesystem::exists(Path("untrusted.qbk")));
}

namespace {

// Also works on binary data, as std::string carries zero bytes. Moving on by one counts
// overlapping matches too: aa is found twice in aaa.
size_t Occurrences(const std::string& haystack, const std::string& needle)
{
    size_t count = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++count;
    return count;
}

// An ASCII character becomes itself and a zero byte, so a search for the UTF-8 text cannot see
// such a copy.
std::string Utf16Le(const std::string& utf8) { return testcommon::Utf16LeBytes(torva::from_utf8(utf8)); }

} // namespace

// The tool runs under gdb, which writes a core of it while Kerberos takes the
// password (where copies must exist: the search is shown to find them) and
// again once the session is open, where no copy may be left.
TEST_F(CredentialsE2e, NoCopyOfThePasswordInACoreOnceTheSessionIsOpen)
{
    Reseed();
    const std::string password = E("QUILLORY_ADMIN_PASSWORD");
    ASSERT_GE(password.size(), 16u) << "a short password may sit in a string's inline buffer";
    const std::string file = Backup("for-restore.qbk");
    struct TCase {
        const char* label;
        std::vector<std::string> command;
        const char* afterTheSession;  // a function first called once no further session is opened
    };
    const TCase cases[] = {
        {"restore", {"-r", "-f", file}, "bcp::CLdsStorage::SetDomainInfo"},
        {"backup", {"-b", "-f", Path("core-backup.qbk")}, "bcp::CLdsStorage::MoveNext"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string during = Path("during.core"), after = Path("after.core");
        // A core left from the previous case must not be read when gdb misses a stop in this one.
        std::filesystem::remove(during);
        std::filesystem::remove(after);
        // The Kerberos library may not be loaded yet when the first breakpoint is set, hence the
        // pending setting. That breakpoint is deleted so that the run can go on to the second;
        // numbers are not reused, which is why the check below looks for breakpoint 2. The tool
        // and its arguments follow --args, so that must stay last.
        const std::vector<std::string> gdb = {
            "/usr/bin/gdb", "-batch", "-nx", "-ex", "set pagination off", "-ex", "set breakpoint pending on",
            "-ex", "break krb5_get_init_creds_password", "-ex", "run", "-ex", "generate-core-file " + during,
            "-ex", "delete", "-ex", std::string("break ") + c.afterTheSession, "-ex", "continue",
            "-ex", "generate-core-file " + after, "-ex", "kill", "--args"};
        std::vector<std::string> args = c.command;
        args.insert(args.end(), {"-un", E("QUILLORY_ADMIN_USER"), "-up", password});
        const TRun run = Quillory(args, {}, gdb);
        // "Breakpoint 2, f" or, when the function has several locations, "Breakpoint 2.1, f".
        EXPECT_TRUE(std::regex_search(run.out, std::regex(std::string("Breakpoint 2(\\.[0-9]+)?, ") + c.afterTheSession)))
            << run.out;

        const std::string duringCore = ReadAll(during), afterCore = ReadAll(after);
        // An empty or cut core would hold no password either, so the size is checked before a
        // count of zero can mean anything.
        ASSERT_GT(duringCore.size(), 1000000u) << run.out << run.err;
        ASSERT_GT(afterCore.size(), 1000000u) << run.out << run.err;
        EXPECT_GE(Occurrences(duringCore, password), 1u) << "the UTF-8 search finds nothing even where a copy is";
        EXPECT_GE(Occurrences(duringCore, Utf16Le(password)), 1u) << "the UTF-16 search finds nothing";
        EXPECT_EQ(Occurrences(afterCore, password), 0u) << "UTF-8 copies";
        EXPECT_EQ(Occurrences(afterCore, Utf16Le(password)), 0u) << "UTF-16 copies";
        std::filesystem::remove(during);
        std::filesystem::remove(after);
    }
}
