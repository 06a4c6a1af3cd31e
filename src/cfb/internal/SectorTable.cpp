#include "cfb/internal/SectorTable.h"

#include "cfb/internal/Damage.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace cfb::internal {

namespace {

// Entries are little-endian in the file; putting them together by bytes works on any host and at
// any alignment.
std::uint32_t get32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The index of the first sector of chain that came before in it, or npos.
std::size_t FirstRepeat(const std::vector<std::uint32_t>& chain)
{
    // Sorting a copy settles the usual case of no repeat. Only a damaged chain pays for the set,
    // which finds the place: 4, 7, 9, 7 gives index 3.
    std::vector<std::uint32_t> sorted(chain);
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) return std::string::npos;
    std::unordered_set<std::uint32_t> seen;
    for (std::size_t i = 0; i < chain.size(); ++i)
        if (!seen.insert(chain[i]).second) return i;
    return std::string::npos;
}

} // namespace

void SectorTable::Reset(std::uint32_t perSector, File* file, const std::vector<std::uint32_t>* sectors,
                        std::uint32_t shift, std::size_t budget, HRESULT* failure)
{
    *this = SectorTable();
    m_perSector = perSector;
    m_file = file;
    m_sectors = sectors;
    m_shift = shift;
    // The loader holds this, so a table moved elsewhere must be Reset again. A page has perSector
    // * 4 bytes and LoadPage reads 1 << shift, so the two must be equal.
    m_cache.Reset(perSector * 4, budget,
                  [this](std::uint32_t k, std::uint8_t* out) { return LoadPage(k, out); }, failure);
}

void SectorTable::Normalize(std::uint32_t page, std::uint8_t* bytes) const
{
    if (m_cache.Ours(page)) return;
    const std::uint32_t first = page * m_perSector;
    // Measured against the range at load time, not m_used: sectors taken since then must not bring
    // back the file's old entries. With 128 entries per page and 300 sectors loaded, page 2 starts
    // at 256 and is free from j = 44 on.
    for (std::uint32_t j = 0; j < m_perSector; ++j)
        if (first + j >= m_loadedUsed) put32(bytes + 4 * j, FREESECT);
    auto it = std::lower_bound(m_reserved.begin(), m_reserved.end(), std::make_pair(first, std::uint32_t(0)));
    for (; it != m_reserved.end() && it->first < first + m_perSector; ++it)
        put32(bytes + 4 * (it->first - first), it->second);
}

HRESULT SectorTable::LoadPage(std::uint32_t page, std::uint8_t* out)
{
    if (page >= m_sectors->size()) return Damaged(STG_E_DOCFILECORRUPT, "table sector " + Num(page) + " missing");
    // The header takes the place of one sector, hence the + 1: sector 3 of 512 bytes starts at
    // byte 2048.
    HRESULT h = m_file->ReadAt((std::uint64_t((*m_sectors)[page]) + 1) << m_shift, out, std::size_t(1) << m_shift);
    if (Failed(h)) return h;
    Normalize(page, out);
    return S_OK;
}

HRESULT SectorTable::Load(std::uint32_t used, std::vector<std::pair<std::uint32_t, std::uint32_t>> reserved,
                          bool* pastEnd)
{
    m_pages = std::uint32_t(m_sectors->size());
    m_used = m_loadedUsed = std::uint32_t(std::min<std::size_t>(used, Capacity()));
    std::sort(reserved.begin(), reserved.end());
    m_reserved = std::move(reserved);
    // A file opened read-only never allocates: its free sectors need not
    // be known (a bit per sector of the file otherwise).
    m_keepFree = m_file->Mode() != Access::ReadOnly;
    m_free.Reset(m_keepFree ? Capacity() : 0);
    if (pastEnd) *pastEnd = false;
    // Runs of adjacent table sectors, read a few at a time.
    const std::size_t size = std::size_t(1) << m_shift;
    constexpr std::size_t kRun = 32;
    std::vector<std::uint8_t> buf(kRun * size);
    const std::vector<std::uint32_t>& s = *m_sectors;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = 1;
        while (n < kRun && i + n < s.size() && std::uint64_t(s[i + n]) == std::uint64_t(s[i]) + n) ++n;
        HRESULT h = m_file->ReadAt((std::uint64_t(s[i]) + 1) << m_shift, buf.data(), n * size);
        if (Failed(h)) return h;
        for (std::size_t k = 0; k < n; ++k) {
            std::uint8_t* page = buf.data() + k * size;
            const std::uint32_t first = std::uint32_t((i + k) * m_perSector);
            Normalize(std::uint32_t(i + k), page);
            // Entries past the used ones are capacity, whatever the file
            // holds there (writers leave zeros or end-of-chain marks); what
            // tells of sectors missing is a link from a used entry to them.
            if (pastEnd)
                for (std::uint32_t j = 0; j < m_perSector && first + j < m_used && !*pastEnd; ++j) {
                    const std::uint32_t next = get32(page + 4 * j);
                    *pastEnd = next <= MAXREGSECT && next >= m_used;
                }
            m_cache.Offer(std::uint32_t(i + k), page);
            for (std::uint32_t j = 0; m_keepFree && j < m_perSector && first + j < m_used; ++j)
                if (get32(page + 4 * j) == FREESECT) m_free.Add(first + j);
        }
        i += n;
    }
    return S_OK;
}

void SectorTable::Grow()
{
    std::uint8_t* p = m_cache.Add(m_pages);
    std::memset(p, 0xFF, std::size_t(m_perSector) * 4); // FREESECT
    ++m_pages;
    if (m_keepFree) m_free.Resize(Capacity());
}

void SectorTable::Shrink()
{
    // The dropped page also loses its dirty state, so a page that Grow has just added is never
    // written.
    --m_pages;
    m_cache.Drop(m_pages);
}

void SectorTable::Set(std::uint32_t sector, std::uint32_t value)
{
    // An unchanged entry does not make its page dirty, which saves a write at commit.
    if (Get(sector) == value) return;
    put32(m_cache.Write(sector / m_perSector) + 4 * (sector % m_perSector), value);
}

HRESULT SectorTable::Walk(std::uint32_t start, std::uint32_t count, std::vector<std::uint32_t>& out)
{
    out.clear();
    const bool toEnd = count == UINT32_MAX;
    // A chain cannot have more distinct sectors than are in use, so a larger count fails before
    // any link is read.
    if (!toEnd && count > m_used)
        return Damaged(STG_E_DOCFILECORRUPT, Num(count) + " sectors, more than the " + Num(m_used) + " in use");
    std::uint32_t s = start;
    // Where in the chain: the link that leads to the sector at hand.
    auto at = [&](std::size_t link) { return "chain from " + Num(start) + ", link " + Num(link) + ": "; };
    auto loop = [&](std::size_t link) {
        return Damaged(STG_E_DOCFILECORRUPT, at(link) + "sector " + Num(out[link]) + " again: a loop");
    };
    while (toEnd ? s != ENDOFCHAIN : out.size() < count) {
        if (s == ENDOFCHAIN) return Damaged(STG_E_DOCFILECORRUPT, at(out.size()) + "the chain ends early");
        if (s >= m_used) return Damaged(STG_E_DOCFILECORRUPT, at(out.size()) + "sector " + Num(s) + " out of range");
        // A chain longer than the sectors in use runs in a loop.
        if (out.size() >= m_used) {
            // With 3 sectors in use and links 0 to 1 to 2 to 1, the fourth entry is sector 1
            // again, reported at link 3.
            out.push_back(s); // one sector more than there are: one came before
            return loop(FirstRepeat(out));
        }
        out.push_back(s);
        // A page that cannot be read gives 0xFF bytes, which is FREESECT, so the walk stops with
        // an error here.
        const std::uint32_t next = Get(s);
        // A chain goes on or ends; it never runs into free or table sectors.
        if (next == FREESECT || next == FATSECT || next == DIFSECT) {
            // Unless it ran in a loop before.
            if (const std::size_t r = FirstRepeat(out); r != std::string::npos) return loop(r);
            return Damaged(STG_E_DOCFILECORRUPT, at(out.size() - 1) + "sector " + Num(s) + " links to a " +
                                                     (next == FREESECT ? "free" : next == FATSECT ? "FAT" : "DIFAT") +
                                                     " sector");
        }
        s = next;
    }
    // A counted walk can stop inside a loop before it reaches the limit above, so repeats are
    // looked for once more.
    if (out.size() > 1)
        if (const std::size_t r = FirstRepeat(out); r != std::string::npos) return loop(r);
    return S_OK;
}

void SectorTable::Truncate(std::vector<std::uint32_t>& chain, std::size_t count)
{
    if (chain.size() <= count) return;
    for (std::size_t k = count; k < chain.size(); ++k) {
        Set(chain[k], FREESECT);
        if (m_keepFree) m_free.Add(chain[k]);
    }
    chain.resize(count);
    if (count) Set(chain.back(), ENDOFCHAIN);
}

HRESULT SectorTable::WriteChanges()
{
    const std::size_t size = std::size_t(1) << m_shift;
    for (std::uint32_t k : m_cache.DirtyPages()) {
        if (k >= m_sectors->size()) continue; // a sector given back after a failed allocation
        HRESULT h = m_file->WriteAt((std::uint64_t((*m_sectors)[k]) + 1) << m_shift, m_cache.Read(k), size);
        // Pages already written are clean; this one and those after it stay dirty, so another call
        // goes on from here.
        if (Failed(h)) return h;
        m_cache.Written(k);
    }
    return S_OK;
}

} // namespace cfb::internal
