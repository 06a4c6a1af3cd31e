// While a restore writes, Ctrl+C, Ctrl+Break and the closing of the console
// end it with the line that says what it had done. The system calls the
// handler on a thread of its own, which may write the console and the trace.

#include "app/RestoreInterrupt.h"

#include <windows.h>

#include <cstdio>
#include <mutex>

#include "app/RunResult.h"
#include "support/Console.h"

namespace bcp {

namespace {

std::mutex g_lock;
const std::function<std::u16string()>* g_line = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    // The codes a shell gives a process ended by SIGINT or SIGTERM.
    const UINT code = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? 128 + 2 : 128 + 15;
    std::lock_guard lock(g_lock);
    if (!g_line) return FALSE;
    ConsoleEndLine();
    ConsoleExplain((*g_line)());
    if (const CRunResult* result = CurrentRunResult()) result->Write(static_cast<int>(code), true);
    std::fflush(nullptr);
    ExitProcess(code);
}

} // namespace

CRestoreInterrupt::CRestoreInterrupt(std::function<std::u16string()> line) : m_line(std::move(line))
{
    std::lock_guard lock(g_lock);
    g_line = &m_line;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

CRestoreInterrupt::~CRestoreInterrupt()
{
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    std::lock_guard lock(g_lock);
    g_line = nullptr;
}

} // namespace bcp
