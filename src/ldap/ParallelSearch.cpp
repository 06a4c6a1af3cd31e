#include "ldap/ParallelSearch.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace LdapHelper {

namespace {

class parallel_cursor : public search_cursor {
public:
    parallel_cursor(const std::vector<std::pair<session_ptr, search_request>>& parts, const attribute_list& attributes,
                    bool plain, size_t capacity)
        : m_capacity(capacity ? capacity : 1), m_wake_at(std::max<size_t>(1, m_capacity / 8)), m_running(parts.size())
    {
        // The requests are sent here, in order, so that a failure to send
        // one is raised before any thread starts.
        std::vector<std::unique_ptr<search_cursor>> cursors;
        for (const auto& [session, request] : parts)
            cursors.push_back(plain ? session->open_plain_search(request, attributes)
                                    : session->open_search(request, attributes));
        for (auto& cursor : cursors)
            m_threads.emplace_back([this, c = std::shared_ptr<search_cursor>(std::move(cursor))] { run(*c); });
    }

    ~parallel_cursor() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_space.notify_all();
        for (auto& t : m_threads) t.join();
    }

    object_ptr next() override
    {
        // The caller takes all waiting entries at once, so that the threads
        // hand over entries with a wake-up per batch rather than per entry.
        if (m_taken.empty()) {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, [&] { return !m_queue.empty() || m_running == 0 || m_failure; });
            if (m_failure) std::rethrow_exception(m_failure);
            if (m_queue.empty()) return {};
            m_taken.swap(m_queue);
            lock.unlock();
            m_space.notify_all();
        }
        object_ptr o = std::move(m_taken.front());
        m_taken.pop_front();
        return o;
    }

private:
    void run(search_cursor& cursor)
    {
        try {
            while (object_ptr o = cursor.next()) {
                std::unique_lock lock(m_mutex);
                m_space.wait(lock, [&] { return m_queue.size() < m_capacity || m_stop; });
                if (m_stop) break;
                m_queue.push_back(std::move(o));
                // The caller is woken once a batch waits (or a part ends), not
                // for every entry: a caller faster than the server would
                // otherwise sleep and wake per entry.
                const bool wake = m_queue.size() == m_wake_at;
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
            --m_running;
        }
        m_ready.notify_all();
        m_space.notify_all();
    }

    const size_t m_capacity;
    const size_t m_wake_at;  // entries waiting that wake the caller
    std::mutex m_mutex;
    std::condition_variable m_ready;  // an entry, the end of a part or a failure
    std::condition_variable m_space;  // room in the queue, or stop
    std::deque<object_ptr> m_queue;
    std::deque<object_ptr> m_taken;  // taken from the queue by the caller, not yet handed out
    size_t m_running;
    bool m_stop = false;
    std::exception_ptr m_failure;
    std::vector<std::thread> m_threads;
};

} // namespace

std::unique_ptr<search_cursor> open_parallel_search(const std::vector<std::pair<session_ptr, search_request>>& parts,
                                                    const attribute_list& attributes, size_t capacity, bool plain)
{
    return std::make_unique<parallel_cursor>(parts, attributes, plain, capacity);
}

} // namespace LdapHelper
