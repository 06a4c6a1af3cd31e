#include "cfb/internal/SectorTable.h"

#include "cfb/internal/ByteReader.h"
#include "cfb/internal/Damage.h"

#include <algorithm>

namespace cfb::internal {

void SectorTable::Reset(std::uint32_t perSector)
{
    *this = SectorTable();
    m_perSector = perSector;
}

void SectorTable::Load(const std::uint8_t* bytes, std::size_t size, std::uint32_t used)
{
    ByteReader r(bytes, size);
    m_next.resize(size / 4);
    for (std::size_t i = 0; i < m_next.size(); ++i) m_next[i] = r.U32(4 * i);
    m_used = std::uint32_t(std::min<std::size_t>(used, m_next.size()));
    std::fill(m_next.begin() + m_used, m_next.end(), FREESECT);
    m_free.clear();
    for (std::uint32_t s = 0; s < m_used; ++s)
        if (m_next[s] == FREESECT) m_free.insert(m_free.end(), s);
    m_dirty.Clear();
    m_stamp.assign(m_used, 0);
    m_walk = 0;
}

void SectorTable::Set(std::uint32_t sector, std::uint32_t value)
{
    if (m_next[sector] == value) return;
    m_next[sector] = value;
    m_dirty.Mark(sector / m_perSector);
}

void SectorTable::Reserve(std::uint32_t sector, std::uint32_t value)
{
    m_next[sector] = value;
    m_free.erase(sector);
}

HRESULT SectorTable::Walk(std::uint32_t start, std::uint32_t count, std::vector<std::uint32_t>& out) const
{
    out.clear();
    const bool toEnd = count == UINT32_MAX;
    if (!toEnd && count > m_used)
        return Damaged(STG_E_DOCFILECORRUPT, Num(count) + " sectors, more than the " + Num(m_used) + " in use");
    if (m_stamp.size() < m_used) m_stamp.resize(m_used, 0);
    if (++m_walk == 0) {
        std::fill(m_stamp.begin(), m_stamp.end(), 0);
        m_walk = 1;
    }
    std::uint32_t s = start;
    // Where in the chain: the link that leads to the sector at hand.
    auto at = [&](std::size_t link) { return "chain from " + Num(start) + ", link " + Num(link) + ": "; };
    while (toEnd ? s != ENDOFCHAIN : out.size() < count) {
        if (s == ENDOFCHAIN) return Damaged(STG_E_DOCFILECORRUPT, at(out.size()) + "the chain ends early");
        if (s >= m_used) return Damaged(STG_E_DOCFILECORRUPT, at(out.size()) + "sector " + Num(s) + " out of range");
        if (m_stamp[s] == m_walk) return Damaged(STG_E_DOCFILECORRUPT, at(out.size()) + "sector " + Num(s) + " again: a loop");
        m_stamp[s] = m_walk;
        out.push_back(s);
        const std::uint32_t next = m_next[s];
        // A chain goes on or ends; it never runs into free or table sectors.
        if (next == FREESECT || next == FATSECT || next == DIFSECT)
            return Damaged(STG_E_DOCFILECORRUPT, at(out.size() - 1) + "sector " + Num(s) + " links to a " +
                                                     (next == FREESECT ? "free" : next == FATSECT ? "FAT" : "DIFAT") +
                                                     " sector");
        s = next;
    }
    return S_OK;
}

bool SectorTable::TakeFree(std::uint32_t& sector)
{
    if (m_free.empty()) return false;
    sector = *m_free.begin();
    m_free.erase(m_free.begin());
    return true;
}

void SectorTable::Truncate(std::vector<std::uint32_t>& chain, std::size_t count)
{
    if (chain.size() <= count) return;
    for (std::size_t k = count; k < chain.size(); ++k) {
        Set(chain[k], FREESECT);
        m_free.insert(chain[k]);
    }
    chain.resize(count);
    if (count) Set(chain.back(), ENDOFCHAIN);
}

HRESULT SectorTable::WriteChanges(File& file, const std::vector<std::uint32_t>& tableSectors, std::uint32_t shift)
{
    const std::size_t size = std::size_t(1) << shift;
    std::vector<std::uint8_t> buf(size);
    for (std::uint32_t k : m_dirty.Sorted()) {
        if (k >= tableSectors.size()) continue; // a sector given back after a failed allocation
        for (std::uint32_t j = 0; j < m_perSector; ++j) put32(&buf[4 * j], m_next[std::size_t(k) * m_perSector + j]);
        HRESULT h = file.WriteAt((std::uint64_t(tableSectors[k]) + 1) << shift, buf.data(), size);
        if (Failed(h)) return h;
    }
    m_dirty.Clear();
    return S_OK;
}

} // namespace cfb::internal
