// The peer as libldap sees it: the client library the layer is built on must
// parse its answers (root entry, size limit, paged and DirSync controls) and
// time out on a stalled request.

#include "ScriptedPeer.h"

#include <gtest/gtest.h>

#include <ldap.h>

#include <string>

namespace {

// Owns the handle for one test. Declared after the server in each test, it is destroyed first, so
// the unbind happens while the peer still exists. The constructor uses EXPECT because the ASSERT
// macros return from the function, which a constructor does not allow.
struct Connection {
    explicit Connection(const std::string& url)
    {
        EXPECT_EQ(ldap_initialize(&ld, url.c_str()), LDAP_SUCCESS);
        // Version 3 is needed for controls and for searching without a bind.
        int version = LDAP_VERSION3;
        ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    }
    ~Connection() { ldap_unbind_ext_s(ld, nullptr, nullptr); }
    LDAP* ld = nullptr;
};

// Counts entry messages only, not the closing result message; -1 marks a missing result, so it
// can't pass for an empty one.
int count_entries(LDAP* ld, LDAPMessage* result) { return result ? ldap_count_entries(ld, result) : -1; }

} // namespace

TEST(PeerClient, RootEntryWithoutBind)
{
    peer::ScriptedPeer server({});
    Connection c(server.url());
    // The API takes non-const char pointers, so the name lives in a local array; the list ends
    // with a null pointer.
    char attr[] = "defaultNamingContext";
    char* attrs[] = {attr, nullptr};
    LDAPMessage* result = nullptr;
    ASSERT_EQ(ldap_search_ext_s(c.ld, "", LDAP_SCOPE_BASE, "(objectClass=*)", attrs, 0, nullptr, nullptr, nullptr, 0,
                                &result),
              LDAP_SUCCESS);
    berval** values = ldap_get_values_len(c.ld, ldap_first_entry(c.ld, result), "defaultNamingContext");
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(std::string(values[0]->bv_val, values[0]->bv_len), "DC=Tarnwick");
    // The values are a separate allocation from the result, so both need freeing.
    ldap_value_free_len(values);
    ldap_msgfree(result);
    // at() throws if the peer logged fewer than two lines, so the test fails instead of reading
    // past the end.
    EXPECT_NE(server.log_lines().at(1).find("\"op\": \"search\""), std::string::npos);
}

TEST(PeerClient, SizeLimitThenPages)
{
    peer::ScriptedPeer server({"--mode", "paged", "--entries", "5"});
    Connection c(server.url());
    LDAPMessage* result = nullptr;
    // The error comes with a partial result, which still has to be counted and freed.
    EXPECT_EQ(ldap_search_ext_s(c.ld, "DC=Tarnwick", LDAP_SCOPE_ONELEVEL, "(objectClass=*)", nullptr, 0, nullptr,
                                nullptr, nullptr, 0, &result),
              LDAP_SIZELIMIT_EXCEEDED);
    EXPECT_EQ(count_entries(c.ld, result), 2);
    ldap_msgfree(result);

    // An empty cookie asks for the first page; later rounds send back the one the server returned.
    berval cookie{0, nullptr};
    int total = 0, pages = 0;
    // Five entries in pages of three give 3 and then 2. An empty cookie ends the loop, and the
    // page cap stops it if the peer keeps sending cookies.
    do {
        LDAPControl* paged = nullptr;
        ASSERT_EQ(ldap_create_page_control(c.ld, 3, &cookie, 1, &paged), LDAP_SUCCESS);
        LDAPControl* controls[] = {paged, nullptr};
        ASSERT_EQ(ldap_search_ext_s(c.ld, "DC=Tarnwick", LDAP_SCOPE_ONELEVEL, "(objectClass=*)", nullptr, 0, controls,
                                    nullptr, nullptr, 0, &result),
                  LDAP_SUCCESS);
        ldap_control_free(paged);
        // Counted before the parse below, whose last argument of 1 frees the result.
        total += count_entries(c.ld, result);
        ++pages;
        LDAPControl** returned = nullptr;
        int rc = 0;
        ASSERT_EQ(ldap_parse_result(c.ld, result, &rc, nullptr, nullptr, nullptr, &returned, 1), LDAP_SUCCESS);
        LDAPControl* response = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, returned, nullptr);
        ASSERT_NE(response, nullptr);
        ber_int_t estimate = 0;
        // The old cookie was already encoded into the request control, so it can go before the new
        // one is stored.
        ber_memfree(cookie.bv_val);
        cookie = {0, nullptr};
        ASSERT_EQ(ldap_parse_pageresponse_control(c.ld, response, &estimate, &cookie), LDAP_SUCCESS);
        EXPECT_EQ(estimate, 5);
        // The response points into this array, so it is freed only after the cookie has been read.
        ldap_controls_free(returned);
    } while (cookie.bv_len > 0 && pages < 10);
    ber_memfree(cookie.bv_val);
    EXPECT_EQ(total, 5);
    EXPECT_EQ(pages, 2);
}

TEST(PeerClient, DirSyncResponseControlDecodes)
{
    peer::ScriptedPeer server({"--mode", "dirsync", "--dirsync-rounds", "2", "--dirsync-per-round", "3"});
    Connection c(server.url());
    // SEQUENCE { flags 0, max 0x100000, cookie "" } in DER.
    BerElement* ber = ber_alloc_t(LBER_USE_DER);
    berval empty{0, const_cast<char*>("")};
    ASSERT_NE(ber_printf(ber, "{iiO}", 0, 0x100000, &empty), -1);
    berval* value = nullptr;
    ASSERT_EQ(ber_flatten(ber, &value), 0);
    ber_free(ber, 1);
    // The control borrows the encoded bytes, so value is freed only after the search has returned.
    LDAPControl dirsync{const_cast<char*>("1.2.840.113556.1.4.841"), *value, 1};
    LDAPControl* controls[] = {&dirsync, nullptr};
    LDAPMessage* result = nullptr;
    ASSERT_EQ(ldap_search_ext_s(c.ld, "DC=Tarnwick", LDAP_SCOPE_SUBTREE, "(objectClass=*)", nullptr, 0, controls,
                                nullptr, nullptr, 0, &result),
              LDAP_SUCCESS);
    ber_bvfree(value);
    // Only the first of the two rounds arrives, which is also why more is 1 below.
    EXPECT_EQ(count_entries(c.ld, result), 3);
    LDAPControl** returned = nullptr;
    int rc = 0;
    ASSERT_EQ(ldap_parse_result(c.ld, result, &rc, nullptr, nullptr, nullptr, &returned, 1), LDAP_SUCCESS);
    LDAPControl* response = ldap_control_find("1.2.840.113556.1.4.841", returned, nullptr);
    ASSERT_NE(response, nullptr);
    BerElement* in = ber_init(&response->ldctl_value);
    // Starting at -1 keeps a field that was not decoded from looking like a real 0.
    ber_int_t more = -1, unused = -1;
    berval* cookie = nullptr;
    ASSERT_NE(ber_scanf(in, "{iiO}", &more, &unused, &cookie), LBER_ERROR);
    EXPECT_EQ(more, 1);
    EXPECT_EQ(std::string(cookie->bv_val, cookie->bv_len), "peer-dirsync-1");
    // The O format allocates the cookie, so it is released apart from the decoder.
    ber_bvfree(cookie);
    ber_free(in, 1);
    ldap_controls_free(returned);
    EXPECT_NE(server.log_lines().at(1).find("\"critical\": true"), std::string::npos);
}

TEST(PeerClient, StalledSearchTimesOut)
{
    peer::ScriptedPeer server({"--mode", "stall"});
    Connection c(server.url());
    // libldap also uses this limit for its own wait, so a silent peer gives the local LDAP_TIMEOUT
    // after one second and not a time-limit answer from the server.
    timeval limit{1, 0};
    LDAPMessage* result = nullptr;
    EXPECT_EQ(ldap_search_ext_s(c.ld, "DC=Tarnwick", LDAP_SCOPE_ONELEVEL, "(objectClass=*)", nullptr, 0, nullptr,
                                nullptr, &limit, 0, &result),
              LDAP_TIMEOUT);
    ldap_msgfree(result);
}

TEST(PeerClient, DroppedConnectionIsServerDown)
{
    peer::ScriptedPeer server({"--mode", "drop"});
    Connection c(server.url());
    LDAPMessage* result = nullptr;
    // The code is raised by the client library, since no answer arrives to carry one; result
    // starts as null so the free below is valid either way.
    EXPECT_EQ(ldap_search_ext_s(c.ld, "DC=Tarnwick", LDAP_SCOPE_ONELEVEL, "(objectClass=*)", nullptr, 0, nullptr,
                                nullptr, nullptr, 0, &result),
              LDAP_SERVER_DOWN);
    ldap_msgfree(result);
}
