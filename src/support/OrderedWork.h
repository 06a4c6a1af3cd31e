#pragma once
// Work on a sequence of items by a few threads, the items given and taken
// back by one thread in the same order. At most `window` items are between
// given and taken, so what is in flight is bounded however long the
// sequence is; the items' slots are kept and filled again, so what they
// hold (texts, buffers) keeps its capacity from one item to the next.
//
//     for (each item) {
//         while (!work.Slot()) { Use(work.Take()); work.Release(); }
//         Fill(*work.Slot());
//         work.Give();
//     }
//     while (work.Pending()) { Use(work.Take()); work.Release(); }
//
// With no threads an item is worked on by the giving thread, in Give.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace torva {

template <class TItem>
class COrderedWork {
public:
    using TWork = std::function<void(TItem&)>;

    // window is rounded up to a multiple of threads: each slot is always
    // worked on by the same thread, so what an item's work allocates in a
    // slot is freed and made again by that thread (in its own allocator
    // arena, not another thread's).
    COrderedWork(size_t threads, size_t window, TWork work)
        : m_work(std::move(work)),
          m_slots(threads ? (std::max<size_t>(window, 1) + threads - 1) / threads * threads : std::max<size_t>(window, 1)),
          m_done(m_slots.size(), false), m_failures(m_slots.size()), m_wake(threads)
    {
        m_threads.reserve(threads);
        for (size_t i = 0; i < threads; ++i) m_threads.emplace_back([this, i] { Serve(i); });
    }

    ~COrderedWork()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        for (std::condition_variable& wake : m_wake) wake.notify_all();
        for (std::thread& t : m_threads) t.join();
    }

    COrderedWork(const COrderedWork&) = delete;
    COrderedWork& operator=(const COrderedWork&) = delete;

    // The slot of the next item to give; null while `window` items are given
    // and not yet taken (take one first). The slot holds what its last item
    // left in it.
    TItem* Slot() { return m_given - m_taken < m_slots.size() ? &m_slots[m_given % m_slots.size()] : nullptr; }

    // Hands the item filled in Slot() to the threads.
    void Give()
    {
        const size_t at = m_given % m_slots.size();
        if (m_threads.empty()) {
            Run(at);
            m_done[at] = true;
            ++m_given;
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            ++m_given;
        }
        m_wake[at % m_threads.size()].notify_one();
    }

    // Items given and not yet taken.
    size_t Pending() const { return m_given - m_taken; }

    // The oldest item given, once worked on; valid until Release. Only
    // while Pending(). Rethrows what its work threw, the slot released.
    TItem& Take()
    {
        const size_t at = m_taken % m_slots.size();
        if (!m_threads.empty()) {
            std::unique_lock lock(m_mutex);
            m_finished.wait(lock, [&] { return bool(m_done[at]); });
        }
        if (m_failures[at]) {
            std::exception_ptr failure = std::move(m_failures[at]);
            m_failures[at] = nullptr;
            Release();
            std::rethrow_exception(failure);
        }
        return m_slots[at];
    }

    // The taken item's slot may be given again.
    void Release()
    {
        const size_t at = m_taken % m_slots.size();
        if (m_threads.empty()) {
            m_done[at] = false;
            ++m_taken;
        } else {
            std::lock_guard lock(m_mutex);
            m_done[at] = false;
            ++m_taken;
        }
    }

private:
    void Run(size_t at)
    {
        try {
            m_work(m_slots[at]);
        } catch (...) {
            m_failures[at] = std::current_exception();
        }
    }

    // Thread `first` works on the items first, first + threads, ...
    void Serve(size_t first)
    {
        std::unique_lock lock(m_mutex);
        for (size_t next = first;; next += m_threads.size()) {
            m_wake[first].wait(lock, [&] { return m_stop || next < m_given; });
            if (m_stop) return;
            const size_t at = next % m_slots.size();
            lock.unlock();
            Run(at);
            lock.lock();
            m_done[at] = true;
            if (at == m_taken % m_slots.size()) m_finished.notify_one();
        }
    }

    TWork m_work;
    std::vector<TItem> m_slots;
    std::vector<char> m_done;  // per slot: worked on and not yet released (guarded by m_mutex with threads)
    std::vector<std::exception_ptr> m_failures;
    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::vector<std::condition_variable> m_wake;  // per thread: an item of its own is given
    std::condition_variable m_finished;
    // Counts of items: given and taken back (written by the giving thread,
    // under m_mutex when there are threads).
    size_t m_given = 0, m_taken = 0;
    bool m_stop = false;
};

} // namespace torva
