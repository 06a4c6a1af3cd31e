/*
 * Runs the LDAP layer on Windows against a live directory server whose host, user, password and
 * root DN come from environment variables. SetUp skips a test when no host is named; otherwise it
 * connects, binds and hands the test a session of its own. One test only reads; the other writes,
 * replaces and deletes an entry below the root DN, so the directory is the one state that outlives
 * a test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "ldap/LdapSession.h"
#include "ldap/windows/Backend.h"
#include "support/Text.h"

namespace LdapHelper {
namespace {

// An unset variable and an empty one both give an empty string, since a std::string must not be
// built from a null pointer.
std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A session bound with the fixture's administrator (Negotiate with an
// explicit identity), without the signing options the client here may lack.
std::shared_ptr<LdapSession> server_session()
{
    const std::u16string host = torva::from_utf8(env("QUILLORY_WINE_LDAP_HOST"));
    // Copied unit by unit, which keeps UTF-16 intact because wchar_t has 16 bits here. The copy is
    // not const because ldap_initW takes a pointer to writable text.
    std::wstring wide_host(host.begin(), host.end());
    LDAP* ld = ldap_initW(wide_host.data(), 389);
    EXPECT_NE(ld, nullptr);
    // An ASSERT cannot be used in a function that returns a value, so the empty pointer carries
    // the failure to SetUp, whose ASSERT_TRUE ends the test.
    if (!ld) return {};
    const ULONG version = LDAP_VERSION3;
    // ldap_initW only prepares the handle, so both options are in place before ldap_connect opens
    // the connection. The paged search below needs version 3, as controls do not exist in version
    // 2.
    ldap_set_optionW(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    ldap_set_optionW(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    const std::u16string user = torva::from_utf8(env("QUILLORY_WINE_LDAP_USER"));
    auto s = std::make_shared<LdapSession>(ld, server_info{host, 389, 636, u""}, false, user.c_str());
    EXPECT_EQ(client::set_time_limits(ld, 30), 0);
    // 30 seconds and 0 microseconds for the connection, which must stand before the bind.
    l_timeval limit{30, 0};
    EXPECT_EQ(ldap_connect(ld, &limit), static_cast<ULONG>(LDAP_SUCCESS));
    const std::u16string password = torva::from_utf8(env("QUILLORY_WINE_LDAP_PASSWORD"));
    win::negotiate_identity identity(user, password.c_str());
    EXPECT_EQ(win::bind_with_identity(ld, identity), static_cast<ULONG>(LDAP_SUCCESS));
    s->set_root_dn(torva::from_utf8(env("QUILLORY_WINE_ROOT_DN")));
    return s;
}

class WineServer : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, so the bodies use
    // session without checking it.
    void SetUp() override
    {
        if (env("QUILLORY_WINE_LDAP_HOST").empty())
            GTEST_SKIP() << "no directory server named (QUILLORY_WINE_LDAP_HOST): run by tests/e2e/wine";
        session = server_session();
        ASSERT_TRUE(session);
    }
    std::shared_ptr<LdapSession> session;
};

TEST_F(WineServer, RootEntryAndAPagedSubtreeSearchComeBack)
{
    // The null DN reads the server's root entry. Its naming context must equal the root DN from
    // the environment, which ties that setting to the server in use.
    const object_ptr root = session->open_object(nullptr, {u"defaultNamingContext"});
    ASSERT_TRUE(root);
    EXPECT_EQ(root->get_values(u"defaultNamingContext").as_string(), session->get_root_dn());

    // The cursor pages (the paged-results control and its cookie) whatever
    // the number of entries.
    const search_request request(u"", SCOPE_SUBTREE, std::u16string(u"(objectClass=*)"));
    const std::unique_ptr<search_cursor> cursor = session->open_search(request, {u"objectClass", u"objectGUID"});
    size_t count = 0;
    bool found_root = false;
    // An empty pointer from next() marks the end of the results and ends the loop.
    while (const object_ptr entry = cursor->next()) {
        ++count;
        if (entry->get_dn() == session->get_root_dn()) {
            found_root = true;
            EXPECT_EQ(entry->get_values(u"objectGUID").data().size(), 16u);
        }
    }
    // A lower bound only, since the number of entries depends on how the server was set up.
    EXPECT_GT(count, 10u);
    EXPECT_TRUE(found_root);
}

TEST_F(WineServer, AnAddedEntryReadsBackAsWrittenAndATreeDeleteRemovesIt)
{
    const std::u16string dn = u"OU=Wine Probe \u00c4," + session->get_root_dn();
    // An entry left by a run that broke off would collide with the add below. The removal takes a
    // child along with it, as the end of this test checks.
    if (session->open_object(dn.c_str(), {u"ou"})) session->remove_object(dn.c_str());

    const std::vector<std::u16string> texts = {u"Gr\u00fc\u00dfe \u65e5\u672c", u"line\r\nbreak"};
    const object_ptr added = session->add_object(dn.c_str(), u"organizationalUnit");
    added->set_values(u"description", attr_value(texts));
    added->commit();

    const object_ptr read = session->open_object(dn.c_str(), {u"description", u"ou"});
    ASSERT_TRUE(read);
    std::vector<std::u16string> got = read->get_values(u"description").as_strings();
    // A directory does not promise to return the values of an attribute in the order they were
    // written, so both sides are sorted.
    std::sort(got.begin(), got.end());
    std::vector<std::u16string> want = texts;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    EXPECT_EQ(read->get_values(u"ou").as_string(), u"Wine Probe \u00c4");

    // A replace of one attribute, then a child so that only a tree delete
    // removes the entry.
    const object_ptr existing = session->existing_object(dn.c_str());
    existing->set_values(u"description", attr_value(u"replaced"));
    existing->commit();
    // Read anew from the server, because the object just changed would show the new text even if
    // the write had been lost.
    EXPECT_EQ(session->open_object(dn.c_str(), {u"description"})->get_values(u"description").as_string(), u"replaced");
    const std::u16string child = u"OU=Child," + dn;
    session->add_object(child.c_str(), u"organizationalUnit")->commit();

    session->remove_object(dn.c_str());
    // A missing entry gives an empty object rather than an exception; the cleanup at the start of
    // this test relies on that too.
    EXPECT_FALSE(session->open_object(dn.c_str(), {u"ou"}));
    EXPECT_FALSE(session->open_object(child.c_str(), {u"ou"}));
}

} // namespace
} // namespace LdapHelper
