#pragma once
// While a restore writes, SIGINT and SIGTERM end it with a line that says
// what it had done: the signals are taken by a thread of their own, which
// may write the console and the trace, unlike a signal handler.

#include <atomic>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

namespace bcp {

class CRestoreInterrupt {
public:
    // line: the text to explain on standard error before the process ends
    // with 128 + the signal's number. The signals are held back in this
    // thread and in every thread it starts from here on.
    explicit CRestoreInterrupt(std::function<std::u16string()> line);
    ~CRestoreInterrupt();
    CRestoreInterrupt(const CRestoreInterrupt&) = delete;
    CRestoreInterrupt& operator=(const CRestoreInterrupt&) = delete;

private:
    std::function<std::u16string()> m_line;
    // The thread's signal mask before, where the system has signal masks.
    alignas(8) unsigned char m_previous[128];
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace bcp
