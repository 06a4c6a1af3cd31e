#include "app/RestoreInterrupt.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <new>

#include "app/RunResult.h"
#include "support/Console.h"

namespace bcp {

namespace {

sigset_t Signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

CRestoreInterrupt::CRestoreInterrupt(std::function<std::u16string()> line) : m_line(std::move(line))
{
    static_assert(sizeof(sigset_t) <= sizeof m_previous && alignof(sigset_t) <= 8);
    const sigset_t set = Signals();
    pthread_sigmask(SIG_BLOCK, &set, new (m_previous) sigset_t);
    m_thread = std::thread([this, set] {
        // Waits in short steps so that the destructor can end the thread.
        const timespec step = {0, 50 * 1000 * 1000};
        while (!m_stop.load()) {
            const int sig = sigtimedwait(&set, nullptr, &step);
            if (sig <= 0) continue;
            ConsoleEndLine();
            ConsoleExplain(m_line());
            if (const CRunResult* result = CurrentRunResult()) result->Write(128 + sig, true);
            std::fflush(nullptr);
            _exit(128 + sig);
        }
    });
}

CRestoreInterrupt::~CRestoreInterrupt()
{
    m_stop.store(true);
    m_thread.join();
    // A signal that came after the thread's last look is taken at the
    // unblocking, as it would have been without this guard.
    pthread_sigmask(SIG_SETMASK, std::launder(reinterpret_cast<sigset_t*>(m_previous)), nullptr);
}

} // namespace bcp
