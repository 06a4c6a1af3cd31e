#include "cfb/internal/MiniFat.h"

#include "cfb/internal/Damage.h"

#include <algorithm>

namespace cfb::internal {

HRESULT MiniFat::Load(File& file, Fat& fat, const Header& header, std::uint32_t rootStart, std::uint64_t rootSize,
                      std::vector<bool>& structural, HRESULT* failure, std::size_t budget)
{
    *this = MiniFat();
    // The sectors of chain belong to no other structure.
    auto claim = [&](const std::vector<std::uint32_t>& chain, const char* what) {
        for (std::uint32_t s : chain) {
            if (s >= structural.size() || structural[s])
                return Damaged(STG_E_DOCFILECORRUPT, what + (": sector " + Num(s)) + " belongs to another structure");
            structural[s] = true;
        }
        return S_OK;
    };
    if (header.firstMiniFatSector != ENDOFCHAIN) {
        HRESULT h = Within(fat.Walk(header.firstMiniFatSector, UINT32_MAX, m_tableChain), "mini FAT");
        if (Failed(h)) return h;
        h = claim(m_tableChain, "mini FAT");
        if (Failed(h)) return h;
    }
    if (rootSize > 0 && rootStart != ENDOFCHAIN) {
        std::uint64_t need = (rootSize + fat.SectorSize() - 1) >> fat.SectorShift();
        if (need > fat.NumSectors())
            return Damaged(STG_E_DOCFILECORRUPT, "mini stream: " + Num(rootSize) + " bytes, more than the file holds");
        HRESULT h = Within(fat.Walk(rootStart, std::uint32_t(need), m_streamChain), "mini stream");
        if (Failed(h)) return h;
        h = claim(m_streamChain, "mini stream");
        if (Failed(h)) return h;
    } else {
        rootSize = 0;
    }
    // Mini sectors past the mini stream's end are capacity.
    const std::uint64_t miniSectors = (rootSize + kMiniSectorSize - 1) / kMiniSectorSize;
    m_table.Reset(fat.SectorSize() / 4, &file, &m_tableChain, fat.SectorShift(), budget, failure);
    return m_table.Load(std::uint32_t(std::min<std::uint64_t>(miniSectors, UINT32_MAX)), {}, nullptr);
}

HRESULT MiniFat::NewSector(Fat& fat, std::uint32_t& sector)
{
    // The table and the mini stream may need one more regular sector each.
    const std::uint32_t s = m_table.Used();
    bool tableGrew = false;
    // With 128 entries per table sector, mini sector 128 is the first to need a second one.
    if (s >= m_table.Capacity()) {
        HRESULT h = fat.Extend(m_tableChain, 1);
        if (Failed(h)) return h;
        m_table.Grow();
        tableGrew = true;
    }
    // Mini sector 8 ends at byte 576, past a single 512-byte sector, so the stream grows first.
    std::uint64_t needBytes = (std::uint64_t(s) + 1) * kMiniSectorSize;
    if (needBytes > std::uint64_t(m_streamChain.size()) << fat.SectorShift()) {
        HRESULT h = fat.Extend(m_streamChain, 1);
        if (Failed(h)) {
            if (tableGrew) {
                fat.Truncate(m_tableChain, std::uint32_t(m_tableChain.size() - 1));
                m_table.Shrink();
            }
            return h;
        }
    }
    // Raised only after both extensions succeeded, so a failure leaves the range in use as it was.
    m_table.SetUsed(s + 1);
    sector = s;
    return S_OK;
}

HRESULT MiniFat::Extend(Fat& fat, std::vector<std::uint32_t>& chain, std::uint32_t count)
{
    return m_table.Extend(chain, count, [&](std::uint32_t& s) { return NewSector(fat, s); });
}

void MiniFat::FillHeader(Header& header) const
{
    header.firstMiniFatSector = m_tableChain.empty() ? ENDOFCHAIN : m_tableChain[0];
    header.numMiniFatSectors = std::uint32_t(m_tableChain.size());
}

} // namespace cfb::internal
