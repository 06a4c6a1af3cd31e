// Ranged values as a server with a limit of values per attribute sends them:
// every way of reading entries completes the attribute by base reads of its
// further ranges, an object that changes between two of them is read again,
// and a server that breaks the ranges off fails the read.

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

// The ways entries are read, each giving the first entry's object. A read
// that asks for named attributes brings no uSNChanged, so its first further
// read starts again from the first value, with the stamp.
struct read_path {
    const char* name;
    std::vector<std::string> peer_args;
    std::function<object_ptr(session&)> read;
    bool stamped = true;
};

// Returns null when the entry is not among the results, which the tests catch before they use the
// object.
object_ptr first_of(const object_list& objects)
{
    for (const auto& o : objects)
        if (o->get_dn() == kFirst) return o;
    return {};
}

const std::vector<read_path>& read_paths()
{
    static const std::vector<read_path> paths = {
        {"plain search", {}, [](session& s) {
             return first_of(s.search(search_request(nullptr, SCOPE_SUBTREE, u"(objectClass=*)"), {}));
         }},
        {"paged search", {"--mode", "paged"}, [](session& s) {
             return first_of(s.search(search_request(nullptr, SCOPE_SUBTREE, u"(objectClass=*)"), {u"cn", kLink}));
         },
         false},
        {"search handing each object on", {}, [](session& s) {
             object_ptr first;
             s.search_each(search_request(nullptr, SCOPE_SUBTREE, u"(objectClass=*)"), {},
                           [&](const object_ptr& o) {
                               if (o->get_dn() == kFirst) first = o;
                           });
             return first;
         }},
        {"search cursor", {}, [](session& s) {
             const auto cursor = s.open_search(search_request(nullptr, SCOPE_SUBTREE, u"(objectClass=*)"), {});
             object_ptr first;
             while (object_ptr o = cursor->next())
                 if (o->get_dn() == kFirst) first = o;
             return first;
         }},
        {"DirSync search", {"--mode", "dirsync"}, [](session& s) {
             std::vector<uint8_t> cookie;
             return first_of(s.dirsync_search(search_request(nullptr, SCOPE_SUBTREE, u"(objectClass=*)"), {}, cookie));
         }},
        {"base read", {}, [](session& s) { return s.open_object(kFirst.c_str(), {u"cn", kLink}); }, false},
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
        EXPECT_TRUE(o->is_absent(u"velmoraTWPolicyLink;range=0-1499"));
        EXPECT_EQ(o->get_values(u"cn").as_string(), u"obj0000");

        // Base reads of the entry with its uSNChanged, each from where the
        // last range ended; from the first value when the search brought no stamp.
        std::vector<std::string> asked = {"1500", "3000"};
        if (!path.stamped) asked.insert(asked.begin(), "0");
        const std::vector<std::string> reads = range_reads(peer);
        ASSERT_EQ(reads.size(), asked.size());
        for (size_t i = 0; i < reads.size(); ++i) {
            EXPECT_NE(reads[i].find("\"attributes\": [\"velmoraTWPolicyLink;range=" + asked[i] + "-*\", \"uSNChanged\"]"),
                      std::string::npos)
                << reads[i];
            EXPECT_NE(reads[i].find("\"base\": \"CN=obj0000,DC=Tarnwick\""), std::string::npos) << reads[i];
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
    // The fault plays on the n-th read of a further range (after the read
    // from the first value of a search without stamp); the code is the
    // server's, or the layer's own that says what went wrong with the ranges.
    const struct {
        const char* fault;
        int n;
        const char* code;
        const char* cause;
    } cases[] = {
        {"error", 1, "Operations error (0x01)., Code: 1,",
         "quillory: reading the values of velmoraTWPolicyLink of CN=obj0000,DC=Tarnwick from 1500 on failed: "
         "Operations error\n"},
        {"error", 2, "Operations error (0x01)., Code: 1,",
         "quillory: reading the values of velmoraTWPolicyLink of CN=obj0000,DC=Tarnwick from 3000 on failed: "
         "Operations error\n"},
        {"gap", 2, "Values read in ranges are incomplete (0x70)., Code: 112,",
         "quillory: the values of velmoraTWPolicyLink of CN=obj0000,DC=Tarnwick came in ranges that do not "
         "continue: 3001-* where 3000 was due\n"},
        {"drop", 1, "Can't contact LDAP server (0xFFFFFFFF).",
         "quillory: reading the values of velmoraTWPolicyLink of CN=obj0000,DC=Tarnwick from 1500 on failed: "
         "Can't contact LDAP server\n"},
    };
    for (const auto& path : read_paths()) {
        for (const auto& c : cases) {
            const std::string fault = c.fault + (":" + std::to_string(c.n + (path.stamped ? 0 : 1)));
            SCOPED_TRACE(std::string(path.name) + ", " + fault);
            peer::ScriptedPeer peer(with(path.peer_args, {"--values", "velmoraTWPolicyLink=3200", "--range-limit",
                                                          "1500", "--range-fault", fault}));
            const auto s = peer_session(peer.port());
            TraceCapture capture;
            testing::internal::CaptureStderr();
            const std::string text = fixture::failure_text([&] { path.read(*s); });
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_NE(text.find("Server: 127.0.0.1:" + std::to_string(peer.port()) + " User: peer-user Error: " +
                                c.code),
                      std::string::npos)
                << text;
            EXPECT_EQ(err, c.cause);
            EXPECT_NE(capture.text().find("[LdapHelper] " + err.substr(10, err.size() - 11) + "\r\n"),
                      std::string::npos)
                << capture.text();
        }
    }
}

namespace {

struct change_case {
    const char* kind;  // --range-change kind
    int n;             // before the n-th read of a further range
};

// What the server holds after the change before the range request number.
std::vector<std::u16string> changed_values(const std::string& kind, int number)
{
    std::vector<std::u16string> values = expected_values(3200);
    if (kind == "delete")
        values.erase(values.begin());
    else
        values.insert(values.begin(), torva::from_utf8("velmoraTWPolicyLink inserted " + std::to_string(number)));
    return values;
}

size_t reads_from_start(const peer::ScriptedPeer& peer)
{
    size_t count = 0;
    for (const auto& line : range_reads(peer))
        if (line.find(";range=0-*") != std::string::npos) ++count;
    return count;
}

} // namespace

// A value inserted before the next range shifts the values into it (one
// comes twice), a value deleted shifts one out of it (lost): either way the
// object's uSNChanged differs, the attribute is read again from its first
// value, and the object holds exactly what the server holds at the end. A
// server whose stamp misses the change is caught by the value that came twice.
TEST(Range, ValuesThatChangeBetweenRangesAreReadAgainWhole)
{
    const std::vector<change_case> cases = {
        {"insert", 1}, {"insert", 2}, {"delete", 1}, {"delete", 2}, {"insert-same-usn", 1},
    };
    for (const auto& path : read_paths()) {
        for (const auto& c : cases) {
            const int number = c.n + (path.stamped ? 0 : 1);
            SCOPED_TRACE(std::string(path.name) + ", " + c.kind + ":" + std::to_string(number));
            peer::ScriptedPeer peer(with(path.peer_args, {"--values", "velmoraTWPolicyLink=3200", "--range-limit", "1500",
                                                          "--range-change", c.kind + (":" + std::to_string(number))}));
            const auto s = peer_session(peer.port());
            testing::internal::CaptureStderr();
            const object_ptr o = path.read(*s);
            const std::string err = testing::internal::GetCapturedStderr();
            ASSERT_TRUE(o);
            EXPECT_EQ(o->get_values(kLink).as_strings(), changed_values(c.kind, number));
            EXPECT_EQ(reads_from_start(peer), path.stamped ? 1u : 2u);
            const std::string why = std::string(c.kind) == "insert-same-usn" ? "(a value came twice)" : "(uSNChanged ";
            EXPECT_EQ(err.rfind("quillory: the values of velmoraTWPolicyLink of CN=obj0000,DC=Tarnwick changed while "
                                "they were read in ranges " + why, 0),
                      0u)
                << err;
            EXPECT_NE(err.find("; reading them again from the first value\n"), std::string::npos) << err;
        }
    }
}

// An object that changes before every read gives up after a bounded number
// of reads from the first value, naming object and attribute; a server that
// sends no uSNChanged cannot show that the ranges fit together.
TEST(Range, ValuesThatKeepChangingOrCarryNoStampFailTheRead)
{
    const struct {
        std::vector<std::string> args;
        size_t reads_from_start;
        const char* cause;
    } cases[] = {
        {{"--range-change", "insert:1+"}, 5,
         "quillory: the values of velmoraTWPolicyLink of CN=obj0000,DC=Tarnwick kept changing while they were read in "
         "ranges (5 times; the last time uSNChanged "},
        {{"--range-change", "delete:1+"}, 5,
         "quillory: the values of velmoraTWPolicyLink of CN=obj0000,DC=Tarnwick kept changing while they were read in "
         "ranges (5 times; the last time uSNChanged "},
        {{"--without-usn"}, 1,
         "quillory: the values of velmoraTWPolicyLink of CN=obj0000,DC=Tarnwick came in ranges without the object's "
         "uSNChanged, so a change between two ranges could not be noticed\n"},
    };
    for (const auto& path : read_paths()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(path.name) + ", " + c.args[0]);
            std::vector<std::string> args = with(path.peer_args, {"--values", "velmoraTWPolicyLink=3200", "--range-limit", "1500"});
            args = with(args, c.args);
            peer::ScriptedPeer peer(args);
            const auto s = peer_session(peer.port());
            testing::internal::CaptureStderr();
            const std::string text = fixture::failure_text([&] { path.read(*s); });
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_NE(text.find("Error: Values read in ranges are incomplete (0x70)., Code: 112,"), std::string::npos)
                << text;
            const size_t last = err.rfind("quillory: ");
            ASSERT_NE(last, std::string::npos) << err;
            EXPECT_EQ(err.substr(last, std::string(c.cause).size()), c.cause) << err;
            // Four times again after the read that started from the first value.
            const bool changing = c.args[0] == "--range-change";
            EXPECT_EQ(reads_from_start(peer), changing && path.stamped ? 4u : c.reads_from_start);
        }
    }
}
