#pragma once
// Units, unit enumerators, the reader and writer interfaces and Transfer.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/Schema.h"
#include "support/AttrValue.h"
#include "support/SmartPtr.h"
#include "support/Value.h"

namespace bcp {

using LdapHelper::attr_value;

template <class T>
class IEnumerator : public virtual SmartPtrObj {
public:
    virtual void Reset() = 0;
    virtual bool MoveNext() = 0;
    virtual T GetCurrent() = 0;
};

// One directory object on its way between server and file.
class CUnit : public virtual SmartPtrObj {
public:
    CUnit() = default;
    explicit CUnit(std::u16string name) : m_name(std::move(name)) {}

    std::u16string m_name;
    std::map<std::u16string, attr_value> m_attributes;
    // What the writer of a transfer made of the unit ahead of its Save (see
    // TUnitPreparer); empty when it made nothing. The writer's Save takes
    // it (hence mutable: Save sees the unit as const).
    mutable std::u16string m_prepared;
};

// A writer's own work on a unit, done ahead of its Save and on any thread
// (several at once): it fills the unit's m_prepared, after which Save needs
// nothing else of the unit than its name, so the reader may drop its
// values. False when it prepared nothing; Save then works from the values.
using TUnitPreparer = std::function<bool(CUnit& unit)>;

// Pulls the next unit of a lazy enumeration into unit; false when there is none.
using UnitSource = std::function<bool(CUnit& unit)>;

// The units of one type, in the order the storage produced them. Yields
// nothing until Reset has been called. Made from a list it can be repeated;
// made from a source it makes each unit on demand and holds only the current
// one, so it is one pass: a Reset after the first MoveNext throws, and copies
// share that pass.
class CUnitEnumerator : public virtual IEnumerator<CUnit> {
public:
    explicit CUnitEnumerator(std::vector<CUnit> units = {});
    explicit CUnitEnumerator(UnitSource source);
    CUnitEnumerator(const CUnitEnumerator& other);
    CUnitEnumerator& operator=(const CUnitEnumerator& other);

    void Reset() override;
    bool MoveNext() override;
    CUnit GetCurrent() override;
    // The current unit without a copy; valid until the next MoveNext.
    const CUnit& Current() const;

private:
    struct TPass;

    std::vector<CUnit> m_units;
    size_t m_current;  // m_units.size() means no current unit
    bool m_beforeFirst = false;
    std::shared_ptr<TPass> m_pass;  // set for an enumeration from a source
};

struct TDomainInfo {
    std::u16string id;
    std::u16string name;
    std::u16string cn;
    std::u16string dn;
    bool operator==(const TDomainInfo&) const = default;
};

class IReader : public virtual IEnumerator<CUnitEnumerator> {
public:
    virtual TSchemaVersion GetSchemaVersion() = 0;
    virtual torva::_time_t GetBackupDate() = 0;
    virtual TDomainInfo GetDomainInfo() = 0;
    // A reader that makes units on threads of its own may run the writer's
    // preparer there; by default it runs nowhere.
    virtual void SetUnitPreparer(TUnitPreparer /*prepare*/) {}
};

class IWriter : public virtual SmartPtrObj {
public:
    virtual void Save(const CUnit& unit, bool isCreateNew) = 0;
    virtual void Save(const CUnit& unit) = 0;
    virtual void SetSchemaVersion(const TSchemaVersion& version, bool isIgnoreDifference) = 0;
    virtual void SetBackupDate(const torva::_time_t& date) = 0;
    virtual void SetDomainInfo(const TDomainInfo& info) = 0;
    virtual void Flush(bool isDeleteExisting) = 0;
    // The work on a unit that may be done ahead of Save; none by default.
    // Made once the schema version is set.
    virtual TUnitPreparer GetUnitPreparer() { return nullptr; }
};

// Told of every unit a transfer has saved, for a progress display.
class ITransferProgress {
public:
    virtual ~ITransferProgress() = default;
    // done counts the units of this type saved so far.
    virtual void UnitSaved(const std::u16string& type, size_t done) = 0;
    // The units of one type have all been saved (told for a type without
    // units too).
    virtual void TypeFinished() {}
    virtual void Finished() = 0;
};

// Copies the header records, then every unit of every type, from reader to
// writer, then flushes the writer.
void Transfer(SmartPtr<IReader> reader, SmartPtr<IWriter> writer, bool isCreateNew, bool isDeleteExisting,
              bool isIgnoreDifference, ITransferProgress* progress = nullptr);

} // namespace bcp
