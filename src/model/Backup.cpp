#include "model/Backup.h"

#include "support/Guard.h"

namespace bcp {

CUnitEnumerator::CUnitEnumerator(std::vector<CUnit> units) : m_units(std::move(units)), m_current(m_units.size()) {}

CUnitEnumerator::CUnitEnumerator(const CUnitEnumerator& other)
    : SmartPtrObj(), IEnumerator<CUnit>(), m_units(other.m_units), m_beforeFirst(other.m_beforeFirst)
{
    m_current = other.m_current;
}

CUnitEnumerator& CUnitEnumerator::operator=(const CUnitEnumerator& other)
{
    m_units = other.m_units;
    m_current = other.m_current;
    m_beforeFirst = other.m_beforeFirst;
    return *this;
}

void CUnitEnumerator::Reset() { m_beforeFirst = true; }

bool CUnitEnumerator::MoveNext()
{
    if (m_beforeFirst) {
        m_beforeFirst = false;
        m_current = 0;
    } else if (m_current < m_units.size()) {
        ++m_current;
    }
    return m_current < m_units.size();
}

CUnit CUnitEnumerator::GetCurrent()
{
    if (m_current >= m_units.size())
        torva::Guard::ThrowIndexOutOfRangeException(u"Current unit", u"",
                                                    GUARD_SOURCE("Backup", "bcp::CUnitEnumerator::GetCurrent"));
    return m_units[m_current];
}

void Transfer(SmartPtr<IReader> reader, SmartPtr<IWriter> writer, bool isCreateNew, bool isDeleteExisting,
              bool isIgnoreDifference, ITransferProgress* progress)
{
    writer->SetBackupDate(reader->GetBackupDate());
    writer->SetDomainInfo(reader->GetDomainInfo());
    writer->SetSchemaVersion(reader->GetSchemaVersion(), isIgnoreDifference);

    reader->Reset();
    while (reader->MoveNext()) {
        CUnitEnumerator units = reader->GetCurrent();
        units.Reset();
        size_t done = 0;
        while (units.MoveNext()) {
            const CUnit unit = units.GetCurrent();
            writer->Save(unit, isCreateNew);
            if (progress) progress->UnitSaved(unit.m_name, ++done);
        }
    }
    writer->Flush(isDeleteExisting);
    if (progress) progress->Finished();
}

} // namespace bcp
