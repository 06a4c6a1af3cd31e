#pragma once
// Writes the units of a backup on a thread of its own, in the order they
// are posted, so that the unit XML of the next units is made meanwhile.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace bcp {

class CUnitWriter {
public:
    // Writes one unit's text into the stream of that name in that storage.
    using TWrite =
        std::function<void(const std::u16string& data, const std::u16string& storage, const std::u16string& stream)>;

    // At most capacity units wait; the thread starts with the first one.
    explicit CUnitWriter(TWrite write, std::size_t capacity = 64);
    // Stops the thread; units still waiting are not written.
    ~CUnitWriter();
    CUnitWriter(const CUnitWriter&) = delete;
    CUnitWriter& operator=(const CUnitWriter&) = delete;

    // Queues a unit, waiting while the queue is full. A write that failed
    // before is thrown here, and nothing more is written after it. data is
    // taken, and the caller gets back an empty text, the buffer of a unit
    // written before where there is one: the texts' memory is used again
    // rather than freed by the thread and allocated anew by the caller.
    void Post(std::u16string& data, std::u16string_view storage, std::u16string_view stream);
    // Waits until every unit posted is written; throws a write's failure.
    void Drain();

private:
    struct TUnit {
        std::u16string data, storage, stream;
    };
    void Run();
    void ThrowFailure();
    // How many waiting units wake the thread: a quarter of the capacity.
    std::size_t Batch() const { return m_capacity / 4 ? m_capacity / 4 : 1; }

    TWrite m_write;
    const std::size_t m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_work;  // a unit waits, or stop
    std::condition_variable m_done;  // a unit was written, or the thread failed
    std::deque<TUnit> m_queue;
    std::vector<TUnit> m_spent;      // units written, their buffers kept for Post
    bool m_busy = false;             // the thread writes units taken from the queue
    bool m_draining = false;         // Drain waits: a batch of any size is written
    bool m_stop = false;
    std::exception_ptr m_failure;
    std::thread m_thread;
};

} // namespace bcp
