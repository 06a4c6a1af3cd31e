/*
 * Turns the events of a transfer into progress output in one of two ways. UnitSaved remembers the
 * current type and its count, then goes through Show, which limits the rate, to Draw, which writes
 * the terminal line. TypeFinished uses what was remembered to word a step and hands it to
 * StepEnded, which times it from the end of the step before. The flag m_shown records whether a
 * line is on the screen, so that it is erased once.
 */
#include "app/Progress.h"

#include <cstdio>

#include "platform/Console.h"
#include "support/Text.h"

namespace bcp {

namespace {
// Redraws are limited so that the display costs nothing beside the transfer.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

class CStderrScreen : public IConsoleSink {
public:
    void Write(std::string_view utf8) override
    {
        std::fwrite(utf8.data(), 1, utf8.size(), stderr);
        std::fflush(stderr);
    }
};

CStderrScreen g_stderrScreen;

std::u16string Number(size_t n) { return torva::from_utf8(std::to_string(n)); }
} // namespace

std::u16string SecondsText(std::chrono::steady_clock::duration elapsed)
{
    // Cut to tenths, not rounded: 12,399 ms gives 123 tenths, shown as "12.3 s". A negative
    // duration shows as "0.0 s", since the casts to size_t below would wrap it.
    const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 100;
    const auto whole = tenths < 0 ? 0 : tenths;
    return Number(static_cast<size_t>(whole / 10)) + u"." + Number(static_cast<size_t>(whole % 10)) + u" s";
}

CConsoleProgress::CConsoleProgress()
    : CConsoleProgress(platform::StderrIsTerminal() ? EProgressStyle::Terminal : EProgressStyle::Lines)
{
}

// The screen is not owned and must outlive this object, whose destructor may still write to it.
CConsoleProgress::CConsoleProgress(EProgressStyle style, TClock clock, IConsoleSink* screen)
    : m_style(style), m_clock(clock ? std::move(clock) : TClock(&std::chrono::steady_clock::now)),
      m_screen(screen ? screen : &g_stderrScreen)
{
    m_stepBegan = m_clock();
}

CConsoleProgress::~CConsoleProgress()
{
    // Only the terminal line is removed: a destructor that runs while a
    // failure leaves must not claim a step ended.
    if (m_shown) {
        m_screen->Write("\r\033[K");
        m_shown = false;
    }
}

void CConsoleProgress::UnitSaved(const std::u16string& type, size_t done)
{
    // Kept in every style, even where Show returns at once, because TypeFinished reads both.
    m_type = type;
    m_typeUnits = done;
    const auto total = m_totals.find(type);
    Show(type, done, total == m_totals.end() ? std::nullopt : std::optional<size_t>(total->second));
}

void CConsoleProgress::TypeFinished()
{
    if (!m_verb.empty()) {
        // A type without units has no line; its time is not the next one's.
        if (m_type.empty()) m_stepBegan = m_clock();
        else StepEnded(m_type + u": " + Number(m_typeUnits) + u" " + m_verb);
    }
    // Cleared so that a following type without units is seen as empty.
    m_type.clear();
    m_typeUnits = 0;
}

void CConsoleProgress::Show(const std::u16string& label, size_t done, std::optional<size_t> total)
{
    if (m_style != EProgressStyle::Terminal) return;
    const auto now = m_clock();
    // Counts that come within the interval are dropped, not queued, so a type's last count may
    // never be drawn.
    if (label != m_label || !m_shown || now - m_last >= kRedrawInterval) {
        m_label = label;
        m_last = now;
        Draw(label, done, total);
    }
}

void CConsoleProgress::Draw(const std::u16string& label, size_t done, std::optional<size_t> total)
{
    // Return and erase to the line's end come first, so a shorter text leaves no remains of a
    // longer one.
    std::string text = "\r\033[K" + torva::to_utf8(EscapeControls(label)) + ": " + std::to_string(done);
    if (total) text += "/" + std::to_string(*total);
    m_screen->Write(text);
    m_shown = true;
}

void CConsoleProgress::StepEnded(const std::u16string& step, const std::u16string& details)
{
    const auto now = m_clock();
    const auto took = now - m_stepBegan;
    // One clock reading ends this step and begins the next, so no time is lost between them.
    m_stepBegan = now;
    if (m_style != EProgressStyle::Lines) return;
    ConsoleExplain(step + u" in " + SecondsText(took) + (details.empty() ? u"" : u" (" + details + u")"),
                   torva::TRC_INFO);
}

void CConsoleProgress::Finished()
{
    if (!m_shown) return;
    m_screen->Write("\r\033[K");
    m_shown = false;
    m_label.clear();
}

} // namespace bcp
