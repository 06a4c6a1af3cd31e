#include "app/BackupSummary.h"

#include "support/Text.h"

namespace bcp {

void CBackupTally::UnitSaved(const std::u16string& type, size_t done)
{
    ++m_counts[type];
    m_next.UnitSaved(type, done);
}

std::u16string CBackupTally::Summary(const TSchema& types) const
{
    size_t total = 0;
    std::u16string list;
    for (const auto& [type, info] : types) {
        const auto it = m_counts.find(type);
        const size_t n = it == m_counts.end() ? 0 : it->second;
        total += n;
        list += (list.empty() ? u"" : u", ") + type + u" " + torva::from_utf8(std::to_string(n));
    }
    // Units of a type the table does not name cannot be saved; counted all the same.
    for (const auto& [type, n] : m_counts)
        if (!types.count(type)) total += n;
    return u"backed up " + torva::from_utf8(std::to_string(total)) + u" objects (" + list + u")";
}

} // namespace bcp
