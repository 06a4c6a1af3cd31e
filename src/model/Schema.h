#pragma once
// The schema repository: per directory schema version, the unit types
// (object classes), their containers, attributes, attribute types and keys.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/SmartPtr.h"

namespace bcp {

// Type of an attribute's values.
enum class EType : int32_t {
    SID = 1,
    GUID = 2,
    String = 3,
    MultiString = 4,
    Blob = 5,
    Int = 6,
    Bool = 7,
};

struct TSchemaVersion {
    uint32_t Major = 0;
    uint32_t Minor = 0;
    bool operator==(const TSchemaVersion&) const = default;
    auto operator<=>(const TSchemaVersion&) const = default;
};

struct TAttributeInfo {
    EType type = EType::String;
    bool pk = false;
};

// Keys are ordered by UTF-16 code units, case-sensitive, a prefix first:
// exactly std::u16string's operator<.
using TAttributes = std::map<std::u16string, TAttributeInfo>;

struct TUnitInfo {
    std::u16string prefix;  // "CN=" or "OU="
    std::u16string dn;      // container RDNs below the security domain, each followed by ","
    TAttributes attributes;
};

using TSchema = std::map<std::u16string, TUnitInfo>;

class ISchemaRepository : public virtual SmartPtrObj {
public:
    // An independent copy of the table of that version; empty when the
    // repository has none.
    virtual TSchema GetSchema(TSchemaVersion version) = 0;
    // The versions it has a table for, lowest first.
    virtual std::vector<TSchemaVersion> Versions() = 0;
};

class CSchemaRepository : public virtual ISchemaRepository {
public:
    CSchemaRepository();
    TSchema GetSchema(TSchemaVersion version) override;
    std::vector<TSchemaVersion> Versions() override;

private:
    std::map<TSchemaVersion, TSchema> m_schemes;
};

// The one process-wide repository, built on first use.
SmartPtr<ISchemaRepository> GetSchemaRepository();

// One step of an enumeration of unit types: to the first type after a
// reset, else to the next one; an enumeration at the end stays there.
// Returns whether current is on a type.
bool MoveToNextType(const TSchema& schema, TSchema::const_iterator& current, bool& beforeFirst);

// The first attribute (in key order) marked as primary key; false when the
// type has none.
bool FindPrimaryKey(const TAttributes& attributes, std::u16string& name, EType& type);

// Whether the attribute holds secret key material, whose values the tool
// never shows on a console (it still backs them up and restores them): the
// hardware module's keys of a computer and the data they are kept in sync
// with. Its public key and plant number are no secret.
bool IsSecretAttribute(const std::u16string& name);

} // namespace bcp
