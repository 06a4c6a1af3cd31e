#include "ldap/LdapSession.h"

#include <gtest/gtest.h>
#include <ldap.h>

#include "TestSupport.h"
#include "TraceCapture.h"
#include "ldap/Bind.h"
#include "ldap/Errors.h"
#include "ldap/Rdn.h"
#include "support/Text.h"

using namespace LdapHelper;
using fixture::RegistryFile;
using fixture::LDAP_HELPER_KEY;

namespace {

// A handle that has not connected anywhere yet.
LDAP* unconnected_handle()
{
    LDAP* ld = nullptr;
    // ldap_initialize just prepares the handle; the library connects at the first operation, so
    // nothing needs to listen on this port.
    EXPECT_EQ(ldap_initialize(&ld, "ldap://127.0.0.1:1"), LDAP_SUCCESS);
    return ld;
}

} // namespace

TEST(LdapSession, SearchTimeoutFromTheRegistry)
{
    struct row {
        std::string body;
        uint32_t expected;
    };
    const row rows[] = {
        {"", 60},
        {std::string(LDAP_HELPER_KEY) + "\"Other\"=dword:00000005\r\n", 60},
        {std::string(LDAP_HELPER_KEY) + "\"SearchTimeout\"=dword:00000005\r\n", 5},
        {std::string(LDAP_HELPER_KEY) + "\"SearchTimeout\"=dword:0000012c\r\n", 300},
        // More than four bytes of data is refused.
        {std::string(LDAP_HELPER_KEY) + "\"SearchTimeout\"=hex:05,00,00,00,00,00,00,00\r\n", 60},
        // The type is not looked at: four binary bytes count.
        {std::string(LDAP_HELPER_KEY) + "\"SearchTimeout\"=hex:07,00,00,00\r\n", 7},
        // Zero would be no limit at all; requests stay bounded.
        {std::string(LDAP_HELPER_KEY) + "\"SearchTimeout\"=dword:00000000\r\n", 60},
    };
    for (const row& r : rows) {
        // Each row writes its own file, and the destructor removes it before the next row. The
        // timeout must therefore be read afresh at each call; a remembered value would fail the
        // later rows.
        RegistryFile file(r.body);
        EXPECT_EQ(read_search_timeout(), r.expected) << r.body;
    }
}

TEST(LdapSession, ErrorTextNamesServerPortUserAndCode)
{
    TraceCapture capture;
    const server_info info{u"dc1.tarnwick", 389, 636, u""};
    {
        LdapSession plain(unconnected_handle(), info, false, u"TWNET\\alice");
        EXPECT_EQ(plain.get_error_text(50),
                  "Server: dc1.tarnwick:389 User: TWNET\\alice Error: Insufficient access (0x32).");
        // The layer's own out-of-memory code reads as the library's out-of-memory text.
        EXPECT_EQ(plain.get_error_text(LAYER_NO_MEMORY),
                  "Server: dc1.tarnwick:389 User: TWNET\\alice Error: Out of memory (0x5A).");
        // The wording for an unknown code is left open and just the hexadecimal code is checked.
        EXPECT_NE(plain.get_error_text(0x1234).find("(0x1234)."), std::string::npos);
        // LDAP_TIMEOUT is -5, which reads as 0xFFFFFFFB once converted to an unsigned 32-bit
        // value.
        EXPECT_NE(plain.get_error_text(uint32_t(LDAP_TIMEOUT)).find("Timed out (0xFFFFFFFB)."), std::string::npos);
        EXPECT_EQ(plain.port_in_use(), 389u);
        EXPECT_EQ(plain.get_server_info().server, u"dc1.tarnwick");
        EXPECT_EQ(plain.get_root_dn(), u"");
    }
    LdapSession ssl(unconnected_handle(), info, true, u"bob");
    // rfind with position 0 tests for a prefix. With SSL on, the port shown is the second one,
    // 636.
    EXPECT_EQ(ssl.get_error_text(1).rfind("Server: dc1.tarnwick:636 User: bob Error: ", 0), 0u);
    // The plain session ended with its block while the capture was active, so its close line is
    // already in the file; ssl is still open here.
    EXPECT_NE(capture.text().find("[LdapHelper] Close session: dc1.tarnwick 389 returned: 0\r\n"), std::string::npos);
}

TEST(LdapSession, EmptyUserShowsTheCurrentAccount)
{
    const server_info info{u"h", 389, 636, u""};
    LdapSession empty(unconnected_handle(), info, false, u"");
    LdapSession absent(unconnected_handle(), info, false, nullptr);
    EXPECT_FALSE(empty.user().empty());
    EXPECT_EQ(empty.user(), absent.user());
}

TEST(LdapSession, EffectiveBase)
{
    LdapSession s(unconnected_handle(), server_info{u"h", 1, 2, u""}, false, u"u");
    s.set_root_dn(u"DC=Tarnwick");
    // A null base falls back to the root DN, while a star stands for the empty DN. Other bases are
    // used as given.
    EXPECT_EQ(s.effective_base(search_request(nullptr, 0, u"")), u"DC=Tarnwick");
    EXPECT_EQ(s.effective_base(search_request(u"*", 0, u"")), u"");
    EXPECT_EQ(s.effective_base(search_request(u"OU=a,DC=Tarnwick", 0, u"")), u"OU=a,DC=Tarnwick");
}

TEST(LdapBind, UserSplit)
{
    struct row {
        std::u16string text, user, domain;
    };
    // With several backslashes the first one splits, so the user part can itself contain a
    // backslash.
    const row rows[] = {
        {u"TWNET\\alice", u"alice", u"TWNET"},
        {u"alice@tarnwick", u"alice", u"tarnwick"},
        // A backslash wins; the at-sign stays in the user part.
        {u"TWNET\\alice@x", u"alice@x", u"TWNET"},
        {u"a\\b\\c", u"b\\c", u"a"},
        {u"alice", u"alice", u""},
        {u"", u"", u""},
    };
    for (const row& r : rows) {
        const account_name a = split_user(r.text);
        EXPECT_EQ(a.user, r.user);
        EXPECT_EQ(a.domain, r.domain);
    }
}

TEST(LdapRename, FirstRdnAndParent)
{
    struct row {
        std::u16string dn;
        bool ok;
        std::u16string type, value, parent;
    };
    // Escaped or quoted commas do not end the first part. Blanks around type and value are
    // trimmed, but an escaped trailing blank belongs to the value, and the parent keeps its
    // leading blank.
    const row rows[] = {
        {u"CN=a,OU=b,DC=c", true, u"CN", u"a", u"OU=b,DC=c"},
        {u"CN=only", true, u"CN", u"only", u""},
        {u"CN=a\\,b,DC=c", true, u"CN", u"a\\,b", u"DC=c"},
        {u"CN=\"x,y\",DC=c", true, u"CN", u"\"x,y\"", u"DC=c"},
        {u"CN=a\\=b,DC=c", true, u"CN", u"a\\=b", u"DC=c"},
        {u" CN = a , DC=c", true, u"CN", u"a", u" DC=c"},
        {u"CN=trailing\\ ,DC=c", true, u"CN", u"trailing\\ ", u"DC=c"},
        {u"CN=,DC=c", false, u"CN", u"", u"DC=c"},
        {u"noequals", false, u"", u"", u""},
        {u"", false, u"", u"", u""},
    };
    for (const row& r : rows) {
        const rdn_split s = split_first_rdn(r.dn);
        EXPECT_EQ(s.ok, r.ok) << torva::to_utf8(r.dn);
        if (r.ok) {
            EXPECT_EQ(s.type, r.type);
            EXPECT_EQ(s.value, r.value);
        }
        // The parent is compared for failed rows too: an empty value makes the split fail, yet the
        // parent DC=c is still given.
        EXPECT_EQ(s.parent, r.parent);
    }
}
