// Connections that fail before anything is read: the console text stays as
// it is, and one line on standard error says why (a name that does not
// resolve, nothing listening, no answer in time, the other protocol on the
// port, a closed connection, the TLS error with the CA file in use, the
// missing Kerberos ticket, the Kerberos failure).

#include <algorithm>
#include <filesystem>

#include "../ldap/peer/ScriptedPeer.h"
#include "E2eFixture.h"

using namespace e2e;

// Starts backups that cannot get a usable session and checks that each ends with exit code 10, the
// general console text and no backup file, while standard error carries the cause. The shared
// helper takes the server options and the environment of a run, makes the checks common to all
// cases and hands the run back, so that each test compares its own cause. The failures come from
// scripted servers, ports where nothing listens, a throwaway certificate, and copies of the
// Kerberos configuration that point to a dead port.
class ConnectFailureE2e : public E2eTest {
protected:
    // A backup that must fail with the console text of an unreachable server.
    TRun FailedBackup(const std::vector<std::string>& where, const std::map<std::string, std::string>& env,
                      const std::string& host = "localhost")
    {
        std::vector<std::string> args = {"-b", "-f", Path("never.qbk")};
        args.insert(args.end(), where.begin(), where.end());
        TRun run = Quillory(args, env);
        // These are EXPECT checks because the ASSERT macros return without a value and so cannot
        // stand in a function that returns a run. The caller gets the run even when a check has
        // failed.
        EXPECT_EQ(run.code, 10) << run.out << run.err;
        EXPECT_NE(run.out.find("\nException!\nServer: " + host + ":"), std::string::npos) << run.out;
        // Every cause starts with this prefix, so its absence here shows that the cause did not go
        // to the console text as well.
        EXPECT_EQ(run.out.find("quillory:"), std::string::npos) << run.out;
        EXPECT_FALSE(std::filesystem::exists(Path("never.qbk")));
        return run;
    }
};

TEST_F(ConnectFailureE2e, EachWayAConnectionFailsSaysItsCauseWithHostAndPort)
{
    // A short time limit keeps the case of a server that does not answer fast.
    Sh("bash '" + kMakeRegistry + "' localhost 389 636 '" + E("QUILLORY_SECDOM_DN") + "' 2 > '" + m_registry + "'");
    // Accepts the connection and leaves the bind unanswered, so the run ends through the limit of
    // 2 seconds written into the registry above, the same 2 that the expected text names.
    peer::ScriptedPeer silent({"--mode", "stall-bind"});
    peer::ScriptedPeer closing({"--mode", "drop-bind"});
    // The port is known only once the peer runs, so the address is built here and serves both the
    // option and the expected text.
    const std::string silentAt = "127.0.0.1:" + std::to_string(silent.port());
    const std::string closingAt = "127.0.0.1:" + std::to_string(closing.port());
    const struct {
        const char* name;
        std::vector<std::string> where;
        std::string host;
        std::string cause;  // the start of the one line on standard error
    } cases[] = {
        {"a name that does not resolve", {"-l", "nosuchhost.invalid:389"}, "nosuchhost.invalid",
         "quillory: the server name \u00ABnosuchhost.invalid\u00BB does not resolve ("},
        {"nothing listens", {"-l", "localhost:9"}, "localhost",
         "quillory: nothing listens on localhost:9 (connection refused): is the server running, is 9 its port, and "
         "is that the port of -l (plain LDAP)?"},
        {"nothing listens on the port of -ls", {"-ls", "localhost:9"}, "localhost",
         "quillory: nothing listens on localhost:9 (connection refused): is the server running, is 9 its port, and "
         "is that the port of -ls (LDAPS)?"},
        {"no answer within the time limit", {"-l", silentAt}, "127.0.0.1",
         "quillory: " + silentAt + " took the connection but did not answer within 2 s (the time limit, "
         "SearchTimeout)"},
        {"TLS asked of the plain port", {"-ls", "localhost:389"}, "localhost",
         "quillory: localhost:389 speaks plain LDAP, not TLS: use -l localhost:389, or -ls with the server's LDAPS "
         "port"},
        {"plain LDAP asked of the TLS port", {"-l", "localhost:636"}, "localhost",
         "quillory: localhost:636 speaks TLS (LDAPS), not plain LDAP: use -ls localhost:636, or -l with the "
         "server's LDAP port"},
        {"a server that closes the connection", {"-l", closingAt}, "127.0.0.1",
         "quillory: " + closingAt + " closed the connection without an answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TRun run = FailedBackup(c.where, {}, c.host);
        // Only the start is compared, since a line may go on, as the first cause does after its
        // open bracket. Together with the count of one line break below, this shows that the cause
        // is all that was written.
        EXPECT_EQ(run.err.rfind(c.cause, 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // Skips the 10 characters of the prefix and takes the next 30, which for the closed port
        // are exactly: nothing listens on localhost:9.
        EXPECT_NE(LdapTrace().find(c.cause.substr(10, 30)), std::string::npos) << LdapTrace();
    }
}

TEST_F(ConnectFailureE2e, TlsFailuresSayWhyWithTheCaFileInUse)
{
    // A self-signed certificate with no tie to the server's; its key is left unencrypted so that
    // openssl does not ask for a passphrase.
    Sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=Other-CA "
       "-keyout '" + Path("other.key") + "' -out '" + Path("other.pem") + "' 2>/dev/null");
    std::filesystem::create_directories(Path("a-folder"));
    const struct {
        const char* name;
        std::string ca;
        std::string cause;
    } cases[] = {
        {"a CA that did not issue the certificate", Path("other.pem"),
         "quillory: TLS: the server's certificate is not trusted: its issuer is not known (CA file " +
             Path("other.pem") + ")\n"},
        {"a CA file that is not there", Path("missing.pem"),
         "quillory: TLS: the CA file " + Path("missing.pem") + " cannot be read: No such file or directory\n"},
        {"a folder as CA file", Path("a-folder"),
         "quillory: TLS: the CA file " + Path("a-folder") + " cannot be read: Is a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TRun run = FailedBackup({"-ls", "localhost:636"}, {{"LDAPTLS_CACERT", c.ca}});
        // The library's code -1 appears here as an unsigned 32-bit number, 4294967295. All three
        // cases share this console text, so only standard error tells them apart.
        EXPECT_NE(run.out.find("Error: Can't contact LDAP server (0xFFFFFFFF)., Code: 4294967295, File: "),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(run.err, c.cause);
        // Leaves out the 10 characters of the prefix and the line break at the end, hence 11 less
        // than the length.
        EXPECT_NE(LdapTrace().find(c.cause.substr(10, c.cause.size() - 11)), std::string::npos) << LdapTrace();
    }
}

TEST_F(ConnectFailureE2e, NoTicketInTheCacheSaysSo)
{
    const std::string cache = "FILE:" + Path("no-such-cache");
    const TRun run = FailedBackup({"-l", "localhost:389"}, {{"KRB5CCNAME", cache}});
    EXPECT_NE(run.out.find("\nUser name: Current\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "quillory: no Kerberos ticket in " + cache + ": run kinit, or give -un and -up\n");
}

TEST_F(ConnectFailureE2e, KerberosFailuresOfANameAndPasswordSayWhy)
{
    // The same realm, with a KDC where nothing listens.
    Sh("sed 's/127.0.0.1:88/127.0.0.1:9/g' '" + E("QUILLORY_KRB5_CONFIG") + "' > '" + Path("krb5.conf") + "'");
    const std::string unknown = "nosuchuser@" + E("QUILLORY_REALM");
    const struct {
        const char* name;
        std::string user;
        std::map<std::string, std::string> env;
        std::string cause;
    } cases[] = {
        {"an unknown principal", unknown, {}, "not found in Kerberos database"},
        {"no KDC to be reached", E("QUILLORY_ADMIN_UPN"), {{"KRB5_CONFIG", Path("krb5.conf")}},
         "Cannot contact any KDC for realm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The wrong password plays no part in either case: the KDC does not know the first name at
        // all, and the second run reaches no KDC that could check it.
        const TRun run = FailedBackup({"-l", "localhost:389", "-un", c.user, "-up", "not-the-password"}, c.env);
        EXPECT_EQ(run.err.rfind("quillory: Kerberos credentials for " + c.user + ": ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.cause), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

// A ticket-granting ticket alone, and no KDC to be reached for the server's
// service ticket: the Kerberos library's reason reaches standard error.
TEST_F(ConnectFailureE2e, AServiceTicketThatCannotBeHadSaysWhy)
{
    const std::string cache = "FILE:" + Path("tgt-only");
    // Runs without the changed configuration, so it reaches the real KDC and fills the cache. Only
    // the tool's run below gets the configuration with the dead port.
    Sh("KRB5CCNAME='" + cache + "' kinit -k -t '" + E("QUILLORY_KEYTAB") + "' 'Administrator@" + E("QUILLORY_REALM") +
       "'");
    Sh("sed 's/127.0.0.1:88/127.0.0.1:9/g' '" + E("QUILLORY_KRB5_CONFIG") + "' > '" + Path("krb5.conf") + "'");
    const TRun run = FailedBackup({"-l", "localhost:389"}, {{"KRB5CCNAME", cache}, {"KRB5_CONFIG", Path("krb5.conf")}});
    // Not the text for a missing ticket or for a name and password: the cache does hold a ticket
    // here, and the failure comes one step later.
    EXPECT_EQ(run.err.rfind("quillory: Kerberos/SASL: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("Cannot contact any KDC for realm"), std::string::npos) << run.err;
}
