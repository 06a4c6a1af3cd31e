#pragma once
// The mini FAT (next-sector table of the 64-byte mini sectors), its own
// chain of regular sectors, and the mini stream: the root entry's chain of
// regular sectors that holds every mini sector.

#include "cfb/Errors.h"
#include "cfb/internal/Fat.h"
#include "cfb/internal/SectorTable.h"

#include <cstdint>
#include <vector>

namespace cfb::internal {

class MiniFat {
public:
    // An empty mini FAT of a new file (512-byte sectors).
    void Init(File& file, HRESULT* failure)
    {
        *this = MiniFat();
        m_table.Reset(512 / 4, &file, &m_tableChain, 9, PageCacheBudgets().table, failure);
    }
    // Reads the mini FAT chain and table and the mini stream's chain
    // (rootStart, rootSize from the root entry).
    HRESULT Load(File& file, Fat& fat, const Header& header, std::uint32_t rootStart, std::uint64_t rootSize,
                 std::vector<bool>& structural, HRESULT* failure,
                 std::size_t budget = PageCacheBudgets().opened);

    std::uint32_t NumSectors() const { return m_table.Used(); }
    // The table's entry of mini sector s (s < NumSectors()).
    std::uint32_t Next(std::uint32_t s) { return m_table.Get(s); }
    // The mini stream: its regular sectors and its size in bytes.
    const std::vector<std::uint32_t>& StreamChain() const { return m_streamChain; }
    std::uint64_t StreamSize() const { return std::uint64_t(m_table.Used()) * kMiniSectorSize; }

    HRESULT Walk(std::uint32_t start, std::uint32_t count, std::vector<std::uint32_t>& out)
    {
        return m_table.Walk(start, count, out);
    }
    HRESULT Extend(Fat& fat, std::vector<std::uint32_t>& chain, std::uint32_t count);
    void Truncate(std::vector<std::uint32_t>& chain, std::uint32_t count) { m_table.Truncate(chain, count); }

    HRESULT WriteChanges() { return m_table.WriteChanges(); }
    void FillHeader(Header& header) const;

private:
    // A mini sector at the end of the mini stream.
    HRESULT NewSector(Fat& fat, std::uint32_t& sector);

    SectorTable m_table; // its used sectors: the mini sectors in the mini stream
    std::vector<std::uint32_t> m_tableChain;  // regular sectors of the table
    std::vector<std::uint32_t> m_streamChain; // regular sectors of the mini stream
};

} // namespace cfb::internal
