/*
 * Keeps the table that links a compound file's sectors into chains, and the list of the sectors
 * that hold the table itself. Init starts a one-sector table for a new file, while Load rebuilds
 * the list from the header and the DIFAT chain and checks it before any table page is used. Growth
 * goes through Extend and NewSector, which adds a FAT sector first when the table has no entry
 * left. Changes stay in memory until WriteChanges puts out the table pages and the DIFAT sectors
 * marked dirty. The header's share of the list is written by neither: FillHeader copies it into a
 * Header, so it has to run before that header is stored.
 */
#include "cfb/internal/Fat.h"

#include "cfb/internal/ByteReader.h"
#include "cfb/internal/Damage.h"

#include <algorithm>

namespace cfb::internal {

// Joins runs of consecutive sector numbers into single reads. With shift 9, sectors 5, 6, 7, 20
// become 1,536 bytes at offset 3,072 and 512 bytes at 10,752; the + 1 skips the header's sector.
// The comparison is done in 64 bits so that a run cannot wrap past the largest 32-bit number. out
// must have room for all the sectors, and after a failure it may be partly filled.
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

void Fat::Init(File& file, std::uint32_t sectorShift, std::uint64_t maxFileSize, HRESULT* failure)
{
    m_shift = sectorShift;
    m_maxFileSize = maxFileSize;
    // Sector 0 is the FAT's first sector and describes itself, hence the FATSECT entry and a used
    // count of 1 from the start.
    m_fatSectors = {0};
    m_table.Reset(EntriesPerSector(), &file, &m_fatSectors, m_shift, PageCacheBudgets().table, failure);
    m_table.Grow();
    m_table.Set(0, FATSECT);
    m_table.SetUsed(1);
    m_difatSectors.clear();
    m_dirtyDifat.Clear();
}

// Leaves in structural one flag per sector of the file, set for those that FAT and DIFAT occupy.
HRESULT Fat::Load(File& file, const Header& header, std::vector<bool>& structural, HRESULT* failure,
                  std::size_t budget)
{
    m_shift = header.sectorShift;
    m_maxFileSize = header.majorVersion == 3 ? Version3SizeLimit() : kMaxFileSizeV4;
    const std::uint32_t size = SectorSize();
    const std::uint64_t fileSize = file.Size();
    // A partial last sector counts as a whole one: 1,300 bytes with 512-byte sectors give 2
    // sectors after the header. The test against size keeps the subtraction from going below zero.
    std::uint64_t fileSectors = fileSize > size ? (fileSize - size + size - 1) / size : 0;
    fileSectors = std::min<std::uint64_t>(fileSectors, std::uint64_t(MAXREGSECT) + 1);
    structural.assign(std::size_t(fileSectors), false);

    const std::uint32_t numFat = header.numFatSectors;
    const std::string inFile = ", the file has " + Num(fileSectors) + " sectors";
    // Bounding the count by the file's size also bounds the lists built from it below.
    if (numFat == 0 || numFat > fileSectors)
        return Damaged(STG_E_DOCFILECORRUPT, "header: FAT sector count " + Num(numFat) + inFile);
    // what (a FAT or DIFAT sector) at s: in the file, and no other structure's.
    auto claim = [&](std::uint32_t s, const char* what) {
        if (s >= fileSectors) return Damaged(STG_E_DOCFILECORRUPT, what + (" " + Num(s)) + " out of range" + inFile);
        if (structural[s]) return Damaged(STG_E_DOCFILECORRUPT, what + (" " + Num(s)) + " used twice");
        structural[s] = true;
        return S_OK;
    };

    m_fatSectors.clear();
    m_difatSectors.clear();
    for (std::uint32_t i = 0; i < kHeaderDifatEntries && m_fatSectors.size() < numFat; ++i)
        m_fatSectors.push_back(header.difat[i]);
    if (m_fatSectors.size() < numFat) {
        if (header.numDifatSectors > fileSectors)
            return Damaged(STG_E_DOCFILECORRUPT, "header: DIFAT sector count " + Num(header.numDifatSectors) + inFile);
        std::vector<std::uint8_t> buf(size);
        std::uint32_t s = header.firstDifatSector;
        // Claiming each sector before reading it ends a DIFAT chain that loops, as its second
        // visit is reported as used twice.
        for (std::uint32_t k = 0; k < header.numDifatSectors && m_fatSectors.size() < numFat; ++k) {
            HRESULT h = claim(s, "DIFAT sector");
            if (Failed(h)) return h;
            m_difatSectors.push_back(s);
            h = file.ReadAt(Offset(s), buf.data(), size);
            if (Failed(h)) return h;
            // Each DIFAT sector: FAT sector numbers, the next DIFAT sector last.
            ByteReader r(buf.data(), size);
            for (std::uint32_t j = 0; j + 1 < EntriesPerSector() && m_fatSectors.size() < numFat; ++j)
                m_fatSectors.push_back(r.U32(4 * j));
            s = r.U32(size - 4);
        }
        if (m_fatSectors.size() < numFat)
            return Damaged(STG_E_DOCFILECORRUPT, "DIFAT: " + Num(m_fatSectors.size()) + " of the header's " +
                                                     Num(numFat) + " FAT sectors");
    }
    // Numbers from the header and from the DIFAT are both checked here, after the DIFAT sectors
    // were claimed, so an overlap between the two kinds is found as well.
    for (std::uint32_t s : m_fatSectors) {
        HRESULT h = claim(s, "FAT sector");
        if (Failed(h)) return h;
    }

    // Entries past the file's end are capacity; one that is not free links
    // a sector the file lacks: the file was cut short.
    const std::uint32_t used =
        std::uint32_t(std::min<std::uint64_t>(fileSectors, std::uint64_t(numFat) * EntriesPerSector()));
    // Each of these sectors needs an entry of its own in the table. One 512-byte FAT sector covers
    // sectors 0 to 127, so a FAT sector at 150 is refused even if the file is that long.
    for (std::uint32_t s : m_fatSectors)
        if (s >= used) return Damaged(STG_E_DOCFILECORRUPT, "FAT sector " + Num(s) + " past the FAT's " + Num(used));
    for (std::uint32_t s : m_difatSectors)
        if (s >= used)
            return Damaged(STG_E_DOCFILECORRUPT, "DIFAT sector " + Num(s) + " past the FAT's " + Num(used));
    // The table's own sectors are marked as such whatever the file said, so
    // they are never handed out.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reserved;
    reserved.reserve(m_fatSectors.size() + m_difatSectors.size());
    for (std::uint32_t s : m_fatSectors) reserved.emplace_back(s, FATSECT);
    for (std::uint32_t s : m_difatSectors) reserved.emplace_back(s, DIFSECT);
    m_dirtyDifat.Clear();
    m_table.Reset(EntriesPerSector(), &file, &m_fatSectors, m_shift, budget, failure);
    HRESULT h = m_table.Load(used, std::move(reserved), &m_pastEnd);
    // A link past a FAT that ends before the file does is damage of its
    // own (out of range), not sectors cut off.
    m_pastEnd = m_pastEnd && used == fileSectors;
    return h;
}

HRESULT Fat::AppendSector(std::uint32_t& sector)
{
    const std::uint32_t used = m_table.Used();
    // Sector number used ends at byte (used + 2) << shift, counting the header: with 512-byte
    // sectors, sector 3 ends at 2,560. Table capacity is not checked here, because AddFatSector
    // appends before the table has grown.
    if ((std::uint64_t(used) + 2) << m_shift > m_maxFileSize || used >= MAXREGSECT) {
        m_limitReached = true;
        return STG_E_MEDIUMFULL;
    }
    sector = used;
    m_table.SetUsed(used + 1);
    return S_OK;
}

HRESULT Fat::AddFatSector()
{
    // The new FAT sector, and a DIFAT sector when the DIFAT is full, go at
    // the end; the added table entries cover both.
    const std::uint32_t perDifat = EntriesPerSector() - 1;
    // The header lists the first FAT sectors and each DIFAT sector perDifat more, 127 with
    // 512-byte sectors, its last slot being the link.
    bool needDifat = m_fatSectors.size() >= kHeaderDifatEntries + std::uint64_t(m_difatSectors.size()) * perDifat;
    std::uint32_t before = m_table.Used(), d = FREESECT, f;
    if (needDifat) {
        HRESULT h = AppendSector(d);
        if (Failed(h)) return h;
    }
    HRESULT h = AppendSector(f);
    // Gives back the DIFAT sector appended just before, so a failure leaves the table and both
    // lists as they were.
    if (Failed(h)) { m_table.SetUsed(before); return h; }
    m_fatSectors.push_back(f);
    m_table.Grow();
    m_table.Set(f, FATSECT);
    m_table.MarkDirty(std::uint32_t(m_fatSectors.size() - 1));
    if (needDifat) {
        m_difatSectors.push_back(d);
        m_table.Set(d, DIFSECT);
        // The previous DIFAT sector must be rewritten too, since its last slot now links to d. The
        // first one is linked from the header instead.
        if (m_difatSectors.size() > 1) m_dirtyDifat.Mark(std::uint32_t(m_difatSectors.size() - 2));
    }
    // Marks the DIFAT sector that lists f. With 109 header entries and 127 per sector, the 110th
    // FAT sector falls in DIFAT sector 0 and the 237th in 1.
    if (m_fatSectors.size() > kHeaderDifatEntries)
        m_dirtyDifat.Mark(std::uint32_t((m_fatSectors.size() - 1 - kHeaderDifatEntries) / perDifat));
    return S_OK;
}

HRESULT Fat::NewSector(std::uint32_t& sector)
{
    if (m_table.Used() >= m_table.Capacity()) {
        HRESULT h = AddFatSector();
        if (Failed(h)) return h;
    }
    return AppendSector(sector);
}

HRESULT Fat::Extend(std::vector<std::uint32_t>& chain, std::uint32_t count)
{
    return m_table.Extend(chain, count, [this](std::uint32_t& s) { return NewSector(s); });
}

HRESULT Fat::WriteChanges(File& file)
{
    const std::uint32_t size = SectorSize(), per = EntriesPerSector();
    HRESULT h = m_table.WriteChanges();
    if (Failed(h)) return h;
    std::vector<std::uint8_t> buf(size);
    // Each marked sector is rebuilt whole from the lists, with FREESECT in unused slots. The marks
    // are cleared only after all writes succeed, so a failed call can be repeated.
    for (std::uint32_t k : m_dirtyDifat.Sorted()) {
        for (std::uint32_t j = 0; j + 1 < per; ++j) {
            std::size_t i = kHeaderDifatEntries + std::size_t(k) * (per - 1) + j;
            put32(&buf[4 * j], i < m_fatSectors.size() ? m_fatSectors[i] : FREESECT);
        }
        put32(&buf[size - 4], k + 1 < m_difatSectors.size() ? m_difatSectors[k + 1] : ENDOFCHAIN);
        h = file.WriteAt(Offset(m_difatSectors[k]), buf.data(), size);
        if (Failed(h)) return h;
    }
    m_dirtyDifat.Clear();
    return S_OK;
}

void Fat::FillHeader(Header& header) const
{
    header.numFatSectors = std::uint32_t(m_fatSectors.size());
    // Unused slots are overwritten as well, so nothing from an earlier use of the header remains
    // in them.
    for (std::uint32_t i = 0; i < kHeaderDifatEntries; ++i)
        header.difat[i] = i < m_fatSectors.size() ? m_fatSectors[i] : FREESECT;
    header.firstDifatSector = m_difatSectors.empty() ? ENDOFCHAIN : m_difatSectors[0];
    header.numDifatSectors = std::uint32_t(m_difatSectors.size());
}

} // namespace cfb::internal
