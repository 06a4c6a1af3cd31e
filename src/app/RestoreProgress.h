#pragma once
// The progress of a restore, told by what the restore does to each object:
// per type the units it wrote or found unchanged, then the deletions.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/Progress.h"
#include "storage/RestoreObserver.h"

namespace bcp {

// Passes every event on to next and shows it on display: on a terminal the
// deletions as "deleting <type>: <n>/<N>", in lines style one line per type
// once the restore moves past it:
//   "<type>: <n> restored in <s> s (<c> created, <u> updated, <s> unchanged[, <k> not created])"
//   "<type>: <d> deleted in <s> s"
// and when previewing "<n> compared ... (<c> to create, <u> to update, ...)"
// and "<d> to delete".
class CRestoreProgress : public IRestoreObserver {
public:
    CRestoreProgress(IRestoreObserver& next, CConsoleProgress& display, bool preview)
        : m_next(next), m_display(display), m_preview(preview)
    {
    }

    // The deletions planned per type, the totals of their display, read
    // once the plan is made.
    using TDeletions = std::function<std::map<std::u16string, size_t>()>;
    void SetDeletions(TDeletions deletions) { m_deletions = std::move(deletions); }

    // "plan: <n> units matched with the server in <s> s"
    void Planned(size_t units) override;
    void Created(const std::u16string& type, const std::u16string& id) override;
    void Updated(const std::u16string& type, const std::u16string& id,
                 const std::vector<std::u16string>& attributes) override;
    void UpdatedValues(const std::vector<TValueChange>& changes) override { m_next.UpdatedValues(changes); }
    void Unchanged(const std::u16string& type, const std::u16string& id) override;
    void Skipped(const std::u16string& type, const std::u16string& id) override;
    void Deleted(const std::u16string& type, const std::u16string& id, const std::u16string& dn,
                 size_t below) override;

    // The restore has ended: the line of the last type.
    void Finished() { EndStep(); }

private:
    enum class EStep { None, Restore, Delete };
    // Ends the step under way unless it is of this kind and type.
    void Enter(EStep step, const std::u16string& type);
    void EndStep();

    IRestoreObserver& m_next;
    CConsoleProgress& m_display;
    bool m_preview;
    TDeletions m_deletions;
    std::map<std::u16string, size_t> m_deletionTotals;
    EStep m_step = EStep::None;
    std::u16string m_type;
    size_t m_created = 0, m_updated = 0, m_unchanged = 0, m_skipped = 0, m_deleted = 0;
};

} // namespace bcp
