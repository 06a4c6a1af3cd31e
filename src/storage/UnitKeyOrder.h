#pragma once
// The keys of a backup file's units, each with where its stream lies, put
// in key order one group (unit type) at a time. Each group is a spilling
// sort: up to a budget its records are held in memory, beyond it they go in
// sorted runs to a temporary file and are merged when read, so memory stays
// the same however many units a file has.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/SpillSort.h"

namespace bcp {

struct TKeyedUnit {
    std::uint32_t ordinal = 0;  // the stream's place in the walk of its storage
    std::uint32_t entry = 0;    // the stream's directory entry
    std::u16string key;
};

class CUnitKeyOrder {
public:
    // Bytes of records a group holds in memory before they go to the
    // temporary file.
    static constexpr std::size_t kDefaultBudget = CSpillSort::kDefaultBudget;

    explicit CUnitKeyOrder(std::size_t budget = kDefaultBudget);

    // Forgets every group.
    void Clear() { m_groups.clear(); }
    // Starts a group; the records added from now on belong to it.
    std::size_t NewGroup();
    // Records are added in the order of the walk: the ordinals of a group
    // rise.
    void Add(std::uint32_t ordinal, std::uint32_t entry, std::u16string_view key);
    std::size_t Count(std::size_t group) const;
    // Whether records went to the temporary file.
    bool Spilled() const;

    // The records of one group in order of key (code unit by code unit, as
    // std::u16string compares), then of the walk. Valid while nothing is
    // added; a group can be read any number of times. A temporary file that
    // cannot be read back throws.
    class CReader {
    public:
        CReader() = default;
        bool Next(TKeyedUnit& out);

    private:
        friend class CUnitKeyOrder;
        CSpillSort::CReader m_records;
        CSpillSort::TRecord m_record;
    };
    CReader Read(std::size_t group);

private:
    std::size_t m_budget;
    std::vector<CSpillSort> m_groups;  // payload: ordinal, entry
};

} // namespace bcp
