/*
 * Turns the events of a restore into counts and, when the plan is printed, into console lines.
 * Created, Updated, Unchanged and Deleted raise their counters whether or not lines are printed.
 * The summaries are built from the counters alone, so they tell the whole restore only after its
 * last event.
 */
#include "app/RestoreReport.h"

#include "support/Console.h"
#include "support/Strings.h"

namespace bcp {

namespace {
std::u16string Count(size_t n) { return torva::itow(static_cast<int64_t>(n)); }
} // namespace

void CRestoreReport::Line(const std::u16string& text)
{
    // IDs and DNs come from the file and the server: control characters escaped.
    if (m_printPlan) ConsoleWrite(u"\n" + EscapeControls(text));
}

void CRestoreReport::Created(const std::u16string& type, const std::u16string& id)
{
    ++m_created;
    Line(u"create " + type + u" " + id);
}

void CRestoreReport::Updated(const std::u16string& type, const std::u16string& id,
                             const std::vector<std::u16string>& attributes)
{
    ++m_updated;
    std::u16string text = u"update " + type + u" " + id + u":";
    // A space goes before the first name and a comma before the later ones: cn and sn end the line
    // with ": cn, sn".
    for (size_t i = 0; i < attributes.size(); ++i) text += (i ? u", " : u" ") + attributes[i];
    Line(text);
}

void CRestoreReport::UpdatedValues(const std::vector<TValueChange>& changes)
{
    // Nothing is counted here, since Updated counts the object itself.
    if (!m_printPlan) return;
    std::string lines;
    // The plan's lines begin with their line break.
    for (const TValueChange& change : changes) lines += "\n" + EscapeControls(ValueLine(change));
    ConsoleWriteA(lines);
}

void CRestoreReport::Unchanged(const std::u16string&, const std::u16string&) { ++m_unchanged; }

void CRestoreReport::Skipped(const std::u16string& type, const std::u16string& id)
{
    // No counter is raised: a skipped object shows in the plan's lines but in neither summary.
    Line(u"skip " + type + u" " + id + u" (not created: -cb)");
}

void CRestoreReport::Deleted(const std::u16string& type, const std::u16string& id, const std::u16string& dn,
                             size_t below)
{
    // One per call, whatever below says: a deletion with 5 objects below it raises the count by 1,
    // and the 5 appear only in the text.
    ++m_deleted;
    std::u16string text = u"delete " + type + u" " + id + u" " + dn;
    if (below > 0) text += u" (and " + Count(below) + u" objects below it)";
    Line(text);
}

std::u16string CRestoreReport::PlanSummary() const
{
    return Count(m_created) + u" to create, " + Count(m_updated) + u" to update, " + Count(m_unchanged) +
           u" unchanged, " + Count(m_deleted) + u" to delete";
}

std::u16string CRestoreReport::RestoreSummary() const
{
    return u"restored: " + Count(m_created) + u" created, " + Count(m_updated) + u" updated, " + Count(m_unchanged) +
           u" unchanged, " + Count(m_deleted) + u" deleted";
}

// Counts() loads the atomics one after another, so while a restore is still running the figures
// may be from slightly different moments.
std::u16string CRestoreReport::StoppedLine() const { return StoppedLine(Counts()); }

std::u16string CRestoreReport::StoppedLine(const TRestoreCounts& counts)
{
    return u"stopped after " + Count(counts.created) + u" created, " + Count(counts.updated) + u" updated, " +
           Count(counts.deleted) + u" deleted; run the restore again once the cause is fixed";
}

} // namespace bcp
