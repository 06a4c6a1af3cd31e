#pragma once
// The mini FAT (next-sector table of the 64-byte mini sectors), its own
// chain of regular sectors, and the mini stream: the root entry's chain of
// regular sectors that holds every mini sector.

#include "cfb/Errors.h"
#include "cfb/internal/Dirty.h"
#include "cfb/internal/Fat.h"

#include <cstdint>
#include <set>
#include <vector>

namespace cfb::internal {

class MiniFat {
public:
    void Init() { *this = MiniFat(); }
    // Reads the mini FAT chain and table and the mini stream's chain
    // (rootStart, rootSize from the root entry).
    HRESULT Load(File& file, Fat& fat, const Header& header, std::uint32_t rootStart, std::uint64_t rootSize,
                 std::vector<std::uint8_t>& structural);

    std::uint32_t NumSectors() const { return m_numSectors; }
    // The mini stream: its regular sectors and its size in bytes.
    const std::vector<std::uint32_t>& StreamChain() const { return m_streamChain; }
    std::uint64_t StreamSize() const { return std::uint64_t(m_numSectors) * kMiniSectorSize; }

    HRESULT Walk(std::uint32_t start, std::uint32_t count, std::vector<std::uint32_t>& out) const;
    HRESULT Extend(Fat& fat, std::vector<std::uint32_t>& chain, std::uint32_t count);
    void Truncate(std::vector<std::uint32_t>& chain, std::uint32_t count);

    HRESULT WriteChanges(File& file, const Fat& fat);
    void FillHeader(Header& header) const;

private:
    HRESULT Allocate(Fat& fat, std::uint32_t& sector);
    void Set(std::uint32_t sector, std::uint32_t value);
    std::uint32_t EntriesPerSector(const Fat& fat) const { return fat.SectorSize() / 4; }

    std::uint32_t m_numSectors = 0; // mini sectors in use range
    std::vector<std::uint32_t> m_table;
    std::vector<std::uint32_t> m_tableChain;  // regular sectors of the table
    std::vector<std::uint32_t> m_streamChain; // regular sectors of the mini stream
    std::set<std::uint32_t> m_free;
    DirtySet m_dirty; // indexes into m_tableChain
    std::uint32_t m_perSector = 128;
    mutable std::vector<std::uint32_t> m_stamp;
    mutable std::uint32_t m_walk = 0;
};

} // namespace cfb::internal
