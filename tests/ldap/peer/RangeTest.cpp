// Ranged values as a server with a limit of values per attribute sends them:
// every way of reading entries completes the attribute by base reads of its
// further ranges, and a server that breaks the ranges off fails the read.

#include "../TestSupport.h"
#include "../TraceCapture.h"
#include "PeerSession.h"
#include "ScriptedPeer.h"
#include "ldap/Errors.h"

using namespace LdapHelper;
using peer::peer_session;

namespace {

const char16_t* const kLink = u"velmoraTWPolicyLink";
// The object that each way of reading must find among the peer's entries, and the DN that the
// further range requests must use as their base.
const std::u16string kFirst = u"CN=obj0000,DC=Tarnwick";

// Builds the values the way the peer numbers them, from "velmoraTWPolicyLink 00000" upwards, in
// ascending order. Comparing the whole lists therefore finds a range that is lost, doubled or out
// of place.
std::vector<std::u16string> expected_values(int count)
{
    std::vector<std::u16string> out;
    // The longest text takes 19 characters of name, a space, five digits and the terminating zero:
    // 26 of the 32.
    char text[32];
    for (int k = 0; k < count; ++k) {
        snprintf(text, sizeof text, "velmoraTWPolicyLink %05d", k);
        out.push_back(torva::from_utf8(text));
    }
    return out;
}

// The ways entries are read, each giving the first entry's object.
struct read_path {
    const char* name;
    // Options that this way of reading needs from the peer, put before those of the test; an empty
    // list keeps the peer's default mode.
    std::vector<std::string> peer_args;
    std::function<object_ptr(session&)> read;
};

// Returns null when the entry is not among the results, which the tests catch before they use the
// object.
object_ptr first_of(const object_list& objects)
{
    for (const auto& o : objects)
        if (o->get_dn() == kFirst) return o;
    return {};
}

// Both kinds of test, complete ranges and broken ones, loop over this one table, so a way of
// reading added here is checked for both. It is built on first use and then kept, which makes the
// returned reference lasting.
const std::vector<read_path>& read_paths()
{
    static const std::vector<read_path> paths = {
        {"plain search", {}, [](session& s) {
             return first_of(s.search(search_request(nullptr, SCOPE_SUBTREE, u"(objectClass=*)"), {}));
         }},
        {"paged search", {"--mode", "paged"}, [](session& s) {
             return first_of(s.search(search_request(nullptr, SCOPE_SUBTREE, u"(objectClass=*)"), {u"cn", kLink}));
         }},
        {"search handing each object on", {}, [](session& s) {
             object_ptr first;
             s.search_each(search_request(nullptr, SCOPE_SUBTREE, u"(objectClass=*)"), {},
                           [&](const object_ptr& o) {
                               // Copying the shared pointer keeps the object alive after the
                               // callback has returned.
                               if (o->get_dn() == kFirst) first = o;
                           });
             return first;
         }},
        {"search cursor", {}, [](session& s) {
             const auto cursor = s.open_search(search_request(nullptr, SCOPE_SUBTREE, u"(objectClass=*)"), {});
             object_ptr first;
             // The loop goes on after the match, so that the search is read to its end as a normal
             // caller would.
             while (object_ptr o = cursor->next())
                 if (o->get_dn() == kFirst) first = o;
             return first;
         }},
        {"DirSync search", {"--mode", "dirsync"}, [](session& s) {
             std::vector<uint8_t> cookie;
             return first_of(s.dirsync_search(search_request(nullptr, SCOPE_SUBTREE, u"(objectClass=*)"), {}, cookie));
         }},
        {"base read", {}, [](session& s) { return s.open_object(kFirst.c_str(), {u"cn", kLink}); }},
    };
    return paths;
}

// Takes the first list by value, so appending changes a copy and not the shared table.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Picks out the searches that ask for a range by name. The request that first brought the entry
// does not, so the result holds just the follow-up reads.
std::vector<std::string> range_reads(const peer::ScriptedPeer& peer)
{
    std::vector<std::string> out;
    for (const auto& line : peer.searches())
        if (line.find(";range=") != std::string::npos) out.push_back(line);
    return out;
}

} // namespace

// With 3200 values and a limit of 1500, the entry arrives with values 0 to 1499. The reader then
// asks from 1500 and gets up to 2999, then from 3000 and gets the last 200. The caller sees one
// attribute under its plain name.
TEST(Range, EveryReadCompletesARangedAttributeInOrder)
{
    for (const auto& path : read_paths()) {
        SCOPED_TRACE(path.name);
        peer::ScriptedPeer peer(
            with(path.peer_args, {"--values", "velmoraTWPolicyLink=3200", "--range-limit", "1500"}));
        const auto s = peer_session(peer.port());
        const object_ptr o = path.read(*s);
        ASSERT_TRUE(o);
        const attr_value value = o->get_values(kLink);
        EXPECT_EQ(value.blocks(), 3200u);
        EXPECT_EQ(value.as_strings(), expected_values(3200));
        // The name with the range option is how the server labelled the first part; it must not
        // stay on the object as an attribute of its own.
        EXPECT_TRUE(o->is_absent(u"velmoraTWPolicyLink;range=0-1499"));
        EXPECT_EQ(o->get_values(u"cn").as_string(), u"obj0000");

        // Two base reads of the entry, each from where the last range ended.
        const std::vector<std::string> reads = range_reads(peer);
        ASSERT_EQ(reads.size(), 2u);
        // The open end leaves it to the server how many values to send, so the next start follows
        // from the range received and not from a limit assumed by the client.
        const char* asked[] = {"[\"velmoraTWPolicyLink;range=1500-*\"]", "[\"velmoraTWPolicyLink;range=3000-*\"]"};
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_NE(reads[i].find("\"attributes\": " + std::string(asked[i])), std::string::npos) << reads[i];
            EXPECT_NE(reads[i].find("\"base\": \"CN=obj0000,DC=Tarnwick\""), std::string::npos) << reads[i];
            // Scope 0 reads the base entry alone, so a follow-up does not repeat the search.
            EXPECT_NE(reads[i].find("\"scope\": 0"), std::string::npos) << reads[i];
        }
    }
}

// At exactly 1500 values the server sends the attribute whole and without a range option. The
// reader must go by that option: judging by the number of values would cost a needless request
// here.
TEST(Range, AFewValuesAndExactlyTheLimitNeedNoFurtherRead)
{
    for (const int count : {1, 1500}) {
        peer::ScriptedPeer peer({"--values", "velmoraTWPolicyLink=" + std::to_string(count), "--range-limit", "1500"});
        const auto s = peer_session(peer.port());
        const object_ptr o = s->open_object(kFirst.c_str(), {kLink});
        ASSERT_TRUE(o);
        EXPECT_EQ(o->get_values(kLink).as_strings(), expected_values(count));
        EXPECT_TRUE(range_reads(peer).empty());
    }
}

// A server that answers a range request with an error, with a range that
// does not continue where the last ended, or not at all fails the read
// with the reason on standard error; no object comes out.
TEST(Range, ABrokenOffRangeFailsTheRead)
{
    // The number after the colon says which follow-up read goes wrong: the first starts at 1500,
    // the second at 3000. In the gap case the server goes on at 3001, and accepting that would
    // silently lose value 3000.
    const struct {
        const char* fault;
        const char* code;
        const char* cause;
    } cases[] = {
        {"error:1", "Operations error (0x01)., Code: 1,",
         "quillory: reading the values of velmoraTWPolicyLink of CN=obj0000,DC=Tarnwick from 1500 on failed: "
         "Operations error\n"},
        {"error:2", "Operations error (0x01)., Code: 1,",
         "quillory: reading the values of velmoraTWPolicyLink of CN=obj0000,DC=Tarnwick from 3000 on failed: "
         "Operations error\n"},
        {"gap:2", "Protocol error (0x02)., Code: 2,",
         "quillory: the values of velmoraTWPolicyLink of CN=obj0000,DC=Tarnwick came in ranges that do not "
         "continue: 3001-* where 3000 was due\n"},
        {"drop:1", "Can't contact LDAP server (0xFFFFFFFF).",
         "quillory: reading the values of velmoraTWPolicyLink of CN=obj0000,DC=Tarnwick from 1500 on failed: "
         "Can't contact LDAP server\n"},
    };
    for (const auto& path : read_paths()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(path.name) + ", " + c.fault);
            peer::ScriptedPeer peer(with(path.peer_args, {"--values", "velmoraTWPolicyLink=3200", "--range-limit",
                                                          "1500", "--range-fault", c.fault}));
            const auto s = peer_session(peer.port());
            TraceCapture capture;
            // Standard error is captured around the read alone, so the text can be compared whole:
            // one line with the reason and nothing besides.
            testing::internal::CaptureStderr();
            const std::string text = fixture::failure_text([&] { path.read(*s); });
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_NE(text.find("Server: 127.0.0.1:" + std::to_string(peer.port()) + " User: peer-user Error: " +
                                c.code),
                      std::string::npos)
                << text;
            EXPECT_EQ(err, c.cause);
            // The trace repeats the reason without the program's name: "quillory: " is 10
            // characters, and taking 11 off the length also drops the final newline, since the
            // trace ends its lines with a carriage return and newline.
            EXPECT_NE(capture.text().find("[LdapHelper] " + err.substr(10, err.size() - 11) + "\r\n"),
                      std::string::npos)
                << capture.text();
        }
    }
}
