#pragma once
// A next-sector table, as the FAT and the mini FAT both are: chains of
// sectors linked through it, walked with loop detection, extended and cut
// back; the free sectors; the table sectors changed since the last commit.

#include "cfb/Errors.h"
#include "cfb/internal/Dirty.h"
#include "cfb/internal/FileIO.h"
#include "cfb/internal/Format.h"

#include <cstdint>
#include <set>
#include <vector>

namespace cfb::internal {

class SectorTable {
public:
    // An empty table whose sectors hold perSector entries each.
    void Reset(std::uint32_t perSector);
    // The table from its on-disk bytes (a whole number of table sectors);
    // used sectors are in use range, entries past them are capacity.
    void Load(const std::uint8_t* bytes, std::size_t size, std::uint32_t used);

    std::uint32_t Used() const { return m_used; }
    void SetUsed(std::uint32_t used) { m_used = used; }
    std::size_t Capacity() const { return m_next.size(); }
    // One table sector more of free entries, or one less.
    void Grow() { m_next.resize(m_next.size() + m_perSector, FREESECT); }
    void Shrink() { m_next.resize(m_next.size() - m_perSector); }

    // Sets an entry, marking its table sector changed.
    void Set(std::uint32_t sector, std::uint32_t value);
    // Sets an entry as it stands on disk already and takes it off the free list.
    void Reserve(std::uint32_t sector, std::uint32_t value);
    void MarkDirty(std::uint32_t tableSector) { m_dirty.Mark(tableSector); }
    void ClearDirty() { m_dirty.Clear(); }

    // The sectors of the chain starting at start: exactly count of them, or
    // with count == UINT32_MAX all up to ENDOFCHAIN. STG_E_DOCFILECORRUPT on
    // a loop, a sector out of range or a chain that ends early.
    HRESULT Walk(std::uint32_t start, std::uint32_t count, std::vector<std::uint32_t>& out) const;
    // Appends count sectors to chain: free ones first, then what newSector
    // gives (HRESULT newSector(std::uint32_t&)). On failure the chain and
    // the table are as they were.
    template <class NewSector>
    HRESULT Extend(std::vector<std::uint32_t>& chain, std::uint32_t count, NewSector&& newSector);
    // Frees the sectors of chain past the first count.
    void Truncate(std::vector<std::uint32_t>& chain, std::size_t count);

    // Writes the changed table sectors; tableSectors are the regular sectors
    // that hold the table, in order.
    HRESULT WriteChanges(File& file, const std::vector<std::uint32_t>& tableSectors, std::uint32_t shift);

private:
    bool TakeFree(std::uint32_t& sector);

    std::uint32_t m_perSector = 128;
    std::uint32_t m_used = 0; // sectors in use range
    std::vector<std::uint32_t> m_next;
    std::set<std::uint32_t> m_free;
    DirtySet m_dirty; // table sector indexes
    // Loop detection: a sector is seen twice in one walk when its stamp is the walk's.
    mutable std::vector<std::uint32_t> m_stamp;
    mutable std::uint32_t m_walk = 0;
};

template <class NewSector>
HRESULT SectorTable::Extend(std::vector<std::uint32_t>& chain, std::uint32_t count, NewSector&& newSector)
{
    const std::size_t oldSize = chain.size();
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t s = 0;
        HRESULT h = TakeFree(s) ? S_OK : newSector(s);
        if (Failed(h)) {
            Truncate(chain, oldSize);
            return h;
        }
        if (!chain.empty()) Set(chain.back(), s);
        Set(s, ENDOFCHAIN);
        chain.push_back(s);
    }
    return S_OK;
}

} // namespace cfb::internal
