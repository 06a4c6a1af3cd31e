#pragma once
// The units of a backup file as the test before a restore read them: where
// each one is, its key and a digest of the values it holds. With them the
// restore plans without reading the file again, and reads again only the
// units the server does not already hold.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/Backup.h"
#include "model/Schema.h"
#include "storage/AttributeDigest.h"
#include "storage/TextStore.h"

namespace bcp {

// The text of a unit's key as a restore matches it with a server object;
// none when the unit holds no value of its type's key.
std::optional<std::u16string> UnitKeyText(const TAttributes& attributes, const CUnit& unit);

class CFileUnits {
public:
    // One unit of the file, in the order the file lists them.
    struct TUnit {
        uint32_t type = 0;       // index of Types()
        bool keyed = false;      // the unit holds a key
        CTextStore::TRef stream; // the stream's name
        CTextStore::TRef key;
        uint64_t held = 0;      // bit i: the unit holds the i-th schema attribute of its type
        TAttributeDigest digest{}; // CUnitDigest of the held attributes' values
    };

    // A unit the test read from stream; schema: the file's unit types.
    // Units come type by type, as the file holds them.
    void Add(const TSchema& schema, const std::u16string& type, const std::u16string& stream, const CUnit& unit);

    // The schema the units were read with; empty before the first unit.
    const TSchema& Schema() const { return m_schema; }
    // False when a type has more attributes than a unit's bits can tell:
    // the units are then of no use to a restore.
    bool Usable() const { return m_usable; }
    const std::vector<std::u16string>& Types() const { return m_types; }
    const CChunkedArray<TUnit, 4096>& Units() const { return m_units; }
    std::u16string Stream(const TUnit& unit) const { return m_text.Get(unit.stream); }
    std::optional<std::u16string> Key(const TUnit& unit) const
    {
        if (!unit.keyed) return std::nullopt;
        return m_text.Get(unit.key);
    }

private:

    TSchema m_schema;
    bool m_usable = true;
    std::vector<std::u16string> m_types;
    CChunkedArray<TUnit, 4096> m_units;
    CTextStore m_text; // every stream name and key
};

} // namespace bcp
