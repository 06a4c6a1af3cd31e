#pragma once
// A next-sector table, as the FAT and the mini FAT both are: chains of
// sectors linked through it, walked with loop detection, extended and cut
// back; the free sectors. The table's own sectors are paged through a
// bounded cache: only the changed ones stay in memory until written.

#include "cfb/Errors.h"
#include "cfb/internal/FileIO.h"
#include "cfb/internal/FreeSet.h"
#include "cfb/internal/Format.h"
#include "cfb/internal/PageCache.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace cfb::internal {

class SectorTable {
public:
    // An empty table whose sectors hold perSector entries each. Its pages
    // are the regular sectors *sectors (in table order) of file, which has
    // sectors of 1 << shift bytes; read failures are recorded in *failure.
    // It keeps up to budget bytes of clean pages.
    void Reset(std::uint32_t perSector, File* file, const std::vector<std::uint32_t>* sectors, std::uint32_t shift,
               std::size_t budget, HRESULT* failure);
    // The table as it stands in the file, in all of *sectors: used sectors
    // are in use range, entries past them are capacity (taken as free).
    // reserved: sectors whose entries take the given value whatever the
    // file says (the FAT's own sectors). Reads every table sector once, to
    // find the free sectors; *pastEnd tells whether a used entry links to
    // a sector past the used ones.
    HRESULT Load(std::uint32_t used, std::vector<std::pair<std::uint32_t, std::uint32_t>> reserved, bool* pastEnd);

    std::uint32_t Used() const { return m_used; }
    void SetUsed(std::uint32_t used) { m_used = used; }
    std::size_t Capacity() const { return std::size_t(m_pages) * m_perSector; }
    // One table sector more of free entries, or one less.
    void Grow();
    void Shrink();

    std::uint32_t Get(std::uint32_t sector)
    {
        const std::uint8_t* p = m_cache.Read(sector / m_perSector) + 4 * (sector % m_perSector);
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    }
    // Sets an entry, marking its table sector changed.
    void Set(std::uint32_t sector, std::uint32_t value);
    void MarkDirty(std::uint32_t tableSector) { m_cache.Write(tableSector); }

    // The sectors of the chain starting at start: exactly count of them, or
    // with count == UINT32_MAX all up to ENDOFCHAIN. STG_E_DOCFILECORRUPT on
    // a loop, a sector out of range or a chain that ends early.
    HRESULT Walk(std::uint32_t start, std::uint32_t count, std::vector<std::uint32_t>& out);
    // Appends count sectors to chain: free ones first, then what newSector
    // gives (HRESULT newSector(std::uint32_t&)). On failure the chain and
    // the table are as they were.
    template <class NewSector>
    HRESULT Extend(std::vector<std::uint32_t>& chain, std::uint32_t count, NewSector&& newSector);
    // Frees the sectors of chain past the first count.
    void Truncate(std::vector<std::uint32_t>& chain, std::size_t count);

    // Writes the changed table sectors.
    HRESULT WriteChanges();

private:
    // Entries as this table takes them: capacity free, reserved sectors
    // their value. Pages written since the file was opened are so already.
    void Normalize(std::uint32_t page, std::uint8_t* bytes) const;
    HRESULT LoadPage(std::uint32_t page, std::uint8_t* out);

    std::uint32_t m_perSector = 128;
    std::uint32_t m_shift = 9;
    File* m_file = nullptr;
    const std::vector<std::uint32_t>* m_sectors = nullptr;
    std::uint32_t m_pages = 0;
    std::uint32_t m_used = 0;       // sectors in use range
    std::uint32_t m_loadedUsed = 0; // ... when the file was opened
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_reserved; // sorted
    PageCache m_cache;
    FreeSet m_free; // free sectors
    bool m_keepFree = true; // false for a file opened read-only: m_free is empty
};

template <class NewSector>
HRESULT SectorTable::Extend(std::vector<std::uint32_t>& chain, std::uint32_t count, NewSector&& newSector)
{
    const std::size_t oldSize = chain.size();
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t s = 0;
        HRESULT h = m_free.Take(s) ? S_OK : newSector(s);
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
