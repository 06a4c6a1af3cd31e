#include "cfb/internal/MiniFat.h"

#include <algorithm>

namespace cfb::internal {

HRESULT MiniFat::Load(File& file, Fat& fat, const Header& header, std::uint32_t rootStart, std::uint64_t rootSize,
                      std::vector<std::uint8_t>& structural)
{
    *this = MiniFat();
    m_perSector = EntriesPerSector(fat);
    auto claim = [&](const std::vector<std::uint32_t>& chain) {
        for (std::uint32_t s : chain) {
            if (s >= structural.size() || structural[s]) return false;
            structural[s] = 1;
        }
        return true;
    };
    if (header.firstMiniFatSector != ENDOFCHAIN) {
        HRESULT h = fat.Walk(header.firstMiniFatSector, UINT32_MAX, m_tableChain);
        if (Failed(h)) return h;
        if (!claim(m_tableChain)) return STG_E_DOCFILECORRUPT;
        std::vector<std::uint8_t> bytes(m_tableChain.size() * fat.SectorSize());
        h = ReadSectors(file, fat.SectorShift(), m_tableChain, bytes.data());
        if (Failed(h)) return h;
        m_table.resize(m_tableChain.size() * m_perSector);
        for (std::size_t i = 0; i < m_table.size(); ++i) m_table[i] = get32(&bytes[4 * i]);
    }
    if (rootSize > 0 && rootStart != ENDOFCHAIN) {
        std::uint64_t need = (rootSize + fat.SectorSize() - 1) >> fat.SectorShift();
        if (need > fat.NumSectors()) return STG_E_DOCFILECORRUPT;
        HRESULT h = fat.Walk(rootStart, std::uint32_t(need), m_streamChain);
        if (Failed(h)) return h;
        if (!claim(m_streamChain)) return STG_E_DOCFILECORRUPT;
    } else {
        rootSize = 0;
    }
    std::uint64_t miniSectors = (rootSize + kMiniSectorSize - 1) / kMiniSectorSize;
    m_numSectors = std::uint32_t(std::min<std::uint64_t>(miniSectors, m_table.size()));
    for (std::size_t i = m_numSectors; i < m_table.size(); ++i) m_table[i] = FREESECT;
    for (std::uint32_t s = 0; s < m_numSectors; ++s)
        if (m_table[s] == FREESECT) m_free.insert(m_free.end(), s);
    return S_OK;
}

HRESULT MiniFat::Walk(std::uint32_t start, std::uint32_t count, std::vector<std::uint32_t>& out) const
{
    out.clear();
    if (count > m_numSectors) return STG_E_DOCFILECORRUPT;
    if (m_stamp.size() < m_numSectors) m_stamp.resize(m_numSectors, 0);
    if (++m_walk == 0) {
        std::fill(m_stamp.begin(), m_stamp.end(), 0);
        m_walk = 1;
    }
    std::uint32_t s = start;
    while (out.size() < count) {
        if (s >= m_numSectors || m_stamp[s] == m_walk) return STG_E_DOCFILECORRUPT;
        m_stamp[s] = m_walk;
        out.push_back(s);
        s = m_table[s];
        if (s == FREESECT) return STG_E_DOCFILECORRUPT;
    }
    return S_OK;
}

void MiniFat::Set(std::uint32_t sector, std::uint32_t value)
{
    if (m_table[sector] == value) return;
    m_table[sector] = value;
    m_dirty.Mark(sector / m_perSector);
}

HRESULT MiniFat::Allocate(Fat& fat, std::uint32_t& sector)
{
    if (!m_free.empty()) {
        sector = *m_free.begin();
        m_free.erase(m_free.begin());
        return S_OK;
    }
    m_perSector = EntriesPerSector(fat);
    // A new mini sector at the end: the table and the mini stream may need
    // one more regular sector each.
    const std::uint32_t s = m_numSectors;
    bool tableGrew = false;
    if (s >= m_table.size()) {
        HRESULT h = fat.Extend(m_tableChain, 1);
        if (Failed(h)) return h;
        m_table.resize(m_table.size() + m_perSector, FREESECT);
        m_dirty.Mark(std::uint32_t(m_tableChain.size() - 1));
        tableGrew = true;
    }
    std::uint64_t needBytes = (std::uint64_t(s) + 1) * kMiniSectorSize;
    if (needBytes > std::uint64_t(m_streamChain.size()) << fat.SectorShift()) {
        HRESULT h = fat.Extend(m_streamChain, 1);
        if (Failed(h)) {
            if (tableGrew) {
                fat.Truncate(m_tableChain, std::uint32_t(m_tableChain.size() - 1));
                m_table.resize(m_table.size() - m_perSector);
            }
            return h;
        }
    }
    m_numSectors = s + 1;
    sector = s;
    return S_OK;
}

HRESULT MiniFat::Extend(Fat& fat, std::vector<std::uint32_t>& chain, std::uint32_t count)
{
    const std::size_t oldSize = chain.size();
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t s;
        HRESULT h = Allocate(fat, s);
        if (Failed(h)) {
            for (std::size_t k = oldSize; k < chain.size(); ++k) {
                Set(chain[k], FREESECT);
                m_free.insert(chain[k]);
            }
            chain.resize(oldSize);
            if (oldSize) Set(chain.back(), ENDOFCHAIN);
            return h;
        }
        if (!chain.empty()) Set(chain.back(), s);
        Set(s, ENDOFCHAIN);
        chain.push_back(s);
    }
    return S_OK;
}

void MiniFat::Truncate(std::vector<std::uint32_t>& chain, std::uint32_t count)
{
    if (chain.size() <= count) return;
    for (std::size_t k = count; k < chain.size(); ++k) {
        Set(chain[k], FREESECT);
        m_free.insert(chain[k]);
    }
    chain.resize(count);
    if (count) Set(chain.back(), ENDOFCHAIN);
}

HRESULT MiniFat::WriteChanges(File& file, const Fat& fat)
{
    const std::uint32_t size = fat.SectorSize();
    std::vector<std::uint8_t> buf(size);
    for (std::uint32_t k : m_dirty.Sorted()) {
        if (k >= m_tableChain.size()) continue; // a sector given back after a failed allocation
        for (std::uint32_t j = 0; j < m_perSector; ++j) put32(&buf[4 * j], m_table[std::size_t(k) * m_perSector + j]);
        HRESULT h = file.WriteAt(fat.Offset(m_tableChain[k]), buf.data(), size);
        if (Failed(h)) return h;
    }
    m_dirty.Clear();
    return S_OK;
}

void MiniFat::FillHeader(Header& header) const
{
    header.firstMiniFatSector = m_tableChain.empty() ? ENDOFCHAIN : m_tableChain[0];
    header.numMiniFatSectors = std::uint32_t(m_tableChain.size());
}

} // namespace cfb::internal
