// Opening sessions against the Samba AD DC: both bind kinds, plain port and
// LDAPS, and the failures with their texts.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "../peer/ScriptedPeer.h"
#include "Fixture.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child gets
// this process's environment, including the PATH that finds openssl.
extern char** environ;

using namespace LdapHelper;
using fixture::wide;

TEST(SambaSession, TicketBindOnThePlainPortReadsTheRootDn)
{
    TraceCapture capture;
    {
        // The inner block ends the session's life before the trace is read. Without it the "Close
        // session" line checked at the end would not have been written yet.
        const session_ptr s = fixture::ticket_session();
        EXPECT_EQ(s->get_root_dn(), u"DC=Tarnwick");
        EXPECT_EQ(s->get_server_info().port, 389u);
        // The current account is the ticket's principal.
        EXPECT_NE(s->get_error_text(32).find("User: TARNWICK\\Administrator Error: "), std::string::npos)
            << s->get_error_text(32);
    }
    const std::string t = capture.text();
    EXPECT_NE(t.find("[LdapHelper] Open session (Server: localhost Port: 389 User: <NULL> Password: <NULL>)\r\n"),
              std::string::npos);
    EXPECT_NE(t.find("[LdapHelper] ldap_connect success: Server: localhost"), std::string::npos);
    // Opening a session includes a read of the root entry (DN null) for defaultNamingContext; the
    // root dn traced two lines further on is its value.
    EXPECT_NE(t.find("[LdapHelper] Open object: NULL\r\n"), std::string::npos);
    EXPECT_NE(t.find("[LdapHelper]   pAttr[0] = defaultNamingContext\r\n"), std::string::npos);
    EXPECT_NE(t.find("[LdapHelper] Open session (root dn: DC=Tarnwick)\r\n"), std::string::npos);
    EXPECT_NE(t.find("[LdapHelper] Close session: localhost 389 returned: 0\r\n"), std::string::npos);
}

TEST(SambaSession, PasswordBindInEveryUserForm)
{
    TraceCapture capture;
    const std::string password = fixture::env().at("QUILLORY_TEST_PASSWORD");
    // Four sessions in all: each of the two spellings of the user name, over the plain port and
    // over LDAPS.
    for (const char* key : {"QUILLORY_TEST_USER", "QUILLORY_TEST_UPN"}) {
        for (bool ssl : {false, true}) {
            const session_ptr s = open_session(fixture::dc(), ssl, wide(key).c_str(), torva::from_utf8(password).c_str());
            EXPECT_EQ(s->get_root_dn(), u"DC=Tarnwick") << key << " ssl " << ssl;
            // The session acts as that user: its own entry is readable.
            const object_ptr me = s->open_object(wide("QUILLORY_TEST_DN").c_str(), {u"sAMAccountName"});
            ASSERT_TRUE(me) << key;
            EXPECT_EQ(me->get_values(u"sAMAccountName").as_string(), u"quilltest");
            // With an explicit user the error text names that user as it was passed in, not the
            // principal of the ticket.
            EXPECT_NE(s->get_error_text(1).find(fixture::env().at(key)), std::string::npos);
        }
    }
    const std::string t = capture.text();
    // The user name is traced in clear, the password only as present or <NULL>. Two of the four
    // combinations are checked, one per port and one per spelling.
    EXPECT_NE(t.find("Port: 389 User: " + fixture::env().at("QUILLORY_TEST_USER") + " Password: <present>)"),
              std::string::npos);
    EXPECT_NE(t.find("Port: 636 User: " + fixture::env().at("QUILLORY_TEST_UPN") + " Password: <present>)"),
              std::string::npos);
    EXPECT_EQ(t.find(password), std::string::npos) << "the password reached a trace";
}

TEST(SambaSession, TicketBindOverLdaps)
{
    TraceCapture capture;
    const session_ptr s = fixture::ticket_session(true);
    EXPECT_EQ(s->get_root_dn(), u"DC=Tarnwick");
    // The flag moves the session to port 636, and the error text follows it. The user is still
    // traced as <NULL>, since the ticket and not an argument identifies the account.
    EXPECT_EQ(s->get_error_text(50).rfind("Server: localhost:636 User: ", 0), 0u);
    EXPECT_NE(capture.text().find("Port: 636 User: <NULL>"), std::string::npos);
}

TEST(SambaSession, WrongPasswordFailsWithInvalidCredentials)
{
    TraceCapture capture;
    for (bool ssl : {false, true}) {
        const std::string text = fixture::failure_text(
            [&] { open_session(fixture::dc(), ssl, wide("QUILLORY_TEST_USER").c_str(), u"Wrong-Passw0rd-xyz"); });
        const std::string port = ssl ? "636" : "389";
        // The same code appears twice, as 0x31 in the message and as 49 after "Code:". Invalid
        // credentials is a positive result code from the server, unlike the client library's own
        // negative codes in the tests below.
        EXPECT_EQ(text.rfind("Server: localhost:" + port + " User: " + fixture::env().at("QUILLORY_TEST_USER") +
                                 " Error: Invalid credentials (0x31)., Code: 49, File: ",
                             0),
                  0u)
            << text;
    }
    const std::string t = capture.text();
    EXPECT_NE(t.find("[LdapHelper] ldap_bind_s: 00000031 Invalid credentials\r\n"), std::string::npos);
    // The session made for the attempt is released after the failure trace.
    EXPECT_LT(t.find("ldap_bind_s: 00000031"), t.rfind("Close session: localhost"));
    EXPECT_EQ(t.find("Wrong-Passw0rd-xyz"), std::string::npos);
}

TEST(SambaSession, UnknownUserFailsWithInvalidCredentials)
{
    // An unknown account gives the same error as a wrong password, so callers cannot tell the two
    // apart. The doubled backslash matters: a single one before the n would put a line break in
    // the name.
    const std::string text =
        fixture::failure_text([&] { open_session(fixture::dc(), false, u"TWNET\\nosuchuser", u"Whatever-123"); });
    EXPECT_NE(text.find("Error: Invalid credentials (0x31)."), std::string::npos) << text;
}

TEST(SambaSession, UnreachableServer)
{
    TraceCapture capture;
    // Nothing listens on port 1 of the loopback.
    const server_info nowhere{u"127.0.0.1", 1, 2, u""};
    for (bool ssl : {false, true}) {
        const std::string text = fixture::failure_text([&] { open_session(nowhere, ssl, nullptr, nullptr); });
        // Can't contact LDAP server is the library's code -1, shown as unsigned: 0xFFFFFFFF, or
        // 4294967295. No user was passed, so the text names the ticket's principal even though no
        // connection was made.
        EXPECT_EQ(text.rfind(std::string("Server: 127.0.0.1:") + (ssl ? "2" : "1") +
                                 " User: TARNWICK\\Administrator Error: Can't contact LDAP server (0xFFFFFFFF)., Code: "
                                 "4294967295, File: ",
                             0),
                  0u)
            << text;
    }
    EXPECT_NE(capture.text().find("[LdapHelper] ldap_connect: FFFFFFFF Can't contact LDAP server\r\n"),
              std::string::npos);
}

TEST(SambaSession, HostTextThatIsNotAHostIsRefused)
{
    // Put into an LDAP URL, these would change its meaning: the first adds a search scope, the
    // second a further URL after the space, the last a list of hosts. The empty name is refused as
    // well.
    for (const char16_t* bad : {u"localhost/??base", u"localhost ldap://evil", u"", u"a,b"}) {
        const std::string text =
            fixture::failure_text([&] { open_session(server_info{bad, 389, 636, u""}, false, nullptr, nullptr); });
        // 4294967287 is 2^32 - 9, the library's parameter error -9 as an unsigned number.
        EXPECT_NE(text.find("Bad parameter to an ldap routine, Code: 4294967287"), std::string::npos) << text;
    }
}

namespace {

// A TLS server that speaks no LDAP, with the given certificate, on a port
// of the loopback: enough to see whether the client accepts the certificate.
class TlsServer {
public:
    // Starts the server and returns once its port accepts connections, so that a caller may
    // connect at once. The certificate and key are paths to PEM files.
    TlsServer(uint16_t port, const std::string& cert, const std::string& key) : m_port(port)
    {
        // exec replaces the shell with openssl, so the process id kept in m_pid is that of the
        // server itself. Without it the signal in the destructor could end only the shell and
        // leave the server holding the port.
        const std::string command = "exec openssl s_server -quiet -accept 127.0.0.1:" + std::to_string(port) +
                                    " -cert '" + cert + "' -key '" + key + "' </dev/null >/dev/null 2>&1";
        std::vector<std::string> argv{"/bin/sh", "-c", command};
        // posix_spawn wants an array of writable char pointers that ends in null. The pointers
        // refer into argv, which must therefore stay unchanged until the call returns.
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&m_pid, raw[0], nullptr, nullptr, raw.data(), environ), 0);
        // Up to 100 tries with 50 ms between them, about five seconds plus the time of the probes.
        // The probe names bash because /dev/tcp is a feature of that shell, and std::system runs
        // sh.
        for (int i = 0; i < 100; ++i) {
            const std::string probe = "bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) + "' 2>/dev/null";
            if (std::system(probe.c_str()) == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~TlsServer()
    {
        kill(m_pid, SIGTERM);
        // Waiting after the signal reaps the child and makes sure that it has gone, and its port
        // with it, before the destructor returns.
        waitpid(m_pid, nullptr, 0);
    }
    uint16_t port() const { return m_port; }

private:
    pid_t m_pid = -1;
    uint16_t m_port;
};

} // namespace

TEST(SambaSession, LdapsRefusesACertificateItCannotVerify)
{
    // The trusted server below speaks no LDAP and so never answers a bind. The limit has to be in
    // place before a session is opened.
    fixture::SearchTimeout limit(1);
    const std::string dir = std::getenv("QUILLORY_SAMBA_DIR");
    const std::string self = dir + "/run/selfsigned";
    // -nodes leaves the key unencrypted, so that the server can load it without asking for a
    // passphrase. The path is in single quotes because the command goes through a shell.
    ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                           "-subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
                           self + ".key' -out '" + self + ".pem' 2>/dev/null")
                              .c_str()),
              0);
    TraceCapture capture;
    {
        // Same names, but signed by nobody the client trusts.
        TlsServer untrusted(6361, self + ".pem", self + ".key");
        // With ssl set the client uses the third field of server_info, so that is where the test
        // server's port goes; 389 is not contacted.
        const std::string text = fixture::failure_text(
            [&] { open_session(server_info{u"localhost", 389, untrusted.port(), u""}, true, nullptr, nullptr); });
        EXPECT_NE(text.find("Server: localhost:6361 User: "), std::string::npos) << text;
        EXPECT_NE(text.find("Error: Can't contact LDAP server (0xFFFFFFFF)."), std::string::npos) << text;
        EXPECT_NE(capture.text().find("ldap_connect: FFFFFFFF Can't contact LDAP server"), std::string::npos);
    }
    // Needed for the second half: the refused connection has left an "ldap_connect: FFFFFFFF"
    // line, and the check that no such line exists would find it.
    capture.clear();
    {
        // The fixture's certificate, issued by the trusted test CA, is
        // accepted: the connection stands and only the bind fails.
        TlsServer trusted(6362, dir + "/tls/server.pem", dir + "/tls/server.key");
        const std::string text = fixture::failure_text(
            [&] { open_session(server_info{u"localhost", 389, trusted.port(), u""}, true, nullptr, nullptr); });
        // open_session throws in both halves, so the trace has to tell them apart. A refused
        // certificate stops at ldap_connect, while an accepted one gets past it and fails in
        // ldap_bind_s.
        EXPECT_NE(capture.text().find("ldap_connect success: Server: localhost"), std::string::npos) << text;
        EXPECT_EQ(capture.text().find("ldap_connect: FFFFFFFF"), std::string::npos) << text;
        EXPECT_NE(capture.text().find("ldap_bind_s: "), std::string::npos) << text;
    }
}

// The fixture's ticket makes the client send a bind, which the scripted peer
// never answers.
TEST(SambaSession, TicketBindToAServerThatNeverAnswersTimesOut)
{
    fixture::SearchTimeout limit(1);
    // The peer speaks LDAP on one plain port, given for both ports here, and in this mode leaves
    // the bind unanswered.
    peer::ScriptedPeer peer({"--mode", "stall-bind"});
    TraceCapture capture;
    const std::string text = fixture::failure_text(
        [&] { open_session(server_info{u"127.0.0.1", peer.port(), peer.port(), u""}, false, nullptr, nullptr); });
    // 0xFFFFFFFB is -5, the library's timeout code.
    EXPECT_NE(text.find("Error: Timed out (0xFFFFFFFB)."), std::string::npos) << text;
    EXPECT_NE(capture.text().find("[LdapHelper] ldap_bind_s: FFFFFFFB Timed out\r\n"), std::string::npos);
    // The peer's log must show that the bind arrived. Otherwise the timeout could also come from a
    // request that was never sent.
    bool bind_seen = false;
    for (const auto& line : peer.log_lines()) bind_seen = bind_seen || line.find("\"op\": \"bind\"") != std::string::npos;
    EXPECT_TRUE(bind_seen);
}

// A certificate the handshake refuses leaves the connection failed as a
// server that cannot be reached, and one line on standard error says why,
// naming the CA file in use.
TEST(SambaSession, RefusedCertificatesSayWhy)
{
    fixture::SearchTimeout limit(1);
    const std::string dir = std::getenv("QUILLORY_SAMBA_DIR");
    const std::string ca = std::getenv("LDAPTLS_CACERT");
    const std::string run = dir + "/run/refused";
    // Certificates of the fixture's own CA: one for another host, one that expired.
    std::filesystem::remove_all(run);
    std::filesystem::create_directories(run);
    // copy_extensions=copy carries the subjectAltName from the request into the certificate;
    // openssl ca would drop it otherwise. The paths are relative, which is why the script changes
    // to its directory first. Both streams are temporaries, closed at the end of their statement,
    // so the files are complete before the script runs.
    std::ofstream(run + "/ca.cnf") << "[ca]\ndefault_ca=d\n[d]\ndatabase=index.txt\nnew_certs_dir=.\nserial=serial\n"
                                      "default_md=sha256\npolicy=p\ncopy_extensions=copy\nunique_subject=no\n"
                                      "[p]\ncommonName=supplied\n";
    // Takes the run directory, the CA certificate and the CA key as its arguments. Each row of the
    // here-document makes one key and certificate, named by its first word. openssl ca is used
    // because it accepts explicit start and end dates, which is how a certificate that has already
    // expired is made. With set -e a failing step ends the script, and the assertion after it
    // reports that.
    std::ofstream(run + "/make.sh")
        << "set -e\ncd \"$1\"\n: > index.txt\necho 1000 > serial\n"
           "while read n host start end; do\n"
           "  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=$host"
           " -addext subjectAltName=DNS:$host -keyout $n.key -out $n.csr 2>/dev/null\n"
           "  openssl ca -batch -config ca.cnf -cert \"$2\" -keyfile \"$3\" -in $n.csr -out $n.pem"
           " -startdate $start -enddate $end -notext 2>/dev/null\n"
           "done <<EOF\n"
           "elsewhere elsewhere.example 20200101000000Z 20990101000000Z\n"
           "expired localhost 20200101000000Z 20200102000000Z\n"
           "EOF\n";
    ASSERT_EQ(std::system(("bash '" + run + "/make.sh' '" + run + "' '" + ca + "' '" + dir + "/tls/ca.key'").c_str()), 0);
    // Each case breaks one thing only: the first certificate is in date but names another host,
    // the second names localhost but has expired. Both are signed by the trusted CA, so neither is
    // refused for its issuer.
    const struct {
        const char* name;
        uint16_t port;
        const char* cause;
    } cases[] = {
        {"elsewhere", 6363, ") does not match common name in certificate (elsewhere.example)"},
        {"expired", 6364, "the server's certificate is not trusted: it has expired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TlsServer server(c.port, run + "/" + c.name + ".pem", run + "/" + c.name + ".key");
        // gtest allows one capture of standard error at a time, so each pass must end its own. It
        // does, because failure_text catches the exception and hands back its text.
        testing::internal::CaptureStderr();
        const std::string text = fixture::failure_text(
            [&] { open_session(server_info{u"localhost", 389, server.port(), u""}, true, nullptr, nullptr); });
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(text.find("Error: Can't contact LDAP server (0xFFFFFFFF)."), std::string::npos) << text;
        EXPECT_EQ(err.rfind("quillory: TLS: ", 0), 0u) << err;
        EXPECT_NE(err.find(c.cause), std::string::npos) << err;
        const std::string tail = " (CA file " + ca + ")\n";
        // The size test guards the subtraction: with a shorter err it would wrap to a huge offset
        // and substr would throw. In that case the whole of err is compared, and the failure shows
        // what was printed.
        EXPECT_EQ(err.size() > tail.size() ? err.substr(err.size() - tail.size()) : err, tail);
    }
}
