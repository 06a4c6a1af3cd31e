#pragma once
// The sectors of one on-disk table (FAT, mini FAT or directory) in a bounded
// cache: a page is read from the file when first used, a changed page stays
// in memory until its table writes it (at commit), and clean pages beyond
// the budget are dropped, the least recently used first. Memory thus grows
// with what changed since the last commit, not with the size of the file.

#include "cfb/Errors.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace cfb::internal {

// How many bytes of clean pages each table of a document keeps: one being
// written from scratch keeps little (it reads back only the few entries a
// change touches); one opened from a file keeps a little more. Reading a
// large directory in name order touches its sectors in no order whatever
// the cache holds: past a few hundred kilobytes a cache only grows with the
// file, while a miss is one read the system's page cache answers. They
// apply to documents created or opened from now on (tests make them small).
struct CacheBudgets {
    std::size_t directory = 256 * 1024; // of a new file
    std::size_t table = 64 * 1024;      // FAT and mini FAT of a new file
    std::size_t opened = 256 * 1024;      // each table of an opened file
};
CacheBudgets& PageCacheBudgets();

class PageCache {
public:
    // Reads page k (pageSize bytes) into out.
    using Loader = std::function<HRESULT(std::uint32_t k, std::uint8_t* out)>;

    // Empty; failures of the loader are recorded in *failure (the first one).
    void Reset(std::uint32_t pageSize, std::size_t budget, Loader load, HRESULT* failure);

    // The bytes of page k, valid until the next call on this cache. When the
    // page cannot be read: bytes of 0xFF (every link and sector "none"), the
    // failure recorded.
    const std::uint8_t* Read(std::uint32_t k) { return Slot(k).bytes.get(); }
    // Page k to change: it stays until written.
    std::uint8_t* Write(std::uint32_t k)
    {
        Page& p = Slot(k);
        if (!p.dirty) MakeDirty(p);
        return p.bytes.get();
    }
    // A page not on disk yet: its bytes (to be filled by the caller), dirty.
    std::uint8_t* Add(std::uint32_t k);
    // Whether page k on disk is in this cache's own form: added here, or
    // written since the cache was reset; such a page needs no correction
    // when it is read back.
    bool Ours(std::uint32_t k) const { return k < m_ours.size() && m_ours[k]; }
    // Page k as read from the file by the caller: kept while the budget
    // has room, so that its first use needs no read.
    void Offer(std::uint32_t k, const std::uint8_t* bytes);
    // Forgets page k (a page given back).
    void Drop(std::uint32_t k);
    // The changed pages, ascending; Written marks one clean again, and ours.
    std::vector<std::uint32_t> DirtyPages();
    void Written(std::uint32_t k);

private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    struct Page {
        std::uint32_t key = kNone;
        bool dirty = false;
        std::uint32_t prev = kNone, next = kNone; // the clean pages' list, most recent first
        std::unique_ptr<std::uint8_t[]> bytes;
    };
    Page& Slot(std::uint32_t k)
    {
        if (k == m_lastKey) return m_pages[m_lastSlot];
        return Find(k);
    }
    Page& Find(std::uint32_t k);
    std::uint32_t NewSlot(std::uint32_t k);
    void MakeDirty(Page& p);
    void Unlist(std::uint32_t slot);
    void PushFront(std::uint32_t slot);
    void MarkOurs(std::uint32_t k)
    {
        if (m_ours.size() <= k) m_ours.resize(k + 1, false);
        m_ours[k] = true;
    }

    std::uint32_t m_pageSize = 512;
    std::size_t m_maxClean = 64;
    Loader m_load;
    HRESULT* m_failure = nullptr;
    std::vector<Page> m_pages;
    std::vector<std::uint32_t> m_spare; // unused slots
    std::vector<std::uint32_t> m_index; // page -> slot, kNone when not held
    std::uint32_t m_head = kNone, m_tail = kNone;
    std::size_t m_clean = 0;
    std::uint32_t m_dirty = 0;
    std::vector<std::uint32_t> m_dirtyList; // pages made dirty (some may be clean again)
    std::uint32_t m_lastKey = kNone, m_lastSlot = 0;
    std::vector<bool> m_ours; // pages whose form on disk is this cache's own
};

} // namespace cfb::internal
