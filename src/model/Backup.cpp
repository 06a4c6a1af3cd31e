/*
 * Walks the units of one type, from a list or from a lazy source, and copies a whole backup from a
 * reader to a writer. Transfer pulls one type at a time from the reader and drives that type's
 * enumerator with Reset, MoveNext and Current, saving each unit before it asks for the next. For a
 * source, copies of an enumerator share one TPass, so they also share its current unit.
 */
#include "model/Backup.h"

#include "support/Guard.h"

namespace bcp {

// The state of one pass over a source, shared by the copies of its enumerator.
struct CUnitEnumerator::TPass {
    UnitSource source;
    // Kept here and not in the enumerator, so that Reset of one copy throws once another has begun
    // to read.
    bool started = false;
    bool current = false;  // unit holds the current unit
    CUnit unit;
};

// m_units is declared before m_current, so the size is read after the list has moved in; a list of
// three starts at 3, which is no current unit.
CUnitEnumerator::CUnitEnumerator(std::vector<CUnit> units) : m_units(std::move(units)), m_current(m_units.size()) {}

CUnitEnumerator::CUnitEnumerator(UnitSource source) : m_current(0), m_pass(std::make_shared<TPass>())
{
    m_pass->source = std::move(source);
}

CUnitEnumerator::CUnitEnumerator(const CUnitEnumerator& other)
    : SmartPtrObj(), IEnumerator<CUnit>(), m_units(other.m_units), m_beforeFirst(other.m_beforeFirst),
      m_pass(other.m_pass)
{
    m_current = other.m_current;
}

CUnitEnumerator& CUnitEnumerator::operator=(const CUnitEnumerator& other)
{
    m_units = other.m_units;
    m_current = other.m_current;
    m_beforeFirst = other.m_beforeFirst;
    m_pass = other.m_pass;
    return *this;
}

void CUnitEnumerator::Reset()
{
    if (m_pass && m_pass->started)
        torva::Guard::ThrowInvalidOperationException(u"Reset", u"A unit source is read once",
                                                     GUARD_SOURCE("Backup", "bcp::CUnitEnumerator::Reset"));
    m_beforeFirst = true;
}

bool CUnitEnumerator::MoveNext()
{
    if (m_pass) {
        if (m_beforeFirst) {
            m_beforeFirst = false;
            m_pass->started = true;
            m_pass->current = true;
        }
        if (!m_pass->started || !m_pass->current) return false;
        // The unit before is dropped before the next one is made.
        m_pass->unit = CUnit();
        m_pass->current = m_pass->source(m_pass->unit);
        if (!m_pass->current) m_pass->source = nullptr;  // frees what the source holds
        return m_pass->current;
    }
    if (m_beforeFirst) {
        m_beforeFirst = false;
        m_current = 0;
    } else if (m_current < m_units.size()) {
        ++m_current;
    }
    return m_current < m_units.size();
}

const CUnit& CUnitEnumerator::Current() const
{
    if (m_pass ? !m_pass->current : m_current >= m_units.size())
        torva::Guard::ThrowIndexOutOfRangeException(u"Current unit", u"",
                                                    GUARD_SOURCE("Backup", "bcp::CUnitEnumerator::GetCurrent"));
    return m_pass ? m_pass->unit : m_units[m_current];
}

CUnit CUnitEnumerator::GetCurrent() { return Current(); }

void Transfer(SmartPtr<IReader> reader, SmartPtr<IWriter> writer, bool isCreateNew, bool isDeleteExisting,
              bool isIgnoreDifference, ITransferProgress* progress)
{
    writer->SetBackupDate(reader->GetBackupDate());
    writer->SetDomainInfo(reader->GetDomainInfo());
    writer->SetSchemaVersion(reader->GetSchemaVersion(), isIgnoreDifference);

    // The preparer is asked for only after the schema version is set, and handed over before
    // Reset, so that it is in place before the reader is asked for units.
    reader->SetUnitPreparer(writer->GetUnitPreparer());
    reader->Reset();
    while (reader->MoveNext()) {
        CUnitEnumerator units = reader->GetCurrent();
        units.Reset();
        size_t done = 0;
        while (units.MoveNext()) {
            const CUnit& unit = units.Current();
            writer->Save(unit, isCreateNew);
            if (progress) progress->UnitSaved(unit.m_name, ++done);
        }
        if (progress) progress->TypeFinished();
    }
    // Runs once, after the last type. An exception from an earlier step leaves the function before
    // it, so a partial transfer is not flushed from here.
    writer->Flush(isDeleteExisting);
    if (progress) progress->Finished();
}

} // namespace bcp
