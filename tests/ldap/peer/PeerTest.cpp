// What no real server here produces, played by the scripted LDAP peer: a
// server size limit that makes the search page, DirSync rounds with cookies,
// and servers that stall or drop the connection.

#include <chrono>
#include <map>
#include <thread>

#include "../TestSupport.h"
#include "../TraceCapture.h"
#include "PeerSession.h"
#include "ScriptedPeer.h"
#include "ldap/Errors.h"
#include "ldap/LdapSession.h"
#include "ldap/ParallelSearch.h"
#include "ldap/SecurityDescriptor.h"

using namespace LdapHelper;
using peer::peer_session;

namespace {

// Gives two lower-case digits for each byte, the form in which the peer logs its cookies, so that
// an expected cookie can be compared as text: "peer" becomes "70656572".
std::string hex(const std::string& text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Read as unsigned char, a byte of 0x80 or more gives an index from 8 to 15 after the shift;
    // as a signed char it would be negative and index before the table.
    for (unsigned char c : text) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

bool has(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

// 7 is owner (1) plus group (2) plus DACL (4), so a request that also asked for the SACL (8) would
// not match. The fragment stops after the OID, which leaves the encoded value unchecked.
bool has_sd_flags(const std::string& line)
{
    return has(line, "{\"critical\": true, \"decoded\": {\"flags\": 7}, \"oid\": \"1.2.840.113556.1.4.801\"");
}

// Every search carries the domain scope control; owner, group and DACL in the
// critical security-descriptor flags control only when it asks for the
// descriptor (none of these searches do).
void expect_standard_controls(const std::string& line)
{
    // The control is matched as one piece of JSON text, so this depends on the order of keys and
    // the spacing in the peer's log. It must be non-critical: a server that does not know the
    // control may then ignore it instead of refusing the search.
    EXPECT_TRUE(has(line, "{\"critical\": false, \"oid\": \"1.2.840.113556.1.4.1339\", \"value_hex\": null}")) << line;
    EXPECT_FALSE(has(line, "1.2.840.113556.1.4.801")) << line;
}

} // namespace

// search() first sends a plain request; when that ends in the size limit, it starts again from the
// beginning with pages of 500. The 1200 entries then come as 500, 500 and 200, so the peer sees
// four searches, and the entries that came with the first one must not show up twice.
TEST(Peer, SizeLimitFallsBackToPagingWithoutATotalLimit)
{
    peer::ScriptedPeer peer({"--mode", "paged", "--entries", "1200"});
    // Declared after the peer, the session is destroyed before it, so it can still close its
    // connection to a running server.
    const auto s = peer_session(peer.port());
    TraceCapture capture;
    const object_list found = s->search(search_request(nullptr, SCOPE_SUBTREE, u"(objectClass=container)"), {u"cn"});
    ASSERT_EQ(found.size(), 1200u);
    // Entries 499 and 500 lie on either side of the first page boundary, and 0 and 1199 are the
    // two ends. A page lost, repeated or put in the wrong place would shift at least one of them.
    for (size_t i : {size_t(0), size_t(499), size_t(500), size_t(1199)}) {
        char cn[16];
        snprintf(cn, sizeof cn, "obj%04zu", i);
        EXPECT_EQ(found[i]->get_values(u"cn").as_string(), torva::from_utf8(cn));
    }

    const auto searches = peer.searches();
    // This must stop the test when it fails, because the lines below index the list up to 3.
    ASSERT_EQ(searches.size(), 4u);
    // The first request carries no paged-results control; paging starts after the server has
    // refused to send everything.
    EXPECT_FALSE(has(searches[0], "1.2.840.113556.1.4.319"));
    // The cookies that the three paged requests must send: an empty one opens the paging, and each
    // later one is what the peer gave out with the page before.
    const char* cookies[] = {"", "peer-page-500", "peer-page-1000"};
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(has(searches[i], "\"decoded\": {\"cookie_hex\": \"" + hex(cookies[i - 1]) + "\", \"size\": 500}"))
            << searches[i];
        // Zero means that the client asks for no limit on the total, so 500 bounds a page and not
        // the result. The time limit still goes out with each page.
        EXPECT_TRUE(has(searches[i], "\"size_limit\": 0")) << searches[i];
        EXPECT_TRUE(has(searches[i], "\"time_limit\": 30")) << searches[i];
    }
    for (const auto& line : searches) expect_standard_controls(line);

    const std::string t = capture.text();
    EXPECT_NE(t.find("[LdapHelper] ldap_search_ext_s: 00000004 Size limit exceeded (msg = "), std::string::npos);
    EXPECT_NE(t.find("[LdapHelper] LdapSession::search return 1200 objects\r\n"), std::string::npos);
}

// A page that does not end in success fails the search, whatever page it is,
// but for the codes that end a search quietly (no such object, operations
// error, referral) on the first page, which leave it empty as a plain
// search would. search() pages once its plain search hits the size limit,
// search_each() from its first request on; both trace the end the same way.
TEST(Peer, APagedSearchFailsOnAFailingPage)
{
    // Pages count from 1. Codes 32 and 1 stand here twice, since the same code is quiet on page 1
    // and an error on page 2, where entries have already been received and a quiet end would pass
    // off a part as the whole.
    const struct {
        int code;
        int page;
        bool raises;
    } cases[] = {
        {32, 2, true}, {1, 2, true}, {10, 2, true}, {53, 3, true}, {53, 1, true}, {32, 1, false}, {1, 1, false},
    };
    for (const bool each : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(each ? "search_each" : "search") + ": result " + std::to_string(c.code) +
                         " on page " + std::to_string(c.page));
            // A new peer for each case keeps the request log to this run alone, which the count of
            // searches below relies on.
            peer::ScriptedPeer peer({"--mode", "paged", "--entries", "1200", "--page-fault",
                                     std::to_string(c.code) + ":" + std::to_string(c.page)});
            const auto s = peer_session(peer.port());
            TraceCapture capture;
            const search_request request(nullptr, SCOPE_SUBTREE, u"(objectClass=container)");
            size_t handed = 0;
            // The two calls count differently: search_each() adds one for each object as it is
            // handed over, while search() sets the count when it returns. If search() throws, the
            // assignment never happens and the count stays 0.
            const auto run = [&] {
                if (each) s->search_each(request, {u"cn"}, [&](const object_ptr&) { ++handed; });
                else handed = s->search(request, {u"cn"}).size();
            };
            char trace[64];
            // The trace gives the code as eight hexadecimal digits: 32 appears as 00000020 and 53
            // as 00000035.
            snprintf(trace, sizeof trace, "[LdapHelper] ldap_get_next_page_s: %08X ", c.code);
            if (!c.raises) {
                EXPECT_NO_THROW(run());
                EXPECT_EQ(handed, 0u);
                EXPECT_NE(capture.text().find(trace), std::string::npos) << capture.text();
                // A quiet end has no error text to look at, but its code must still be in the
                // trace, which is how an empty result and a missing base can be told apart.
                continue;
            }
            const std::string text = fixture::failure_text(run);
            // This array hides the hex() helper for the rest of the block. The message pads the
            // code to two digits, so 53 is shown as 0x35.
            char hex[8];
            snprintf(hex, sizeof hex, "%02X", c.code);
            EXPECT_NE(text.find("Server: 127.0.0.1:" + std::to_string(peer.port()) + " User: peer-user Error: "),
                      std::string::npos)
                << text;
            EXPECT_NE(text.find(std::string(" (0x") + hex + ")., Code: " + std::to_string(c.code) + ", File: "),
                      std::string::npos)
                << text;
            EXPECT_NE(capture.text().find(trace), std::string::npos) << capture.text();
            // search() has sent its plain request before the first page, so a fault on page 2
            // makes three searches there and two for search_each(). The exact count also shows
            // that the failing page is neither asked for again nor followed by another.
            EXPECT_EQ(peer.searches().size(), static_cast<size_t>((each ? 0 : 1) + c.page));
            // search_each handed on the pages before the failing one whole; search() returns nothing.
            EXPECT_EQ(handed, each ? 500u * static_cast<size_t>(c.page - 1) : 0u);
        }
    }
}

// next() hands out one object at a time and returns null at the end, asking for the next page when
// it needs one. The caller sees a single run of 1200 entries in the server's order, without
// noticing the pages.
TEST(Peer, CursorHandsOutEveryEntryPageByPage)
{
    peer::ScriptedPeer peer({"--mode", "paged", "--entries", "1200"});
    const auto s = peer_session(peer.port());
    const auto cursor = s->open_search(search_request(nullptr, SCOPE_SUBTREE, u"(objectClass=container)"), {u"cn"});
    std::vector<std::u16string> names;
    while (const object_ptr o = cursor->next()) names.push_back(o->get_values(u"cn").as_string());
    // The end is lasting: a further call returns null again, and the count of searches below shows
    // that it sends no new request.
    EXPECT_FALSE(cursor->next());
    ASSERT_EQ(names.size(), 1200u);
    for (size_t i : {size_t(0), size_t(499), size_t(500), size_t(1199)}) {
        char cn[16];
        snprintf(cn, sizeof cn, "obj%04zu", i);
        EXPECT_EQ(names[i], torva::from_utf8(cn));
    }
    // Paged from the first request on: no plain search that the size limit cuts.
    const auto searches = peer.searches();
    // Pages of 500, 500 and 200 take three requests; the last page brings no cookie to go on with,
    // so there is no fourth.
    ASSERT_EQ(searches.size(), 3u);
    const char* cookies[] = {"", "peer-page-500", "peer-page-1000"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(has(searches[i], "\"decoded\": {\"cookie_hex\": \"" + hex(cookies[i]) + "\", \"size\": 500}"))
            << searches[i];
        expect_standard_controls(searches[i]);
    }
}

TEST(Peer, CursorEndsQuietlyOnAMissingBaseAndRaisesOnALaterFailingPage)
{
    // Each fault is written as result code, colon, page. A fault on page 2 lets the 500 entries of
    // page 1 through first.
    const struct {
        const char* fault;
        size_t entries;  // handed out before the end
        bool raises;
    } cases[] = {
        {"32:1", 0, false},   // no such object on the first page: a missing base
        {"32:2", 500, true},  // the same code on a later page loses entries
        {"51:2", 500, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        peer::ScriptedPeer peer({"--mode", "paged", "--entries", "1200", "--page-fault", c.fault});
        const auto s = peer_session(peer.port());
        // Opening stands outside the checked calls, so an exception here would fail the case. A
        // missing base has to show as a null from next(), not as an error from open_search().
        const auto cursor = s->open_search(search_request(nullptr, SCOPE_SUBTREE, u"(objectClass=container)"), {u"cn"});
        // The count lives outside the lambda, so it keeps what was handed out before an exception
        // ended the loop.
        size_t n = 0;
        const auto drain = [&] {
            while (cursor->next()) ++n;
        };
        if (c.raises) {
            const std::string text = fixture::failure_text(drain);
            EXPECT_NE(text.find("Server: 127.0.0.1:" + std::to_string(peer.port()) + " User: peer-user Error: "),
                      std::string::npos)
                << text;
        } else {
            EXPECT_NO_THROW(drain());
        }
        EXPECT_EQ(n, c.entries);
    }
}

TEST(Peer, PlainCursorAsksOnceWithoutPagingAndRaisesTheSizeLimitAfterTheEntriesSent)
{
    const search_request request(nullptr, SCOPE_SUBTREE, u"(objectClass=container)");
    {
        // The server's limit of 5000 lies above the 1200 entries, so one plain request brings them
        // all, where the other peers' lower default would cut it short.
        peer::ScriptedPeer peer({"--mode", "paged", "--entries", "1200", "--size-limit", "5000"});
        const auto s = peer_session(peer.port());
        const auto cursor = s->open_plain_search(request, {u"cn"});
        std::vector<std::u16string> names;
        while (const object_ptr o = cursor->next()) names.push_back(o->get_values(u"cn").as_string());
        EXPECT_FALSE(cursor->next());
        ASSERT_EQ(names.size(), 1200u);
        EXPECT_EQ(names[1199], u"obj1199");
        const auto searches = peer.searches();
        // A single request without the paged-results control is what sets this cursor apart from
        // open_search(), which needs three for the same entries.
        ASSERT_EQ(searches.size(), 1u);
        EXPECT_FALSE(has(searches[0], "1.2.840.113556.1.4.319")) << searches[0];
        expect_standard_controls(searches[0]);
    }
    {
        // Cut short by the server: what came is handed out, then the
        // size limit is raised, never an end that looks complete.
        peer::ScriptedPeer peer({"--mode", "paged", "--entries", "1200", "--size-limit", "700"});
        const auto s = peer_session(peer.port());
        const auto cursor = s->open_plain_search(request, {u"cn"});
        size_t n = 0;
        // The loop has to end by the exception and not by a null. A caller that sees null may
        // therefore take the result as complete, and this particular type tells it that the
        // server's limit was the cause.
        EXPECT_THROW(
            {
                while (cursor->next()) ++n;
            },
            size_limit_exception);
        // All 700 entries that the server sent before it gave up reach the caller before the
        // exception does.
        EXPECT_EQ(n, 700u);
    }
}

TEST(Peer, ParallelSearchHandsOutEveryEntryOfEveryPartAndRaisesAPartsFailure)
{
    // Three servers, so that each part has a session of its own; the peer
    // ignores the filter, so each part finds all 1200 entries, paged or plain.
    peer::ScriptedPeer a({"--mode", "paged", "--entries", "1200", "--size-limit", "5000"}),
        b({"--mode", "paged", "--entries", "1200", "--size-limit", "5000"}),
        failing({"--mode", "paged", "--entries", "1200", "--page-fault", "51:2"});
    const session_ptr sa = peer_session(a.port()), sb = peer_session(b.port()), sf = peer_session(failing.port());
    const search_request request(nullptr, SCOPE_SUBTREE, u"(objectClass=container)");
    {
        for (const bool plain : {false, true}) {
            const auto cursor = open_parallel_search({{sa, request}, {sb, request}}, {u"cn"}, 16, plain);
            // The parts run side by side and their entries may come mixed, so names are counted
            // instead of compared in order. Both parts find the same 1200 names: 2400 objects must
            // give 1200 keys, each counted twice.
            std::map<std::u16string, int> seen;
            while (const object_ptr o = cursor->next()) ++seen[o->get_values(u"cn").as_string()];
            EXPECT_FALSE(cursor->next());
            EXPECT_EQ(seen.size(), 1200u);
            for (const auto& [cn, n] : seen) EXPECT_EQ(n, 2) << torva::to_utf8(cn);
        }
    }
    {
        // One part is sound and the other fails on its second page. The failure has to reach the
        // reader through the shared cursor, and its text must name the failing server's port and
        // not the other's.
        const auto cursor = open_parallel_search({{sa, request}, {sf, request}}, {u"cn"}, 16);
        size_t n = 0;
        const std::string text = fixture::failure_text([&] {
            while (cursor->next()) ++n;
        });
        EXPECT_NE(text.find("Server: 127.0.0.1:" + std::to_string(failing.port()) + " User: peer-user Error: "),
                  std::string::npos)
            << text;
        // The failing part can supply no more than its first page of 500, so at most 1700 objects
        // can come. How many were read before the failure depends on timing, hence a bound and not
        // an exact number.
        EXPECT_LT(n, 2400u);
    }
    // A cursor dropped early stops its parts.
    {
        // One object is taken and the cursor goes out of scope at the end of the block with 2399
        // unread. The test can finish only if the destructor does not wait for a reader to take
        // the rest.
        const auto cursor = open_parallel_search({{sa, request}, {sb, request}}, {u"cn"}, 4);
        EXPECT_TRUE(cursor->next());
    }
}

// dirsync_search() repeats its request, sending back the cookie of the round before, until the
// server reports no more data, and returns the objects of all rounds together. Five entries at two
// a round take three rounds: 2, 2 and 1.
TEST(Peer, DirSyncRoundsFollowTheCookieUntilNoMoreData)
{
    peer::ScriptedPeer peer({"--mode", "dirsync", "--entries", "5", "--dirsync-rounds", "3", "--dirsync-per-round", "2"});
    const auto s = peer_session(peer.port());
    TraceCapture capture;
    // The cookie goes both ways: empty, it asks for everything from the start, and on return it
    // holds the position from which a later call resumes.
    std::vector<uint8_t> cookie;
    const search_request request(nullptr, SCOPE_SUBTREE, u"(objectClass=*)");
    const object_list found = s->dirsync_search(request, {u"cn"}, cookie);
    EXPECT_EQ(found.size(), 5u);
    EXPECT_EQ(std::string(cookie.begin(), cookie.end()), "peer-dirsync-final");

    auto searches = peer.searches();
    ASSERT_EQ(searches.size(), 3u);
    // What each round must send: nothing at first, then the cookie received in the round before.
    // The last cookie received is not sent in this call but left with the caller.
    const char* sent[] = {"", "peer-dirsync-1", "peer-dirsync-2"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(has(searches[i], "{\"critical\": true, \"decoded\": {\"cookie_hex\": \"" + hex(sent[i]) +
                                         "\", \"flags\": 0, \"max_bytes\": 1048576}, \"oid\": \"1.2.840.113556.1.4.841\""))
            << searches[i];
        expect_standard_controls(searches[i]);
    }
    const std::string t = capture.text();
    EXPECT_NE(t.find("Data.size() = 0)"), std::string::npos);
    // 18 is the length of "peer-dirsync-final".
    EXPECT_NE(t.find("[LdapHelper] Read binary cookie size:18\r\n"), std::string::npos);
    EXPECT_NE(t.find("[LdapHelper] Found SERVER_DIRSYNC size:"), std::string::npos);

    // Resuming with the final cookie: one pass, nothing new, same cookie.
    const object_list again = s->dirsync_search(request, {}, cookie);
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(std::string(cookie.begin(), cookie.end()), "peer-dirsync-final");
    // The log has grown by the resumed pass, so it is read again; the new request is the fourth,
    // at index 3.
    searches = peer.searches();
    ASSERT_EQ(searches.size(), 4u);
    EXPECT_TRUE(has(searches[3], hex("peer-dirsync-final")));
}

TEST(Peer, DirSyncUnderAMissingBaseMakesOnePass)
{
    peer::ScriptedPeer peer({"--mode", "dirsync"});
    const auto s = peer_session(peer.port());
    // Starting from a cookie that is not empty shows that the call clears it. Left in place, it
    // would make a later call resume from a position that this base never had.
    std::vector<uint8_t> cookie{'o', 'l', 'd'};
    EXPECT_TRUE(s->dirsync_search(search_request(u"CN=Missing,DC=Tarnwick", SCOPE_SUBTREE, u"(cn=*)"), {}, cookie).empty());
    EXPECT_TRUE(cookie.empty());
    EXPECT_EQ(peer.searches().size(), 1u);
}

TEST(Peer, StalledServerGivesATimeoutNotAHang)
{
    // The limit of one second is set before the session is opened; the assertion on
    // search_timeout() makes sure that the session took it over before the waits are tested.
    fixture::SearchTimeout limit(1);
    peer::ScriptedPeer peer({"--mode", "stall"});
    const auto s = peer_session(peer.port());
    ASSERT_EQ(s->search_timeout(), 1u);
    // The root entry is still answered.
    ASSERT_TRUE(s->open_object(nullptr, {u"defaultNamingContext"}));

    // The client library's timeout code is -5. Shown as an unsigned 32-bit number it is
    // 0xFFFFFFFB, or 4294967291, so the message carries the same code in two forms.
    const std::string timed_out = "Server: 127.0.0.1:" + std::to_string(peer.port()) +
                                  " User: peer-user Error: Timed out (0xFFFFFFFB)., Code: 4294967291, File: ";
    // rfind() with position 0 can match only at the very start, so a result of 0 means that the
    // message begins with the expected text. The end is left open because a file name follows.
    EXPECT_EQ(fixture::failure_text([&] { s->search(search_request(nullptr, SCOPE_SUBTREE, u"(cn=*)"), {}); })
                  .rfind(timed_out, 0),
              0u);
    // add_object() prepares the entry without waiting for the server; the request, and with it the
    // timeout, comes with commit(). The same session serves all four operations, so one timeout
    // must not spoil the next call.
    const object_ptr o = s->add_object(u"CN=new,DC=Tarnwick", u"container");
    EXPECT_EQ(fixture::failure_text([&] { o->commit(); }).rfind(timed_out, 0), 0u);
    EXPECT_EQ(fixture::failure_text([&] { s->remove_object(u"CN=obj0001,DC=Tarnwick"); }).rfind(timed_out, 0), 0u);
    EXPECT_EQ(fixture::failure_text([&] {
                  s->rename_object(u"CN=obj0001,DC=Tarnwick", u"CN=x,DC=Tarnwick");
              }).rfind(timed_out, 0),
              0u);
}

// The search timeout bounds the wait for the server, not the time the reader
// spends on what it was handed: a reader that dwells on the first entry holds
// back a page larger than the connection's buffers, and the server, which
// sends the result a second after the last entry, is answered in time.
TEST(Peer, TheReadersTimeIsNotTheServersTime)
{
    // The three times belong together: the reader dwells 3 seconds, longer than the limit of 2,
    // while the server's own delay of 1 stays below it. If the dwelling were charged to the
    // server, both ways of reading would time out.
    fixture::SearchTimeout limit(2);
    // 500 entries padded with 60000 each make about 30 million bytes in one page, so the server
    // cannot finish sending while the reader sleeps.
    peer::ScriptedPeer peer(
        {"--mode", "paged", "--entries", "500", "--padding", "60000", "--result-delay", "1"});
    const auto s = peer_session(peer.port());
    const search_request request(nullptr, SCOPE_SUBTREE, u"(objectClass=container)");
    for (const bool each : {false, true}) {
        SCOPED_TRACE(each ? "search_each" : "cursor");
        // The count starts anew for each way of reading, which makes both of them sleep on their
        // first entry.
        size_t n = 0;
        const auto dwell = [&n] {
            if (n++ == 0) std::this_thread::sleep_for(std::chrono::seconds(3));
        };
        if (each) {
            EXPECT_NO_THROW(s->search_each(request, {}, [&](const object_ptr&) { dwell(); }));
        } else {
            const auto cursor = s->open_search(request, {});
            EXPECT_NO_THROW({
                while (cursor->next()) dwell();
            });
        }
        EXPECT_EQ(n, 500u);
    }
}

TEST(Peer, DroppedConnection)
{
    peer::ScriptedPeer peer({"--mode", "drop"});
    const auto s = peer_session(peer.port());
    // The root entry is still answered, so the failure below belongs to the search and not to
    // connecting.
    ASSERT_TRUE(s->open_object(nullptr, {}));
    const std::string text = fixture::failure_text([&] { s->search(search_request(nullptr, SCOPE_SUBTREE, u"(cn=*)"), {}); });
    // The library's code for a lost server is -1, shown unsigned as 0xFFFFFFFF.
    EXPECT_NE(text.find("Error: Can't contact LDAP server (0xFFFFFFFF)."), std::string::npos) << text;
}

TEST(Peer, OnlyASearchThatAsksForTheDescriptorSendsTheSdFlags)
{
    peer::ScriptedPeer peer({"--mode", "normal"});
    const auto s = peer_session(peer.port());
    const search_request request(nullptr, SCOPE_SUBTREE, u"(cn=*)");
    // The attribute name is compared whole and without regard to case: the capitals count as the
    // descriptor, while the name with an X added does not. One match in a longer list is enough.
    const struct {
        attribute_list attributes;
        bool flags;
    } cases[] = {
        {{u"cn"}, false},
        {{}, false},  // all attributes: the server leaves the descriptor out
        {{u"cn", u"nTSecurityDescriptor"}, true},
        {{u"NTSECURITYDESCRIPTOR"}, true},
        {{u"nTSecurityDescriptorX"}, false},
    };
    for (const auto& c : cases) s->search(request, c.attributes);
    const auto searches = peer.searches();
    // Each call makes exactly one search, so line i of the log belongs to case i; without this the
    // comparison below would pair the wrong ones.
    ASSERT_EQ(searches.size(), std::size(cases));
    for (size_t i = 0; i < searches.size(); ++i) {
        EXPECT_EQ(has_sd_flags(searches[i]), cases[i].flags) << searches[i];
        EXPECT_TRUE(has(searches[i], "1.2.840.113556.1.4.1339")) << searches[i];
    }
}

TEST(Peer, SetSdFlagsTravelWithTheCommit)
{
    peer::ScriptedPeer peer({"--mode", "normal"});
    const auto s = peer_session(peer.port());
    const object_ptr with_flags = s->open_object(u"CN=obj0001,DC=Tarnwick", {u"cn"});
    const object_ptr without = s->open_object(u"CN=obj0002,DC=Tarnwick", {u"cn"});
    ASSERT_TRUE(with_flags && without);
    // The second argument says which parts of the descriptor to write. It is kept with the object
    // and goes out as a control on the modify request that commit() sends.
    with_flags->set_sd(CSecurityDesc(), DACL_SECURITY_INFORMATION);
    with_flags->commit();
    without->set_sd(CSecurityDesc(), 0);
    without->commit();

    // The log also holds the reads that fetched the two objects, so the modify requests are picked
    // out; they stay in the order of the commits.
    std::vector<std::string> modifies;
    for (const auto& line : peer.log_lines())
        if (has(line, "\"op\": \"modify\"")) modifies.push_back(line);
    ASSERT_EQ(modifies.size(), 2u);
    EXPECT_TRUE(has(modifies[0], "\"dn\": \"CN=obj0001,DC=Tarnwick\""));
    EXPECT_TRUE(has(modifies[0], "{\"critical\": true, \"decoded\": {\"flags\": 4}, \"oid\": \"1.2.840.113556.1.4.801\", "
                                 "\"value_hex\": \"3003020104\"}"))
        << modifies[0];
    // With flags of 0 the control is left out altogether, not sent with a zero.
    EXPECT_TRUE(has(modifies[1], "\"controls\": []")) << modifies[1];
}
