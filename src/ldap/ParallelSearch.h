#pragma once
// Several searches, each on a session of its own and in a thread of its own,
// handed out as one stream of entries.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "ldap/Session.h"

namespace LdapHelper {

using search_parts = std::vector<std::pair<session_ptr, search_request>>;

// Sends every part's request (in order, so that a failure to send one is
// raised before anything runs). plain: each part is a plain search
// (open_plain_search), else a paged one.
std::vector<std::unique_ptr<search_cursor>> open_part_cursors(const search_parts& parts,
                                                              const attribute_list& attributes, bool plain);

// Reads every cursor at once, each on a thread of its own, which also makes
// each of its entries into a T there (make runs on several threads at once).
// next() hands the Ts out in a fixed turn: `turn` of the first part, then
// `turn` of the second, and so on around, a part that ended passed over,
// so the order depends only on what each part returns, never on which
// thread runs faster. It raises the first failure of any part. At most
// capacity Ts wait per part; a part that gets ahead waits for its turn.
template <class T>
class parallel_entries {
public:
    using maker = std::function<T(object_ptr)>;

    parallel_entries(std::vector<std::unique_ptr<search_cursor>> cursors, maker make, size_t capacity, size_t turn)
        : m_turn(std::max<size_t>(1, turn)), m_capacity(std::max(capacity, m_turn)), m_make(std::move(make)),
          m_parts(cursors.size())
    {
        for (size_t i = 0; i < cursors.size(); ++i)
            m_threads.emplace_back(
                [this, i, c = std::shared_ptr<search_cursor>(std::move(cursors[i]))] { run(i, *c); });
    }

    ~parallel_entries()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        for (part& p : m_parts) p.space.notify_all();
        for (auto& t : m_threads) t.join();
    }

    parallel_entries(const parallel_entries&) = delete;
    parallel_entries& operator=(const parallel_entries&) = delete;

    // The next T in turn; nothing once every part has ended.
    std::optional<T> next()
    {
        while (m_taken.empty()) {
            if (m_current >= m_parts.size()) return std::nullopt;
            std::unique_lock lock(m_mutex);
            part& p = m_parts[m_current];
            m_waiting = m_current;
            m_ready.wait(lock, [&] { return m_failure || p.queue.size() >= m_turn || p.ended; });
            m_waiting = kNobody;
            if (m_failure) std::rethrow_exception(m_failure);
            // A whole turn, or what is left of a part that ended.
            const size_t n = std::min(m_turn, p.queue.size());
            for (size_t i = 0; i < n; ++i) {
                m_taken.push_back(std::move(p.queue.front()));
                p.queue.pop_front();
            }
            const bool done = p.ended && p.queue.empty();
            lock.unlock();
            p.space.notify_one();
            // The next part that has not ended takes the turn.
            if (n == m_turn || done) advance(done);
        }
        T t = std::move(m_taken.front());
        m_taken.pop_front();
        return t;
    }

private:
    static constexpr size_t kNobody = static_cast<size_t>(-1);

    struct part {
        std::deque<T> queue;
        std::condition_variable space;  // room in the queue, or stop
        bool ended = false;
        bool done = false;  // ended, and everything handed out
    };

    void advance(bool done)
    {
        if (done) m_parts[m_current].done = true;
        const size_t parts = m_parts.size();
        for (size_t step = 1; step <= parts; ++step) {
            const size_t i = (m_current + step) % parts;
            if (!m_parts[i].done) {
                m_current = i;
                return;
            }
        }
        m_current = parts;  // every part done
    }

    void run(size_t index, search_cursor& cursor)
    {
        part& p = m_parts[index];
        try {
            while (object_ptr o = cursor.next()) {
                T t = m_make(std::move(o));
                std::unique_lock lock(m_mutex);
                p.space.wait(lock, [&] { return p.queue.size() < m_capacity || m_stop; });
                if (m_stop) break;
                p.queue.push_back(std::move(t));
                // The caller is woken once its turn's entries wait, not for
                // every entry.
                const bool wake = m_waiting == index && p.queue.size() == m_turn;
                lock.unlock();
                if (wake) m_ready.notify_one();
            }
        } catch (...) {
            std::lock_guard lock(m_mutex);
            if (!m_failure) m_failure = std::current_exception();
            m_stop = true;
        }
        {
            std::lock_guard lock(m_mutex);
            p.ended = true;
        }
        m_ready.notify_one();
        // A failure stops the other parts too.
        for (part& other : m_parts) other.space.notify_all();
    }

    const size_t m_turn;
    const size_t m_capacity;
    const maker m_make;
    std::mutex m_mutex;
    std::condition_variable m_ready;  // the waited part's turn is there, it ended, or a failure
    std::vector<part> m_parts;
    size_t m_waiting = kNobody;      // the part the caller waits for
    size_t m_current = 0;            // the part whose turn it is (the caller's alone)
    std::deque<T> m_taken;           // the caller's turn, not yet handed out
    bool m_stop = false;
    std::exception_ptr m_failure;
    std::vector<std::thread> m_threads;
};

// The entries themselves, as a cursor: capacity is the entries that may
// wait over all parts together. The sessions must outlive the cursor, and
// each must be used by nothing else meanwhile.
std::unique_ptr<search_cursor> open_parallel_search(const search_parts& parts, const attribute_list& attributes,
                                                    size_t capacity = 1024, bool plain = false);

} // namespace LdapHelper
