#pragma once
// The FAT (next-sector table of every regular sector), the DIFAT that lists
// the FAT's own sectors, and the allocation of regular sectors.

#include "cfb/Errors.h"
#include "cfb/internal/Dirty.h"
#include "cfb/internal/FileIO.h"
#include "cfb/internal/Header.h"
#include "cfb/internal/SectorTable.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace cfb::internal {

class Fat {
public:
    // An empty table for a new file: one FAT sector at sector 0. Read
    // failures of the table's pages are recorded in *failure.
    void Init(File& file, std::uint32_t sectorShift, std::uint64_t maxFileSize, HRESULT* failure);
    // Reads the DIFAT, and the FAT once to find its free sectors (its pages
    // are read again when used). structural marks the sectors of FAT and DIFAT.
    // budget: bytes of clean pages the table keeps.
    HRESULT Load(File& file, const Header& header, std::vector<bool>& structural, HRESULT* failure,
                 std::size_t budget = PageCacheBudgets().opened);

    std::uint32_t SectorShift() const { return m_shift; }
    std::uint32_t SectorSize() const { return 1u << m_shift; }
    std::uint32_t NumSectors() const { return m_table.Used(); }
    // After Load: a chain links to a sector past the end of the file (it was cut short).
    bool ReachesPastTheEnd() const { return m_pastEnd; }
    std::uint64_t Offset(std::uint32_t sector) const { return (std::uint64_t(sector) + 1) << m_shift; }

    // The sectors of the chain starting at start: exactly count of them, or
    // with count == UINT32_MAX all up to ENDOFCHAIN. STG_E_DOCFILECORRUPT on
    // a loop, a sector out of range or a chain that ends early.
    HRESULT Walk(std::uint32_t start, std::uint32_t count, std::vector<std::uint32_t>& out)
    {
        return m_table.Walk(start, count, out);
    }
    // Appends count new sectors to chain (linking them in the table); on
    // failure (STG_E_MEDIUMFULL) the chain and the table are as they were.
    HRESULT Extend(std::vector<std::uint32_t>& chain, std::uint32_t count);
    // Frees the sectors of chain past the first count.
    void Truncate(std::vector<std::uint32_t>& chain, std::uint32_t count) { m_table.Truncate(chain, count); }

    // Whether an allocation was refused for the size limit of the file's
    // version since the last call (rather than for a failed write).
    bool TakeLimitReached() { return std::exchange(m_limitReached, false); }
    void SetLimitReached() { m_limitReached = true; }

    // Writes the changed FAT and DIFAT sectors.
    HRESULT WriteChanges(File& file);
    std::uint32_t EntriesPerSector() const { return SectorSize() / 4; }
    void FillHeader(Header& header) const;

private:
    HRESULT NewSector(std::uint32_t& sector);
    HRESULT AppendSector(std::uint32_t& sector);
    HRESULT AddFatSector();

    std::uint32_t m_shift = 9;
    std::uint64_t m_maxFileSize = 0;
    bool m_pastEnd = false;
    bool m_limitReached = false;
    SectorTable m_table; // its used sectors: the sectors in the file's range
    std::vector<std::uint32_t> m_fatSectors;
    std::vector<std::uint32_t> m_difatSectors;
    DirtySet m_dirtyDifat; // indexes into m_difatSectors
};

// Reads the given sectors into out (sector size each), one read per run of
// adjacent sectors.
HRESULT ReadSectors(File& file, std::uint32_t shift, const std::vector<std::uint32_t>& sectors, std::uint8_t* out);

} // namespace cfb::internal
