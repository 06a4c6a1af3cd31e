/*
 * Hands units to a background thread that writes them in the order posted. Post queues a unit,
 * starting the thread on first use and waiting while the queue is full; Run takes the whole queue
 * at once and calls m_write without the lock. m_mutex guards the queue, flags and failure they
 * share; m_work wakes the thread, m_done the callers.
 */
#include "storage/UnitWriter.h"

namespace bcp {

CUnitWriter::CUnitWriter(TWrite write, std::size_t capacity)
    : m_write(std::move(write)), m_capacity(capacity ? capacity : 1)
{
}

// Stopping drops units still queued, so Drain must come first if they are to be written.
CUnitWriter::~CUnitWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_work.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void CUnitWriter::ThrowFailure()
{
    if (m_failure) std::rethrow_exception(m_failure);
}

void CUnitWriter::Post(std::u16string& data, std::u16string_view storage, std::u16string_view stream)
{
    std::unique_lock lock(m_mutex);
    if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
    m_done.wait(lock, [&] { return m_queue.size() < m_capacity || m_failure; });
    ThrowFailure();
    TUnit unit;
    if (!m_spent.empty()) {
        unit = std::move(m_spent.back());
        m_spent.pop_back();
    }
    // The caller gets a spent unit's buffer, emptied, in exchange for its data.
    unit.data.swap(data);
    data.clear();
    unit.storage.assign(storage);
    unit.stream.assign(stream);
    m_queue.push_back(std::move(unit));
    // The thread is woken once a batch waits, not for every unit: a thread
    // that writes faster than units come would otherwise sleep and wake per unit.
    const bool wake = m_queue.size() == Batch();
    lock.unlock();
    if (wake) m_work.notify_one();
}

void CUnitWriter::Drain()
{
    std::unique_lock lock(m_mutex);
    // Lets the thread take a queue shorter than a batch, which would otherwise wait.
    m_draining = true;
    m_work.notify_one();
    m_done.wait(lock, [&] { return (m_queue.empty() && !m_busy) || m_failure; });
    m_draining = false;
    ThrowFailure();
}

void CUnitWriter::Run()
{
    std::deque<TUnit> batch;
    std::unique_lock lock(m_mutex);
    while (true) {
        m_work.wait(lock, [&] { return m_queue.size() >= Batch() || (m_draining && !m_queue.empty()) || m_stop; });
        if (m_stop) return;
        batch.swap(m_queue);
        m_busy = true;
        lock.unlock();
        // The swap emptied the queue, so a waiting Post can go on while this batch is written.
        m_done.notify_all();
        std::exception_ptr failure;
        try {
            for (const TUnit& unit : batch) m_write(unit.data, unit.storage, unit.stream);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        m_busy = false;
        for (TUnit& unit : batch)
            if (m_spent.size() < m_capacity) m_spent.push_back(std::move(unit));
        batch.clear();
        if (failure) {
            m_failure = failure;
            // The failure stays set and the thread is not started again, so later calls of Post
            // and Drain throw it too.
            m_queue.clear();
            lock.unlock();
            m_done.notify_all();
            return;
        }
        if (m_queue.empty()) {
            lock.unlock();
            m_done.notify_all();
            lock.lock();
        }
    }
}

} // namespace bcp
