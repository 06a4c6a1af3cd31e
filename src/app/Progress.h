#pragma once
// A one-line progress display on standard error for long transfers.

#include <chrono>
#include <map>
#include <string>

#include "model/Backup.h"

namespace bcp {

// Shows "<unit type>: <count>" on one line of standard error while units
// are saved ("<count>/<total>" when the total of the type is known), only
// when standard error is a terminal; removes the line at the end. Standard
// output is never touched.
class CConsoleProgress : public ITransferProgress {
public:
    CConsoleProgress();
    // enabled: whether to show anything, whatever standard error is.
    explicit CConsoleProgress(bool enabled) : m_enabled(enabled) {}

    // The units of each type the transfer will save, when known.
    void SetTotals(std::map<std::u16string, size_t> totals) { m_totals = std::move(totals); }
    ~CConsoleProgress() override;

    void UnitSaved(const std::u16string& type, size_t done) override;
    void Finished() override;

private:
    void Show(const std::u16string& type, size_t done);

    bool m_enabled;
    bool m_shown = false;
    std::u16string m_type;
    std::map<std::u16string, size_t> m_totals;
    std::chrono::steady_clock::time_point m_last;
};

} // namespace bcp
