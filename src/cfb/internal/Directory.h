#pragma once
// The directory: every entry of the file, and per storage a red-black tree
// of its elements in the links of the entries (left, right, child, color).

#include "cfb/Errors.h"
#include "cfb/internal/DirEntry.h"
#include "cfb/internal/Dirty.h"

#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

namespace cfb::internal {

class Directory {
public:
    // A directory of one sector holding the root entry.
    void Init(std::uint32_t entriesPerSector);
    // Parses count entries and checks the trees: every element reached once,
    // ids in range, entry 0 the root, no two names of one storage equal.
    // Trees that are not ordered, balanced red-black trees are rebuilt in
    // memory, and written when their storage next changes.
    // STG_E_DOCFILECORRUPT on a loop, a bad entry or a name twice.
    HRESULT Load(const std::uint8_t* bytes, std::size_t count, std::uint32_t entriesPerSector, bool version3);

    std::size_t Size() const { return m_entries.size(); }
    DirEntry& operator[](std::uint32_t id) { return m_entries[id]; }
    const DirEntry& operator[](std::uint32_t id) const { return m_entries[id]; }

    std::uint32_t Find(std::uint32_t storage, std::u16string_view name) const;
    // The elements of a storage in tree order.
    void Children(std::uint32_t storage, std::vector<std::uint32_t>& out) const;
    // Links entry id (name and type set) into the tree of storage.
    void Insert(std::uint32_t storage, std::uint32_t id);
    // Unlinks entry id from its storage's tree; the entry itself is kept.
    void Unlink(std::uint32_t id);

    // Free slots: taken lowest first; AddSlots appends a sector's worth.
    bool TakeSlot(std::uint32_t& id);
    void AddSlots();
    void FreeSlot(std::uint32_t id);

    // A sector holds entries of several storages: once anything is written,
    // every tree rebuilt in memory is written whole.
    void MarkDirty(std::uint32_t id)
    {
        if (!m_rebuilt.empty()) PersistRebuilt();
        m_dirty.Mark(id / m_perSector);
    }
    std::vector<std::uint32_t> DirtySectors() const { return m_dirty.Sorted(); }
    void ClearDirty() { m_dirty.Clear(); }
    void SerializeSector(std::uint32_t index, std::uint8_t* out) const;

private:
    bool IsRed(std::uint32_t id) const { return id != NOSTREAM && m_entries[id].color == kRed; }
    void SetColor(std::uint32_t id, std::uint8_t color);
    // Sets a link of an entry (left, right, child), marking the entry changed.
    void SetLink(std::uint32_t id, std::uint32_t DirEntry::*link, std::uint32_t v);
    void SetLeft(std::uint32_t id, std::uint32_t v) { SetLink(id, &DirEntry::left, v); }
    void SetRight(std::uint32_t id, std::uint32_t v) { SetLink(id, &DirEntry::right, v); }
    void SetRoot(std::uint32_t storage, std::uint32_t v) { SetLink(storage, &DirEntry::child, v); }
    void Replace(std::uint32_t storage, std::uint32_t parent, std::uint32_t old, std::uint32_t now);
    // A child by side: kLeftSide or kRightSide (1 - side is the other one).
    static constexpr int kLeftSide = 0;
    static constexpr int kRightSide = 1;
    std::uint32_t Child(std::uint32_t id, int side) const
    {
        return side == kLeftSide ? m_entries[id].left : m_entries[id].right;
    }
    void SetChild(std::uint32_t id, int side, std::uint32_t v);
    void Rotate(std::uint32_t storage, std::uint32_t x, int side);
    void InsertFixup(std::uint32_t storage, std::uint32_t z);
    void EraseFixup(std::uint32_t storage, std::uint32_t x, std::uint32_t parent);
    bool IsValidTree(std::uint32_t storage, const std::vector<std::uint32_t>& order);
    HRESULT Rebuild(std::uint32_t storage, std::vector<std::uint32_t>& order);
    std::uint32_t Build(const std::vector<std::uint32_t>& order, std::size_t lo, std::size_t hi, std::uint32_t parent,
                        unsigned depth, unsigned redDepth);
    void PersistRebuilt();

    std::vector<DirEntry> m_entries;
    std::set<std::uint32_t> m_free;
    std::set<std::uint32_t> m_rebuilt; // storages whose tree differs from the disk
    DirtySet m_dirty;                  // directory sector indexes
    std::uint32_t m_perSector = 4;
    std::vector<std::uint32_t> m_scratch;
};

} // namespace cfb::internal
