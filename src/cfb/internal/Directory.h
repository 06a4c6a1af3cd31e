#pragma once
// The directory: every entry of the file, and per storage a red-black tree
// of its elements in the links of the entries (left, right, child, color).
// The entries live in the file's directory sectors, paged through a bounded
// cache; what is kept per entry in memory is one bit (free or not).

#include "cfb/Errors.h"
#include "cfb/internal/DirEntry.h"
#include "cfb/internal/FileIO.h"
#include "cfb/internal/FreeSet.h"
#include "cfb/internal/PageCache.h"

#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace cfb::internal {

class Directory {
public:
    // A directory of one sector holding the root entry. Its sectors are
    // *chain of file (sectors of 1 << shift bytes); read failures of its
    // pages are recorded in *failure.
    void Init(File& file, const std::vector<std::uint32_t>* chain, std::uint32_t shift, HRESULT* failure);
    // Reads every entry once and checks the trees: every element reached
    // once, ids in range, entry 0 the root, no two names of one storage
    // equal. Trees that are not ordered, balanced red-black trees are
    // rebuilt in memory, and written when the file next changes.
    // STG_E_DOCFILECORRUPT on a loop, a bad entry or a name twice.
    // version3: the upper half of the size field is ignored.
    HRESULT Load(File& file, const std::vector<std::uint32_t>* chain, std::uint32_t shift, bool version3,
                 HRESULT* failure,
                 std::size_t budget = PageCacheBudgets().opened);

    std::size_t Size() const { return m_count; }

    // The fields of an entry (with the links of a tree rebuilt in memory).
    DirEntry Entry(std::uint32_t id);
    std::uint8_t Type(std::uint32_t id) { return EntryR(id)[EntryField::kType]; }
    bool IsStorage(std::uint32_t id)
    {
        const std::uint8_t t = Type(id);
        return t == kStorage || t == kRoot;
    }
    std::uint32_t StartSector(std::uint32_t id) { return Get32(id, EntryField::kStartSector); }
    std::uint64_t StreamSize(std::uint32_t id);
    // A stream's (or the root's) data: its first sector and size.
    void SetData(std::uint32_t id, std::uint32_t start, std::uint64_t size);
    // Entry id (a free slot) becomes an empty element of that name and type.
    void SetNew(std::uint32_t id, std::u16string_view name, std::uint8_t type);

    std::uint32_t Find(std::uint32_t storage, std::u16string_view name);
    // The elements of a storage in tree order.
    void Children(std::uint32_t storage, std::vector<std::uint32_t>& out);
    // The same, each given to visit as it is reached (until visit returns
    // false); holds the path from the root only.
    void Walk(std::uint32_t storage, const std::function<bool(std::uint32_t id)>& visit);
    // Links entry id (name and type set) into the tree of storage.
    void Insert(std::uint32_t storage, std::uint32_t id);
    // Unlinks entry id from the tree of storage; the entry itself is kept.
    void Unlink(std::uint32_t storage, std::uint32_t id);

    // Free slots: taken lowest first; AddSlots appends a sector's worth (the
    // chain has the sector already).
    bool TakeSlot(std::uint32_t& id);
    void AddSlots();
    void FreeSlot(std::uint32_t id);

    // Writes the changed directory sectors.
    HRESULT WriteChanges();

private:
    // Links of a tree rebuilt in memory, not yet written.
    struct Links {
        std::uint32_t left, right, child;
        std::uint8_t color;
    };

    const std::uint8_t* EntryR(std::uint32_t id)
    {
        return m_cache.Read(id / m_perSector) + std::size_t(id % m_perSector) * kDirEntrySize;
    }
    // The entry to change; a tree rebuilt in memory is written first.
    std::uint8_t* EntryW(std::uint32_t id);
    std::uint32_t Get32(std::uint32_t id, std::size_t field);
    void Put32(std::uint32_t id, std::size_t field, std::uint32_t v);
    // The name of an entry, decoded into buf.
    std::u16string_view Name(std::uint32_t id, char16_t (&buf)[32]);
    int Compare(std::u16string_view name, std::uint32_t id);

    std::uint32_t Link(std::uint32_t id, std::size_t field);
    std::uint32_t Left(std::uint32_t id) { return Link(id, EntryField::kLeft); }
    std::uint32_t Right(std::uint32_t id) { return Link(id, EntryField::kRight); }
    std::uint32_t Root(std::uint32_t storage) { return Link(storage, EntryField::kChild); }
    std::uint8_t ColorOf(std::uint32_t id);
    bool IsRed(std::uint32_t id) { return id != NOSTREAM && ColorOf(id) == kRed; }
    void SetColor(std::uint32_t id, std::uint8_t color);
    void SetLink(std::uint32_t id, std::size_t field, std::uint32_t v);
    void SetLeft(std::uint32_t id, std::uint32_t v) { SetLink(id, EntryField::kLeft, v); }
    void SetRight(std::uint32_t id, std::uint32_t v) { SetLink(id, EntryField::kRight, v); }
    void SetRoot(std::uint32_t storage, std::uint32_t v) { SetLink(storage, EntryField::kChild, v); }

    // Parents in the tree being changed: known for the nodes the change
    // reached, found from the root by name for any other.
    std::uint32_t Parent(std::uint32_t id);
    void SetParent(std::uint32_t id, std::uint32_t parent) { m_parent[id] = parent; }
    void Begin(std::uint32_t storage)
    {
        m_parent.clear();
        m_storage = storage;
    }

    void Replace(std::uint32_t storage, std::uint32_t parent, std::uint32_t old, std::uint32_t now);
    // A child by side: kLeftSide or kRightSide (1 - side is the other one).
    static constexpr int kLeftSide = 0;
    static constexpr int kRightSide = 1;
    std::uint32_t Child(std::uint32_t id, int side)
    {
        const std::uint32_t c = side == kLeftSide ? Left(id) : Right(id);
        if (c != NOSTREAM) SetParent(c, id);
        return c;
    }
    void SetChild(std::uint32_t id, int side, std::uint32_t v);
    void Rotate(std::uint32_t storage, std::uint32_t x, int side);
    void InsertFixup(std::uint32_t storage, std::uint32_t z);
    void EraseFixup(std::uint32_t storage, std::uint32_t x, std::uint32_t parent);

    void Setup(File& file, const std::vector<std::uint32_t>* chain, std::uint32_t shift, std::size_t budget,
               HRESULT* failure);
    HRESULT CheckTrees();
    HRESULT Rebuild(std::uint32_t storage);
    std::uint32_t Build(const std::vector<std::uint32_t>& order, std::size_t lo, std::size_t hi, unsigned depth,
                        unsigned redDepth);
    Links& Overlay(std::uint32_t id);
    void PersistRebuilt();
    HRESULT LoadPage(std::uint32_t k, std::uint8_t* out);

    File* m_file = nullptr;
    const std::vector<std::uint32_t>* m_chain = nullptr;
    std::uint32_t m_shift = 9;
    bool m_version3 = true;
    std::uint32_t m_perSector = 4;
    std::size_t m_count = 0;
    PageCache m_cache;
    std::unordered_map<std::uint32_t, Links> m_rebuilt; // entries of trees rebuilt in memory
    std::unordered_map<std::uint32_t, std::uint32_t> m_parent;
    std::uint32_t m_storage = 0; // the storage whose tree is being changed
    FreeSet m_free;
};

} // namespace cfb::internal
