#pragma once
// The progress of a long transfer on standard error: on a terminal one line
// redrawn in place, otherwise (a log, a pipe, a journal) one line per step
// once it ends, with its duration.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "model/Backup.h"
#include "support/Console.h"

namespace bcp {

enum class EProgressStyle {
    Off,       // nothing is shown
    Terminal,  // "<unit type>: <count>[/<total>]" redrawn on one line, removed at the end
    Lines,     // "quillory: <step> in <s> s[ (<details>)]" once a step ends, into the trace too
};

// "<s>.<tenths> s": a duration as the progress lines and summaries give it.
std::u16string SecondsText(std::chrono::steady_clock::duration elapsed);

// Shows the progress of a transfer in one of the styles. Standard output is
// never touched. As the transfer's progress it counts the units saved per
// type; a step line per type comes from it only when a verb is set (the
// restore tells its own lines, which know what was done to each unit).
class CConsoleProgress : public ITransferProgress {
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;

    // Terminal when standard error is a terminal, Lines otherwise.
    CConsoleProgress();
    // clock: the time source (the steady clock when empty); screen: where
    // the terminal line is drawn (standard error when null).
    explicit CConsoleProgress(EProgressStyle style, TClock clock = {}, IConsoleSink* screen = nullptr);
    ~CConsoleProgress() override;
    CConsoleProgress(const CConsoleProgress&) = delete;
    CConsoleProgress& operator=(const CConsoleProgress&) = delete;

    // The units of each type the transfer will save, when known.
    void SetTotals(std::map<std::u16string, size_t> totals) { m_totals = std::move(totals); }
    // With a verb, each type the transfer ends with units gives the line
    // "<type>: <count> <verb> in <s> s".
    void SetTypeVerb(std::u16string verb) { m_verb = std::move(verb); }

    // ITransferProgress
    void UnitSaved(const std::u16string& type, size_t done) override;
    void TypeFinished() override;
    void Finished() override;

    // Terminal: "<label>: <done>[/<total>]", redrawn at most every tenth of
    // a second unless the label changes.
    void Show(const std::u16string& label, size_t done, std::optional<size_t> total);
    // Lines: "quillory: <step> in <s> s" and " (<details>)" when there are
    // any, the seconds counted since the last step ended (or since the
    // progress began); nothing in the other styles.
    void StepEnded(const std::u16string& step, const std::u16string& details = {});

private:
    void Draw(const std::u16string& label, size_t done, std::optional<size_t> total);

    EProgressStyle m_style;
    TClock m_clock;
    IConsoleSink* m_screen;
    bool m_shown = false;
    std::u16string m_label;
    std::chrono::steady_clock::time_point m_last;
    std::chrono::steady_clock::time_point m_stepBegan;
    std::map<std::u16string, size_t> m_totals;
    std::u16string m_verb;
    // The type the transfer is saving and its units so far.
    std::u16string m_type;
    size_t m_typeUnits = 0;
};

} // namespace bcp
