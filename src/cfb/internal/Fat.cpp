#include "cfb/internal/Fat.h"

#include <algorithm>

namespace cfb::internal {

HRESULT ReadSectors(File& file, std::uint32_t shift, const std::vector<std::uint32_t>& sectors, std::uint8_t* out)
{
    std::size_t i = 0;
    const std::size_t size = std::size_t(1) << shift;
    while (i < sectors.size()) {
        std::size_t n = 1;
        while (i + n < sectors.size() && std::uint64_t(sectors[i + n]) == std::uint64_t(sectors[i]) + n) ++n;
        HRESULT h = file.ReadAt((std::uint64_t(sectors[i]) + 1) << shift, out + i * size, n * size);
        if (Failed(h)) return h;
        i += n;
    }
    return S_OK;
}

void Fat::Init(std::uint32_t sectorShift, std::uint64_t maxFileSize)
{
    m_shift = sectorShift;
    m_maxFileSize = maxFileSize;
    m_table.assign(EntriesPerSector(), FREESECT);
    m_fatSectors = {0};
    m_difatSectors.clear();
    m_free.clear();
    m_table[0] = FATSECT;
    m_numSectors = 1;
    m_dirtyFat.Clear();
    m_dirtyDifat.Clear();
    m_dirtyFat.Mark(0);
}

HRESULT Fat::Load(File& file, const Header& header, std::vector<std::uint8_t>& structural)
{
    m_shift = header.sectorShift;
    m_maxFileSize = header.majorVersion == 3 ? kMaxFileSizeV3 : kMaxFileSizeV4;
    const std::uint32_t size = SectorSize();
    const std::uint64_t fileSize = file.Size();
    std::uint64_t fileSectors = fileSize > size ? (fileSize - size + size - 1) / size : 0;
    fileSectors = std::min<std::uint64_t>(fileSectors, std::uint64_t(MAXREGSECT) + 1);
    structural.assign(std::size_t(fileSectors), 0);

    const std::uint32_t numFat = header.numFatSectors;
    if (numFat == 0 || numFat > fileSectors) return STG_E_DOCFILECORRUPT;
    auto claim = [&](std::uint32_t s) {
        if (s >= fileSectors || structural[s]) return false;
        structural[s] = 1;
        return true;
    };

    m_fatSectors.clear();
    m_difatSectors.clear();
    for (std::uint32_t i = 0; i < kHeaderDifatEntries && m_fatSectors.size() < numFat; ++i)
        m_fatSectors.push_back(header.difat[i]);
    if (m_fatSectors.size() < numFat) {
        if (header.numDifatSectors > fileSectors) return STG_E_DOCFILECORRUPT;
        std::vector<std::uint8_t> buf(size);
        std::uint32_t s = header.firstDifatSector;
        for (std::uint32_t k = 0; k < header.numDifatSectors && m_fatSectors.size() < numFat; ++k) {
            if (!claim(s)) return STG_E_DOCFILECORRUPT;
            m_difatSectors.push_back(s);
            HRESULT h = file.ReadAt(Offset(s), buf.data(), size);
            if (Failed(h)) return h;
            for (std::uint32_t j = 0; j + 1 < EntriesPerSector() && m_fatSectors.size() < numFat; ++j)
                m_fatSectors.push_back(get32(&buf[4 * j]));
            s = get32(&buf[size - 4]);
        }
        if (m_fatSectors.size() < numFat) return STG_E_DOCFILECORRUPT;
    }
    for (std::uint32_t s : m_fatSectors)
        if (!claim(s)) return STG_E_DOCFILECORRUPT;

    std::vector<std::uint8_t> bytes(std::size_t(numFat) * size);
    HRESULT h = ReadSectors(file, m_shift, m_fatSectors, bytes.data());
    if (Failed(h)) return h;
    m_table.resize(std::size_t(numFat) * EntriesPerSector());
    for (std::size_t i = 0; i < m_table.size(); ++i) m_table[i] = get32(&bytes[4 * i]);

    m_numSectors = std::uint32_t(std::min<std::uint64_t>(fileSectors, m_table.size()));
    for (std::uint32_t s : m_fatSectors)
        if (s >= m_numSectors) return STG_E_DOCFILECORRUPT;
    for (std::uint32_t s : m_difatSectors)
        if (s >= m_numSectors) return STG_E_DOCFILECORRUPT;
    // Entries past the file's end are capacity; the table's own sectors are
    // marked as such whatever the file said, so they are never handed out.
    m_dirtyFat.Clear();
    m_dirtyDifat.Clear();
    for (std::size_t i = m_numSectors; i < m_table.size(); ++i) m_table[i] = FREESECT;
    for (std::uint32_t s : m_fatSectors) m_table[s] = FATSECT;
    for (std::uint32_t s : m_difatSectors) m_table[s] = DIFSECT;
    m_free.clear();
    for (std::uint32_t s = 0; s < m_numSectors; ++s)
        if (m_table[s] == FREESECT) m_free.insert(m_free.end(), s);
    m_stamp.assign(m_numSectors, 0);
    m_walk = 0;
    return S_OK;
}

HRESULT Fat::Walk(std::uint32_t start, std::uint32_t count, std::vector<std::uint32_t>& out) const
{
    out.clear();
    const bool toEnd = count == UINT32_MAX;
    if (!toEnd && count > m_numSectors) return STG_E_DOCFILECORRUPT;
    if (m_stamp.size() < m_numSectors) m_stamp.resize(m_numSectors, 0);
    if (++m_walk == 0) {
        std::fill(m_stamp.begin(), m_stamp.end(), 0);
        m_walk = 1;
    }
    std::uint32_t s = start;
    while (toEnd ? s != ENDOFCHAIN : out.size() < count) {
        if (s >= m_numSectors || m_stamp[s] == m_walk) return STG_E_DOCFILECORRUPT;
        m_stamp[s] = m_walk;
        out.push_back(s);
        s = m_table[s];
        // A chain goes on or ends; it never runs into free or table sectors.
        if (s == FREESECT || s == FATSECT || s == DIFSECT) return STG_E_DOCFILECORRUPT;
    }
    return S_OK;
}

void Fat::Set(std::uint32_t sector, std::uint32_t value)
{
    if (m_table[sector] == value) return;
    m_table[sector] = value;
    m_dirtyFat.Mark(sector / EntriesPerSector());
}

HRESULT Fat::AppendSector(std::uint32_t& sector)
{
    if ((std::uint64_t(m_numSectors) + 2) << m_shift > m_maxFileSize || m_numSectors >= MAXREGSECT)
        return STG_E_MEDIUMFULL;
    sector = m_numSectors++;
    return S_OK;
}

HRESULT Fat::AddFatSector()
{
    // The new FAT sector, and a DIFAT sector when the DIFAT is full, go at
    // the end; the added table entries cover both.
    const std::uint32_t perDifat = EntriesPerSector() - 1;
    bool needDifat = m_fatSectors.size() >= kHeaderDifatEntries + std::uint64_t(m_difatSectors.size()) * perDifat;
    std::uint32_t before = m_numSectors, d = FREESECT, f;
    if (needDifat) {
        HRESULT h = AppendSector(d);
        if (Failed(h)) return h;
    }
    HRESULT h = AppendSector(f);
    if (Failed(h)) { m_numSectors = before; return h; }
    m_table.resize(m_table.size() + EntriesPerSector(), FREESECT);
    m_fatSectors.push_back(f);
    Set(f, FATSECT);
    m_dirtyFat.Mark(std::uint32_t(m_fatSectors.size() - 1));
    if (needDifat) {
        m_difatSectors.push_back(d);
        Set(d, DIFSECT);
        if (m_difatSectors.size() > 1) m_dirtyDifat.Mark(std::uint32_t(m_difatSectors.size() - 2));
    }
    if (m_fatSectors.size() > kHeaderDifatEntries)
        m_dirtyDifat.Mark(std::uint32_t((m_fatSectors.size() - 1 - kHeaderDifatEntries) / perDifat));
    return S_OK;
}

HRESULT Fat::Allocate(std::uint32_t& sector)
{
    if (!m_free.empty()) {
        sector = *m_free.begin();
        m_free.erase(m_free.begin());
        return S_OK;
    }
    if (m_numSectors >= m_table.size()) {
        HRESULT h = AddFatSector();
        if (Failed(h)) return h;
    }
    return AppendSector(sector);
}

void Fat::Free(std::uint32_t sector)
{
    Set(sector, FREESECT);
    m_free.insert(sector);
}

HRESULT Fat::Extend(std::vector<std::uint32_t>& chain, std::uint32_t count)
{
    const std::size_t oldSize = chain.size();
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t s;
        HRESULT h = Allocate(s);
        if (Failed(h)) {
            for (std::size_t k = oldSize; k < chain.size(); ++k) Free(chain[k]);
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

void Fat::Truncate(std::vector<std::uint32_t>& chain, std::uint32_t count)
{
    if (chain.size() <= count) return;
    for (std::size_t k = count; k < chain.size(); ++k) Free(chain[k]);
    chain.resize(count);
    if (count) Set(chain.back(), ENDOFCHAIN);
}

HRESULT Fat::WriteChanges(File& file)
{
    const std::uint32_t size = SectorSize(), per = EntriesPerSector();
    std::vector<std::uint8_t> buf(size);
    for (std::uint32_t k : m_dirtyFat.Sorted()) {
        for (std::uint32_t j = 0; j < per; ++j) put32(&buf[4 * j], m_table[std::size_t(k) * per + j]);
        HRESULT h = file.WriteAt(Offset(m_fatSectors[k]), buf.data(), size);
        if (Failed(h)) return h;
    }
    for (std::uint32_t k : m_dirtyDifat.Sorted()) {
        for (std::uint32_t j = 0; j + 1 < per; ++j) {
            std::size_t i = kHeaderDifatEntries + std::size_t(k) * (per - 1) + j;
            put32(&buf[4 * j], i < m_fatSectors.size() ? m_fatSectors[i] : FREESECT);
        }
        put32(&buf[size - 4], k + 1 < m_difatSectors.size() ? m_difatSectors[k + 1] : ENDOFCHAIN);
        HRESULT h = file.WriteAt(Offset(m_difatSectors[k]), buf.data(), size);
        if (Failed(h)) return h;
    }
    m_dirtyFat.Clear();
    m_dirtyDifat.Clear();
    return S_OK;
}

void Fat::FillHeader(Header& header) const
{
    header.numFatSectors = std::uint32_t(m_fatSectors.size());
    for (std::uint32_t i = 0; i < kHeaderDifatEntries; ++i)
        header.difat[i] = i < m_fatSectors.size() ? m_fatSectors[i] : FREESECT;
    header.firstDifatSector = m_difatSectors.empty() ? ENDOFCHAIN : m_difatSectors[0];
    header.numDifatSectors = std::uint32_t(m_difatSectors.size());
}

} // namespace cfb::internal
