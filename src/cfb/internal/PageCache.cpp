/*
 * Keeps table pages in slots, with m_index leading from page number to slot. Clean pages form a
 * list linked by slot number, from m_head (latest used) to m_tail, and only they count against
 * m_maxClean. Dirty pages are off that list, so eviction cannot reach them until Written puts them
 * back. A commit therefore takes DirtyPages, writes each page out and then calls Written for it.
 */
#include "cfb/internal/PageCache.h"

#include <algorithm>
#include <cstring>

namespace cfb::internal {

CacheBudgets& PageCacheBudgets()
{
    static CacheBudgets budgets;
    return budgets;
}

void PageCache::Reset(std::uint32_t pageSize, std::size_t budget, Loader load, HRESULT* failure)
{
    *this = PageCache();
    m_pageSize = pageSize;
    // A budget of 65536 bytes with 512-byte pages keeps 128 clean pages; a tiny budget still keeps
    // 4.
    m_maxClean = std::max<std::size_t>(4, budget / pageSize);
    m_load = std::move(load);
    m_failure = failure;
}

void PageCache::Unlist(std::uint32_t slot)
{
    Page& p = m_pages[slot];
    if (p.prev != kNone) m_pages[p.prev].next = p.next;
    else m_head = p.next;
    if (p.next != kNone) m_pages[p.next].prev = p.prev;
    else m_tail = p.prev;
    p.prev = p.next = kNone;
    --m_clean;
}

void PageCache::PushFront(std::uint32_t slot)
{
    Page& p = m_pages[slot];
    p.prev = kNone;
    p.next = m_head;
    if (m_head != kNone) m_pages[m_head].prev = slot;
    m_head = slot;
    if (m_tail == kNone) m_tail = slot;
    ++m_clean;
}

// The slot comes back clean but unlisted: the caller must push it to the front, mark it dirty or
// put it among the spares, or m_clean no longer matches the list.
std::uint32_t PageCache::NewSlot(std::uint32_t k)
{
    std::uint32_t slot;
    if (m_clean >= m_maxClean && m_tail != kNone) {
        // The least recently used clean page makes room.
        slot = m_tail;
        Unlist(slot);
        m_index[m_pages[slot].key] = kNone;
        // Slot trusts m_lastKey without looking at m_index, so a stale key would return another
        // page's bytes.
        if (m_lastKey == m_pages[slot].key) m_lastKey = kNone;
    } else if (!m_spare.empty()) {
        slot = m_spare.back();
        m_spare.pop_back();
    } else {
        slot = std::uint32_t(m_pages.size());
        m_pages.emplace_back();
    }
    if (!m_pages[slot].bytes) m_pages[slot].bytes.reset(new std::uint8_t[m_pageSize]);
    m_pages[slot].key = k;
    m_pages[slot].dirty = false;
    // Doubling keeps the cost low when pages are added one by one.
    if (m_index.size() <= k) m_index.resize(std::max<std::size_t>(k + 1, m_index.size() * 2), kNone);
    m_index[k] = slot;
    return slot;
}

PageCache::Page& PageCache::Find(std::uint32_t k)
{
    std::uint32_t slot = k < m_index.size() ? m_index[k] : kNone;
    if (slot != kNone) {
        if (!m_pages[slot].dirty && m_head != slot) {
            Unlist(slot);
            PushFront(slot);
        }
    } else {
        slot = NewSlot(k);
        // Taken only after NewSlot, which may grow m_pages and so move every Page.
        Page& p = m_pages[slot];
        HRESULT h = m_load(k, p.bytes.get());
        if (Failed(h)) {
            // Not kept: the next use reads again.
            if (m_failure && Succeeded(*m_failure)) *m_failure = h;
            std::memset(p.bytes.get(), 0xFF, m_pageSize);
            m_index[k] = kNone;
            p.key = kNone;
            m_spare.push_back(slot);
            m_lastKey = kNone;
            return p;
        }
        PushFront(slot);
    }
    m_lastKey = k;
    m_lastSlot = slot;
    return m_pages[slot];
}

void PageCache::MakeDirty(Page& p)
{
    if (p.key == kNone) return; // the stand-in of a page that could not be read
    // Leaves the clean list while still counted there; Unlist lowers m_clean.
    Unlist(m_index[p.key]);
    p.dirty = true;
    ++m_dirty;
    m_dirtyList.push_back(p.key);
}

std::uint8_t* PageCache::Add(std::uint32_t k)
{
    // An older copy of the page would otherwise keep its slot and its count.
    Drop(k);
    MarkOurs(k);
    const std::uint32_t slot = NewSlot(k);
    m_pages[slot].dirty = true;
    ++m_dirty;
    m_dirtyList.push_back(k);
    m_lastKey = k;
    m_lastSlot = slot;
    return m_pages[slot].bytes.get();
}

void PageCache::Offer(std::uint32_t k, const std::uint8_t* bytes)
{
    // An offer neither evicts a page nor replaces one already held, which may have unsaved
    // changes.
    if (m_clean >= m_maxClean || (k < m_index.size() && m_index[k] != kNone)) return;
    const std::uint32_t slot = NewSlot(k);
    std::memcpy(m_pages[slot].bytes.get(), bytes, m_pageSize);
    PushFront(slot);
}

void PageCache::Drop(std::uint32_t k)
{
    const std::uint32_t slot = k < m_index.size() ? m_index[k] : kNone;
    if (slot == kNone) return;
    if (m_pages[slot].dirty) --m_dirty;
    else Unlist(slot);
    m_pages[slot].key = kNone;
    m_pages[slot].dirty = false;
    m_index[k] = kNone;
    m_spare.push_back(slot);
    if (m_lastKey == k) m_lastKey = kNone;
}

std::vector<std::uint32_t> PageCache::DirtyPages()
{
    // Drop and Written leave their entries in m_dirtyList, so stale ones are sifted out here. A
    // page dirtied, written and dirtied again is listed twice, hence the unique below.
    auto clean = [&](std::uint32_t k) { return k >= m_index.size() || m_index[k] == kNone || !m_pages[m_index[k]].dirty; };
    m_dirtyList.erase(std::remove_if(m_dirtyList.begin(), m_dirtyList.end(), clean), m_dirtyList.end());
    std::sort(m_dirtyList.begin(), m_dirtyList.end());
    m_dirtyList.erase(std::unique(m_dirtyList.begin(), m_dirtyList.end()), m_dirtyList.end());
    return m_dirtyList;
}

void PageCache::Written(std::uint32_t k)
{
    const std::uint32_t at = k < m_index.size() ? m_index[k] : kNone;
    if (at == kNone || !m_pages[at].dirty) return;
    MarkOurs(k);
    m_pages[at].dirty = false;
    --m_dirty;
    PushFront(at);
    // Over the budget now: the oldest clean pages go.
    while (m_clean > m_maxClean && m_tail != m_head) {
        const std::uint32_t slot = m_tail;
        Unlist(slot);
        m_index[m_pages[slot].key] = kNone;
        if (m_lastKey == m_pages[slot].key) m_lastKey = kNone;
        m_pages[slot].key = kNone;
        // The buffer is released, not just the slot, so memory falls again after a commit with
        // many changed pages.
        m_pages[slot].bytes.reset();
        m_spare.push_back(slot);
    }
}

} // namespace cfb::internal
