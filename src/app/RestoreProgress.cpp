#include "app/RestoreProgress.h"

#include "support/Text.h"

namespace bcp {

namespace {
std::u16string Number(size_t n) { return torva::from_utf8(std::to_string(n)); }
} // namespace

void CRestoreProgress::Planned(size_t units)
{
    if (m_deletions) m_deletionTotals = m_deletions();
    m_display.StepEnded(u"plan: " + Number(units) + u" units matched with the server");
    m_next.Planned(units);
}

void CRestoreProgress::Created(const std::u16string& type, const std::u16string& id)
{
    Enter(EStep::Restore, type);
    ++m_created;
    m_next.Created(type, id);
}

void CRestoreProgress::Updated(const std::u16string& type, const std::u16string& id,
                               const std::vector<std::u16string>& attributes)
{
    Enter(EStep::Restore, type);
    ++m_updated;
    m_next.Updated(type, id, attributes);
}

void CRestoreProgress::Unchanged(const std::u16string& type, const std::u16string& id)
{
    Enter(EStep::Restore, type);
    ++m_unchanged;
    m_next.Unchanged(type, id);
}

void CRestoreProgress::Skipped(const std::u16string& type, const std::u16string& id)
{
    Enter(EStep::Restore, type);
    ++m_skipped;
    m_next.Skipped(type, id);
}

void CRestoreProgress::Deleted(const std::u16string& type, const std::u16string& id, const std::u16string& dn,
                               size_t below)
{
    Enter(EStep::Delete, type);
    ++m_deleted;
    const auto total = m_deletionTotals.find(type);
    m_display.Show((m_preview ? u"to delete " : u"deleting ") + type, m_deleted,
                   total == m_deletionTotals.end() ? std::nullopt : std::optional<size_t>(total->second));
    m_next.Deleted(type, id, dn, below);
}

void CRestoreProgress::Enter(EStep step, const std::u16string& type)
{
    if (step == m_step && type == m_type) return;
    EndStep();
    m_step = step;
    m_type = type;
}

void CRestoreProgress::EndStep()
{
    if (m_step == EStep::Restore) {
        const size_t units = m_created + m_updated + m_unchanged + m_skipped;
        std::u16string details = m_preview ? Number(m_created) + u" to create, " + Number(m_updated) + u" to update, "
                                           : Number(m_created) + u" created, " + Number(m_updated) + u" updated, ";
        details += Number(m_unchanged) + u" unchanged";
        if (m_skipped > 0) details += u", " + Number(m_skipped) + u" not created";
        m_display.StepEnded(m_type + u": " + Number(units) + (m_preview ? u" compared" : u" restored"), details);
    } else if (m_step == EStep::Delete) {
        m_display.StepEnded(m_type + u": " + Number(m_deleted) + (m_preview ? u" to delete" : u" deleted"));
    }
    m_step = EStep::None;
    m_type.clear();
    m_created = m_updated = m_unchanged = m_skipped = m_deleted = 0;
}

} // namespace bcp
