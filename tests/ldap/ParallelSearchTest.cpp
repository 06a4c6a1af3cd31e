// The parallel cursor over parts that need no server: every entry of every
// part handed out once, a part's failure raised, and a cursor dropped while
// its parts wait for room. Small queues make the threads meet often, which
// is what the ThreadSanitizer build of these tests is for.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ldap/ParallelSearch.h"
#include "ldap/SecurityDescriptor.h"

using namespace LdapHelper;

namespace {

// An entry that knows only its DN.
class dn_object : public object {
public:
    explicit dn_object(std::u16string dn) : m_dn(std::move(dn)) {}
    session* get_session() override { return nullptr; }
    attr_value get_values(const char16_t*) override { return {}; }
    void set_values(const char16_t*, const attr_value&) override {}
    void remove_attribute(const char16_t*) override {}
    void commit() override {}
    void commit_begin() override {}
    void commit_end() override {}
    bool is_new() override { return false; }
    bool is_absent(const char16_t*) override { return true; }
    bool is_modified() override { return false; }
    std::u16string get_dn() override { return m_dn; }
    CSecurityDesc get_sd() override { return {}; }
    void set_sd(const CSecurityDesc&, uint32_t) override {}

private:
    std::u16string m_dn;
};

// count entries named "<part>/<i>", then a failure if fail_after is not
// negative and reached.
class counting_cursor : public search_cursor {
public:
    counting_cursor(std::u16string part, int count, int fail_after)
        : m_part(std::move(part)), m_count(count), m_fail_after(fail_after)
    {
    }
    object_ptr next() override
    {
        if (m_next == m_fail_after) throw std::runtime_error("part failed");
        if (m_next == m_count) return {};
        const std::string i = std::to_string(m_next++);
        return std::make_shared<dn_object>(m_part + u"/" + std::u16string(i.begin(), i.end()));
    }

private:
    std::u16string m_part;
    int m_count, m_fail_after, m_next = 0;
};

// A session whose searches are counting cursors named after the request's
// base; only the two cursor calls are used by the parallel search.
class counting_session : public session {
public:
    explicit counting_session(int count, int fail_after = -1) : m_count(count), m_fail_after(fail_after) {}
    std::atomic<int> paged{0}, plain{0};

    std::unique_ptr<search_cursor> open_search(const search_request& r, const attribute_list&) override
    {
        ++paged;
        return std::make_unique<counting_cursor>(r.base, m_count, m_fail_after);
    }
    std::unique_ptr<search_cursor> open_plain_search(const search_request& r, const attribute_list&) override
    {
        ++plain;
        return std::make_unique<counting_cursor>(r.base, m_count, m_fail_after);
    }
    object_ptr add_object(const char16_t*, const char16_t*) override { throw std::logic_error("unused"); }
    object_ptr open_object(const char16_t*, const attribute_list&) override { throw std::logic_error("unused"); }
    object_ptr existing_object(const char16_t*) override { throw std::logic_error("unused"); }
    object_list search(const search_request&, const attribute_list&) override { throw std::logic_error("unused"); }
    void search_each(const search_request&, const attribute_list&,
                     const std::function<void(const object_ptr&)>&) override
    {
        throw std::logic_error("unused");
    }
    object_list dirsync_search(const search_request&, const attribute_list&, std::vector<uint8_t>&) override
    {
        throw std::logic_error("unused");
    }
    void remove_object(const char16_t*) override { throw std::logic_error("unused"); }
    void rename_object(const char16_t*, const char16_t*) override { throw std::logic_error("unused"); }
    std::u16string get_root_dn() override { return {}; }
    server_info get_server_info() override { return {}; }
    std::string get_error_text(uint32_t) override { return {}; }
    schema_guid_map get_schema_guids(const std::vector<std::u16string>&) override { return {}; }

private:
    int m_count, m_fail_after;
};

using parts = std::vector<std::pair<session_ptr, search_request>>;

parts make_parts(const std::vector<session_ptr>& sessions)
{
    parts out;
    for (size_t i = 0; i < sessions.size(); ++i) {
        const std::string base = "p" + std::to_string(i);
        out.emplace_back(sessions[i], search_request(std::u16string(base.begin(), base.end()).c_str(),
                                                     SCOPE_SUBTREE, u"(objectClass=*)"));
    }
    return out;
}

} // namespace

TEST(ParallelSearch, HandsOutEveryEntryOfEveryPartOnceThroughTheRequestedKindOfSearch)
{
    for (const bool plain : {false, true}) {
        for (const size_t capacity : {size_t(1), size_t(7), size_t(0)}) {
            std::vector<session_ptr> sessions;
            for (int i = 0; i < 4; ++i) sessions.push_back(std::make_shared<counting_session>(1000));
            const auto cursor = open_parallel_search(make_parts(sessions), {u"cn"}, capacity, plain);
            std::map<std::u16string, int> seen;
            while (const object_ptr o = cursor->next()) ++seen[o->get_dn()];
            EXPECT_FALSE(cursor->next());
            EXPECT_EQ(seen.size(), 4u * 1000u) << "plain " << plain << " capacity " << capacity;
            for (const auto& [dn, n] : seen) ASSERT_EQ(n, 1);
            for (const auto& s : sessions) {
                const auto& c = static_cast<const counting_session&>(*s);
                EXPECT_EQ(plain ? c.plain.load() : c.paged.load(), 1);
                EXPECT_EQ(plain ? c.paged.load() : c.plain.load(), 0);
            }
        }
    }
}

TEST(ParallelSearch, RaisesAPartsFailureAndStopsTheOthersBlockedOnAFullQueue)
{
    std::vector<session_ptr> sessions{std::make_shared<counting_session>(100000),
                                      std::make_shared<counting_session>(100000),
                                      std::make_shared<counting_session>(100000, 500)};
    const auto cursor = open_parallel_search(make_parts(sessions), {u"cn"}, 2);
    size_t n = 0;
    try {
        while (cursor->next()) ++n;
        ADD_FAILURE() << "no failure after " << n << " entries";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "part failed");
    }
    EXPECT_LT(n, 200000u);
    // The failure stays: the cursor does not go on as if the part had ended.
    EXPECT_THROW(cursor->next(), std::runtime_error);
}

TEST(ParallelSearch, ADroppedCursorStopsItsWaitingParts)
{
    for (int round = 0; round < 20; ++round) {
        std::vector<session_ptr> sessions;
        for (int i = 0; i < 4; ++i) sessions.push_back(std::make_shared<counting_session>(100000));
        const auto cursor = open_parallel_search(make_parts(sessions), {u"cn"}, 1);
        for (int i = 0; i < round; ++i) ASSERT_TRUE(cursor->next());
    }
}

namespace {

// A part of count entries named "<part>/<i>" that sleeps a little, at
// random, before some of them, so that the parts' threads overtake each
// other differently in every run.
class jittery_cursor : public search_cursor {
public:
    jittery_cursor(int part, int count, unsigned seed) : m_part(part), m_count(count), m_random(seed) {}
    object_ptr next() override
    {
        if (m_next == m_count) return {};
        if (m_random() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(m_random() % 200));
        const std::string dn = std::to_string(m_part) + "/" + std::to_string(m_next++);
        return std::make_shared<dn_object>(std::u16string(dn.begin(), dn.end()));
    }

private:
    int m_part, m_count, m_next = 0;
    std::minstd_rand m_random;
};

} // namespace

// The order of the entries is the parts' turns, each turn `turn` entries of
// one part (fewer at its end), the parts in order and an ended part passed
// over: the same in every run, whichever thread runs ahead. Each entry is
// made on its part's thread, not the caller's.
TEST(ParallelSearch, HandsOutEntriesInTurnsOfEachPartWhateverTheThreadsTimes)
{
    const struct {
        std::vector<int> counts;
        size_t room, turn;
    } cases[] = {
        {{5, 37, 0, 20}, 6, 4},
        {{100, 100, 100, 100}, 16, 16},
        {{1, 0, 0, 9}, 1, 1},
        {{0, 0}, 4, 2},
        {{12, 3, 12}, 3, 8},  // room for less than a turn: the room is a turn
    };
    for (const auto& c : cases) {
        std::vector<std::u16string> expected;
        std::vector<int> taken(c.counts.size(), 0);
        for (bool more = true; more;) {
            more = false;
            for (size_t p = 0; p < c.counts.size(); ++p) {
                for (size_t i = 0; i < c.turn && taken[p] < c.counts[p]; ++i) {
                    const std::string dn = std::to_string(p) + "/" + std::to_string(taken[p]++);
                    expected.emplace_back(dn.begin(), dn.end());
                }
                more = more || taken[p] < c.counts[p];
            }
        }
        for (unsigned run = 0; run < 5; ++run) {
            std::vector<std::unique_ptr<search_cursor>> cursors;
            for (size_t p = 0; p < c.counts.size(); ++p)
                cursors.push_back(std::make_unique<jittery_cursor>(int(p), c.counts[p], run * 31 + unsigned(p)));
            const std::thread::id caller = std::this_thread::get_id();
            std::atomic<int> onCaller{0};
            parallel_entries<std::u16string> entries(
                std::move(cursors),
                [&](object_ptr o) {
                    if (std::this_thread::get_id() == caller) ++onCaller;
                    return o->get_dn();
                },
                c.room, c.turn);
            std::vector<std::u16string> got;
            while (std::optional<std::u16string> dn = entries.next()) got.push_back(*dn);
            EXPECT_FALSE(entries.next());
            EXPECT_EQ(got, expected) << "case of " << c.counts.size() << " parts, turn " << c.turn << ", run " << run;
            EXPECT_EQ(onCaller.load(), 0);
        }
    }
}
