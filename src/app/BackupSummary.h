#pragma once
// The count of the objects a backup wrote, for its summary line.

#include <map>
#include <string>

#include "model/Backup.h"
#include "model/Schema.h"

namespace bcp {

// Counts the units saved per type and passes every event on.
class CBackupTally : public ITransferProgress {
public:
    explicit CBackupTally(ITransferProgress& next) : m_next(next) {}

    void UnitSaved(const std::u16string& type, size_t done) override;
    void TypeFinished() override { m_next.TypeFinished(); }
    void Finished() override { m_next.Finished(); }

    // "backed up <N> objects (<type> <n>, ...)", every type of types in
    // their order, those with no object too.
    std::u16string Summary(const TSchema& types) const;
    // The units saved, per type that had any.
    const std::map<std::u16string, size_t>& Counts() const { return m_counts; }

private:
    ITransferProgress& m_next;
    std::map<std::u16string, size_t> m_counts;
};

} // namespace bcp
