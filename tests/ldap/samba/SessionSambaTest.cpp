// Opening sessions against the Samba AD DC: both bind kinds, plain port and
// LDAPS, and the failures with their texts.

#include "Fixture.h"

using namespace LdapHelper;
using fixture::wide;

TEST(SambaSession, TicketBindOnThePlainPortReadsTheRootDn)
{
    TraceCapture capture;
    {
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
    EXPECT_NE(t.find("[LdapHelper] Open object: NULL\r\n"), std::string::npos);
    EXPECT_NE(t.find("[LdapHelper]   pAttr[0] = defaultNamingContext\r\n"), std::string::npos);
    EXPECT_NE(t.find("[LdapHelper] Open session (root dn: DC=Tarnwick)\r\n"), std::string::npos);
    EXPECT_NE(t.find("[LdapHelper] Close session: localhost 389 returned: 0\r\n"), std::string::npos);
}

TEST(SambaSession, PasswordBindInEveryUserForm)
{
    TraceCapture capture;
    const std::string password = fixture::env().at("QUILLORY_TEST_PASSWORD");
    for (const char* key : {"QUILLORY_TEST_USER", "QUILLORY_TEST_UPN"}) {
        for (bool ssl : {false, true}) {
            const session_ptr s = open_session(fixture::dc(), ssl, wide(key).c_str(), torva::from_utf8(password).c_str());
            EXPECT_EQ(s->get_root_dn(), u"DC=Tarnwick") << key << " ssl " << ssl;
            // The session acts as that user: its own entry is readable.
            const object_ptr me = s->open_object(wide("QUILLORY_TEST_DN").c_str(), {u"sAMAccountName"});
            ASSERT_TRUE(me) << key;
            EXPECT_EQ(me->get_values(u"sAMAccountName").as_string(), u"quilltest");
            EXPECT_NE(s->get_error_text(1).find(fixture::env().at(key)), std::string::npos);
        }
    }
    const std::string t = capture.text();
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
    for (const char16_t* bad : {u"localhost/??base", u"localhost ldap://evil", u"", u"a,b"}) {
        const std::string text =
            fixture::failure_text([&] { open_session(server_info{bad, 389, 636, u""}, false, nullptr, nullptr); });
        EXPECT_NE(text.find("Bad parameter to an ldap routine, Code: 4294967287"), std::string::npos) << text;
    }
}
