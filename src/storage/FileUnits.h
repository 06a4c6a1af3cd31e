#pragma once
// The units of a backup file as the test before a restore read them: where
// each one is, its key and a digest of the values it holds. With them the
// restore plans without reading the file again, and reads again only the
// units the server does not already hold.
// The units are kept as records one after another and read back in their
// order, never looked up: beyond a buffer they go to a temporary file
// (unnamed, or removed at once), so memory stays the same however many
// units a file has. Without a temporary file they stay in memory.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "model/Backup.h"
#include "model/Schema.h"
#include "storage/AttributeDigest.h"

namespace bcp {

// The text of a unit's key as a restore matches it with a server object;
// none when the unit holds no value of its type's key.
std::optional<std::u16string> UnitKeyText(const TAttributes& attributes, const CUnit& unit);

class CFileUnits {
public:
    // One unit of the file, in the order the file lists them.
    struct TUnit {
        uint32_t index = 0;        // the unit's place among the units, from 0
        uint32_t type = 0;         // index of Types()
        bool keyed = false;        // the unit holds a key
        std::u16string stream;     // the stream's name
        std::u16string key;
        uint64_t held = 0;         // bit i: the unit holds the i-th schema attribute of its type
        TAttributeDigest digest{}; // CUnitDigest of the held attributes' values
    };

    // Bytes of records held in memory before they go to the temporary file.
    static constexpr size_t kDefaultBuffer = size_t(64) << 10;

    explicit CFileUnits(size_t buffer = kDefaultBuffer);
    ~CFileUnits();
    CFileUnits(const CFileUnits&) = delete;
    CFileUnits& operator=(const CFileUnits&) = delete;

    // A unit the test read from stream; schema: the file's unit types.
    // Units come type by type, as the file holds them.
    void Add(const TSchema& schema, const std::u16string& type, const std::u16string& stream, const CUnit& unit);

    // The schema the units were read with; empty before the first unit.
    const TSchema& Schema() const { return m_schema; }
    // False when a type has more attributes than a unit's bits can tell:
    // the units are then of no use to a restore.
    bool Usable() const { return m_usable; }
    const std::vector<std::u16string>& Types() const { return m_types; }
    // Whether records went to the temporary file.
    bool Spilled() const { return m_fileBytes > 0; }

    // The units in the order they were added, read one after another. An
    // iterator holds the unit it stands on; a temporary file that cannot be
    // read back throws. Valid while no unit is added.
    class const_iterator {
    public:
        const TUnit& operator*() const { return m_unit; }
        const TUnit* operator->() const { return &m_unit; }
        const_iterator& operator++();
        bool operator==(const const_iterator& other) const { return m_index == other.m_index; }
        bool operator!=(const const_iterator& other) const { return m_index != other.m_index; }

    private:
        friend class CFileUnits;
        const_iterator(const CFileUnits* units, size_t index);
        // Decodes the record at m_at into m_unit.
        void Load();
        // Makes the next bytes bytes at m_at readable at m_buffer[m_in].
        const uint8_t* Bytes(size_t bytes);

        const CFileUnits* m_units;
        size_t m_index;
        uint64_t m_at = 0;          // the record's offset among all records
        std::vector<uint8_t> m_buffer; // bytes of the file from m_bufferAt
        uint64_t m_bufferAt = 0;
        TUnit m_unit;
    };
    class CRange {
    public:
        size_t size() const { return m_units->m_count; }
        bool empty() const { return m_units->m_count == 0; }
        const_iterator begin() const { return {m_units, 0}; }
        const_iterator end() const { return {m_units, m_units->m_count}; }
        TUnit front() const { return *begin(); }

    private:
        friend class CFileUnits;
        explicit CRange(const CFileUnits* units) : m_units(units) {}
        const CFileUnits* m_units;
    };
    CRange Units() const { return CRange(this); }
    const std::u16string& Stream(const TUnit& unit) const { return unit.stream; }
    std::optional<std::u16string> Key(const TUnit& unit) const
    {
        if (!unit.keyed) return std::nullopt;
        return unit.key;
    }

private:
    // Writes the records held in memory to the temporary file.
    void Spill();

    TSchema m_schema;
    bool m_usable = true;
    std::vector<std::u16string> m_types;
    size_t m_count = 0;
    size_t m_bufferBytes;
    // Records: type (u32), keyed (u8), held (u64), digest, the stream's and
    // the key's length (u32 each) and code units. The first m_fileBytes
    // bytes of them are in the file, the rest in m_tail.
    std::vector<uint8_t> m_tail;
    std::FILE* m_file = nullptr;
    uint64_t m_fileBytes = 0;
    bool m_noFile = false; // no temporary file could be made or written: the rest stays in memory
};

} // namespace bcp
