#pragma once
// What a restore did, counted for its summary; when it only previews, the
// plan, one console line per object it would touch, and under each update
// the values of the attributes it would replace.

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "app/RunResult.h"
#include "storage/RestoreObserver.h"

namespace bcp {

class CRestoreReport : public IRestoreObserver {
public:
    // printPlan: write each object's line to the console as it comes.
    explicit CRestoreReport(bool printPlan) : m_printPlan(printPlan) {}

    void Created(const std::u16string& type, const std::u16string& id) override;
    void Updated(const std::u16string& type, const std::u16string& id,
                 const std::vector<std::u16string>& attributes) override;
    // Under the update line, one line per attribute with its values.
    void UpdatedValues(const std::vector<TValueChange>& changes) override;
    void Unchanged(const std::u16string& type, const std::u16string& id) override;
    void Skipped(const std::u16string& type, const std::u16string& id) override;
    void Deleted(const std::u16string& type, const std::u16string& id, const std::u16string& dn, size_t below) override;

    // "<c> to create, <u> to update, <s> unchanged, <d> to delete"
    std::u16string PlanSummary() const;
    // "restored: <c> created, <u> updated, <s> unchanged, <d> deleted"
    std::u16string RestoreSummary() const;
    // "stopped after <c> created, <u> updated, <d> deleted; run the restore
    // again once the cause is fixed": for a restore that failed or was
    // stopped part way. May be called from another thread.
    std::u16string StoppedLine() const;
    // The same line for counts taken before.
    static std::u16string StoppedLine(const TRestoreCounts& counts);
    // The counts so far. May be called from another thread.
    TRestoreCounts Counts() const { return {m_created.load(), m_updated.load(), m_unchanged.load(), m_deleted.load()}; }

private:
    void Line(const std::u16string& text);

    bool m_printPlan;
    // Read by the thread that takes the signals, too.
    std::atomic<size_t> m_created{0};
    std::atomic<size_t> m_updated{0};
    std::atomic<size_t> m_unchanged{0};
    std::atomic<size_t> m_deleted{0};
};

} // namespace bcp
