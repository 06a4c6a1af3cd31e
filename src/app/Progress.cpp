#include "app/Progress.h"

#include <cstdio>

#include "platform/Console.h"
#include "support/Text.h"

namespace bcp {

namespace {
// Redraws are limited so that the display costs nothing beside the transfer.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
} // namespace

CConsoleProgress::CConsoleProgress() : m_enabled(platform::StderrIsTerminal()) {}

CConsoleProgress::~CConsoleProgress() { Finished(); }

void CConsoleProgress::UnitSaved(const std::u16string& type, size_t done)
{
    if (!m_enabled) return;
    const auto now = std::chrono::steady_clock::now();
    if (type != m_type || now - m_last >= kRedrawInterval) {
        m_type = type;
        m_last = now;
        Show(type, done);
    }
}

void CConsoleProgress::Show(const std::u16string& type, size_t done)
{
    const auto total = m_totals.find(type);
    if (total != m_totals.end())
        std::fprintf(stderr, "\r\033[K%s: %zu/%zu", torva::to_utf8(type).c_str(), done, total->second);
    else
        std::fprintf(stderr, "\r\033[K%s: %zu", torva::to_utf8(type).c_str(), done);
    std::fflush(stderr);
    m_shown = true;
}

void CConsoleProgress::Finished()
{
    if (!m_shown) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    m_shown = false;
}

} // namespace bcp
