#include "cfb/internal/Directory.h"

#include "cfb/internal/Damage.h"
#include "cfb/internal/Names.h"

#include <algorithm>
#include <bit>

namespace cfb::internal {

// ---- Loading and checking

void Directory::Init(std::uint32_t entriesPerSector)
{
    *this = Directory();
    m_perSector = entriesPerSector;
    m_entries.resize(entriesPerSector);
    DirEntry& root = m_entries[0];
    root.name = u"Root Entry";
    root.type = kRoot;
    root.color = kBlack;
    for (std::uint32_t i = 1; i < entriesPerSector; ++i) m_free.insert(i);
    m_dirty.Mark(0);
}

HRESULT Directory::Load(const std::uint8_t* bytes, std::size_t count, std::uint32_t entriesPerSector, bool version3)
{
    *this = Directory();
    m_perSector = entriesPerSector;
    m_entries.resize(count);
    ByteReader all(bytes, count * kDirEntrySize);
    for (std::size_t i = 0; i < count; ++i) {
        HRESULT h = m_entries[i].Parse(all.Sub(i * kDirEntrySize, kDirEntrySize), version3);
        if (Failed(h)) return Within(h, "directory entry " + Num(i));
    }
    if (count == 0) return Damaged(STG_E_DOCFILECORRUPT, "directory: no entry");
    if (m_entries[0].type != kRoot)
        return Damaged(STG_E_DOCFILECORRUPT, "directory entry 0: type " + Num(m_entries[0].type) + ", not the root");
    for (std::size_t i = 1; i < count; ++i)
        if (m_entries[i].type == kUnallocated) m_free.insert(m_free.end(), std::uint32_t(i));

    std::vector<std::uint8_t> seen(count, 0);
    seen[0] = 1;
    std::vector<std::uint32_t> storages{0}, stack, order;
    while (!storages.empty()) {
        const std::uint32_t s = storages.back();
        storages.pop_back();
        // Links to entry id from entry from (its field link) must reach an
        // element no link reached before.
        auto reach = [&](std::uint32_t id, std::uint32_t from, const char* link, std::uint32_t parent) {
            std::string what;
            if (id >= count)
                what = " out of range";
            else if (seen[id])
                what = " reached twice";
            else if (m_entries[id].type != kStorage && m_entries[id].type != kStream)
                what = " of type " + Num(m_entries[id].type);
            if (!what.empty())
                return Damaged(STG_E_DOCFILECORRUPT,
                               "directory entry " + Num(from) + ": " + link + " " + Num(id) + what);
            DirEntry& e = m_entries[id];
            seen[id] = 1;
            e.parent = parent;
            e.owner = s;
            return S_OK;
        };
        order.clear();
        stack.clear();
        std::uint32_t x = m_entries[s].child;
        if (x != NOSTREAM) {
            HRESULT h = reach(x, s, "child", NOSTREAM);
            if (Failed(h)) return h;
        }
        while (x != NOSTREAM || !stack.empty()) {
            while (x != NOSTREAM) {
                stack.push_back(x);
                std::uint32_t l = m_entries[x].left;
                if (l != NOSTREAM) {
                    HRESULT h = reach(l, x, "left sibling", x);
                    if (Failed(h)) return h;
                }
                x = l;
            }
            x = stack.back();
            stack.pop_back();
            order.push_back(x);
            if (m_entries[x].type == kStorage) storages.push_back(x);
            std::uint32_t r = m_entries[x].right;
            if (r != NOSTREAM) {
                HRESULT h = reach(r, x, "right sibling", x);
                if (Failed(h)) return h;
            }
            x = r;
        }
        if (!IsValidTree(s, order)) {
            HRESULT h = Rebuild(s, order);
            if (Failed(h)) return h;
        }
    }
    return S_OK;
}

bool Directory::IsValidTree(std::uint32_t storage, const std::vector<std::uint32_t>& order)
{
    for (std::size_t i = 1; i < order.size(); ++i)
        if (CompareNames(m_entries[order[i - 1]].name, m_entries[order[i]].name) >= 0) return false;
    const std::uint32_t root = m_entries[storage].child;
    if (root == NOSTREAM) return true;
    if (m_entries[root].color != kBlack) return false;
    // Children before parents: the reverse of a pre-order walk.
    std::vector<std::uint32_t> pre, stack{root};
    while (!stack.empty()) {
        std::uint32_t x = stack.back();
        stack.pop_back();
        pre.push_back(x);
        if (m_entries[x].right != NOSTREAM) stack.push_back(m_entries[x].right);
        if (m_entries[x].left != NOSTREAM) stack.push_back(m_entries[x].left);
    }
    if (m_scratch.size() < m_entries.size()) m_scratch.resize(m_entries.size());
    for (auto it = pre.rbegin(); it != pre.rend(); ++it) {
        const DirEntry& e = m_entries[*it];
        if (e.color != kRed && e.color != kBlack) return false;
        std::uint32_t bl = e.left == NOSTREAM ? 1 : m_scratch[e.left];
        std::uint32_t br = e.right == NOSTREAM ? 1 : m_scratch[e.right];
        if (bl != br) return false;
        if (e.color == kRed && (IsRed(e.left) || IsRed(e.right))) return false;
        m_scratch[*it] = bl + (e.color == kBlack ? 1 : 0);
    }
    return true;
}

std::uint32_t Directory::Build(const std::vector<std::uint32_t>& order, std::size_t lo, std::size_t hi,
                               std::uint32_t parent, unsigned depth, unsigned redDepth)
{
    if (lo >= hi) return NOSTREAM;
    std::size_t mid = lo + (hi - lo) / 2;
    std::uint32_t id = order[mid];
    DirEntry& e = m_entries[id];
    e.parent = parent;
    e.color = depth == redDepth ? kRed : kBlack;
    std::uint32_t l = Build(order, lo, mid, id, depth + 1, redDepth);
    std::uint32_t r = Build(order, mid + 1, hi, id, depth + 1, redDepth);
    m_entries[id].left = l;
    m_entries[id].right = r;
    return id;
}

HRESULT Directory::Rebuild(std::uint32_t storage, std::vector<std::uint32_t>& order)
{
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return CompareNames(m_entries[a].name, m_entries[b].name) < 0;
    });
    // A tree in order has no two equal names; here they meet: a name twice
    // would leave one of the two unreachable by lookup.
    for (std::size_t i = 1; i < order.size(); ++i)
        if (CompareNames(m_entries[order[i - 1]].name, m_entries[order[i]].name) == 0)
            return Damaged(STG_E_DOCFILECORRUPT, "directory entry " + Num(order[i]) + ": the name of entry " +
                                                     Num(order[i - 1]) + " again in storage " + Num(storage));
    // Split in halves, every level but the last is full: all black, and the
    // nodes of an incomplete last level red.
    const std::size_t n = order.size();
    unsigned height = n ? unsigned(std::bit_width(n)) - 1 : 0;
    unsigned full = unsigned(std::bit_width(n + 1)) - 1;
    unsigned redDepth = (n > 1 && height == full) ? height : ~0u;
    m_entries[storage].child = Build(order, 0, n, NOSTREAM, 0, redDepth);
    m_rebuilt.insert(storage);
    return S_OK;
}

void Directory::PersistRebuilt()
{
    std::set<std::uint32_t> storages;
    storages.swap(m_rebuilt);
    std::vector<std::uint32_t> ids;
    for (std::uint32_t s : storages) {
        m_dirty.Mark(s / m_perSector);
        Children(s, ids);
        for (std::uint32_t id : ids) m_dirty.Mark(id / m_perSector);
    }
}

// ---- Lookup

std::uint32_t Directory::Find(std::uint32_t storage, std::u16string_view name) const
{
    std::uint32_t x = m_entries[storage].child;
    while (x != NOSTREAM) {
        int c = CompareNames(name, m_entries[x].name);
        if (c == 0) return x;
        x = c < 0 ? m_entries[x].left : m_entries[x].right;
    }
    return NOSTREAM;
}

void Directory::Children(std::uint32_t storage, std::vector<std::uint32_t>& out) const
{
    out.clear();
    std::vector<std::uint32_t> stack;
    std::uint32_t x = m_entries[storage].child;
    while (x != NOSTREAM || !stack.empty()) {
        while (x != NOSTREAM) {
            stack.push_back(x);
            x = m_entries[x].left;
        }
        x = stack.back();
        stack.pop_back();
        out.push_back(x);
        x = m_entries[x].right;
    }
}

// ---- Red-black tree changes (each changed link or color marks its entry)

void Directory::SetColor(std::uint32_t id, std::uint8_t color)
{
    if (id == NOSTREAM || m_entries[id].color == color) return;
    m_entries[id].color = color;
    MarkDirty(id);
}

void Directory::SetLink(std::uint32_t id, std::uint32_t DirEntry::*link, std::uint32_t v)
{
    if (m_entries[id].*link == v) return;
    m_entries[id].*link = v;
    MarkDirty(id);
}

void Directory::Replace(std::uint32_t storage, std::uint32_t parent, std::uint32_t old, std::uint32_t now)
{
    if (parent == NOSTREAM)
        SetRoot(storage, now);
    else if (m_entries[parent].left == old)
        SetLeft(parent, now);
    else
        SetRight(parent, now);
    if (now != NOSTREAM) m_entries[now].parent = parent;
}

void Directory::SetChild(std::uint32_t id, int side, std::uint32_t v)
{
    if (side == kLeftSide) SetLeft(id, v);
    else SetRight(id, v);
}

// side kLeftSide: a left rotation (x's right child takes x's place, x
// becomes its left child); kRightSide the mirror image.
void Directory::Rotate(std::uint32_t storage, std::uint32_t x, int side)
{
    std::uint32_t y = Child(x, 1 - side);
    std::uint32_t b = Child(y, side);
    SetChild(x, 1 - side, b);
    if (b != NOSTREAM) m_entries[b].parent = x;
    Replace(storage, m_entries[x].parent, x, y);
    SetChild(y, side, x);
    m_entries[x].parent = y;
}

void Directory::Insert(std::uint32_t storage, std::uint32_t z)
{
    if (!m_rebuilt.empty()) PersistRebuilt();
    DirEntry& e = m_entries[z];
    e.left = e.right = NOSTREAM;
    e.color = kRed;
    e.owner = storage;
    std::uint32_t y = NOSTREAM, x = m_entries[storage].child;
    int c = 0;
    while (x != NOSTREAM) {
        y = x;
        c = CompareNames(e.name, m_entries[x].name);
        x = c < 0 ? m_entries[x].left : m_entries[x].right;
    }
    m_entries[z].parent = y;
    if (y == NOSTREAM)
        SetRoot(storage, z);
    else if (c < 0)
        SetLeft(y, z);
    else
        SetRight(y, z);
    MarkDirty(z);
    InsertFixup(storage, z);
}

void Directory::InsertFixup(std::uint32_t storage, std::uint32_t z)
{
    while (z != m_entries[storage].child && IsRed(m_entries[z].parent)) {
        std::uint32_t p = m_entries[z].parent;
        std::uint32_t g = m_entries[p].parent;
        if (g == NOSTREAM) break;
        // The cases of a parent on the left and on the right mirror each other.
        const int side = p == Child(g, kLeftSide) ? kLeftSide : kRightSide;
        std::uint32_t u = Child(g, 1 - side);
        if (IsRed(u)) {
            SetColor(p, kBlack);
            SetColor(u, kBlack);
            SetColor(g, kRed);
            z = g;
        } else {
            if (z == Child(p, 1 - side)) {
                z = p;
                Rotate(storage, z, side);
                p = m_entries[z].parent;
            }
            SetColor(p, kBlack);
            SetColor(g, kRed);
            Rotate(storage, g, 1 - side);
        }
    }
    SetColor(m_entries[storage].child, kBlack);
}

void Directory::Unlink(std::uint32_t z)
{
    const std::uint32_t s = m_entries[z].owner;
    if (!m_rebuilt.empty()) PersistRebuilt();
    const std::uint32_t zl = m_entries[z].left, zr = m_entries[z].right, zp = m_entries[z].parent;
    std::uint8_t removed;
    std::uint32_t x, xp;
    if (zl == NOSTREAM || zr == NOSTREAM) {
        x = zl == NOSTREAM ? zr : zl;
        xp = zp;
        removed = m_entries[z].color;
        Replace(s, zp, z, x);
    } else {
        std::uint32_t y = zr;
        while (m_entries[y].left != NOSTREAM) y = m_entries[y].left;
        removed = m_entries[y].color;
        x = m_entries[y].right;
        if (m_entries[y].parent == z) {
            xp = y;
        } else {
            xp = m_entries[y].parent;
            Replace(s, xp, y, x);
            SetRight(y, zr);
            m_entries[zr].parent = y;
        }
        Replace(s, zp, z, y);
        SetLeft(y, zl);
        m_entries[zl].parent = y;
        SetColor(y, m_entries[z].color);
    }
    if (removed == kBlack) EraseFixup(s, x, xp);
    DirEntry& e = m_entries[z];
    e.left = e.right = e.parent = NOSTREAM;
    MarkDirty(z);
}

void Directory::EraseFixup(std::uint32_t s, std::uint32_t x, std::uint32_t xp)
{
    while (x != m_entries[s].child && !IsRed(x) && xp != NOSTREAM) {
        // The cases of x on the left and on the right mirror each other.
        const int side = x == Child(xp, kLeftSide) ? kLeftSide : kRightSide;
        std::uint32_t w = Child(xp, 1 - side);
        if (w == NOSTREAM) break;
        if (IsRed(w)) {
            SetColor(w, kBlack);
            SetColor(xp, kRed);
            Rotate(s, xp, side);
            w = Child(xp, 1 - side);
            if (w == NOSTREAM) break;
        }
        if (!IsRed(Child(w, kLeftSide)) && !IsRed(Child(w, kRightSide))) {
            SetColor(w, kRed);
            x = xp;
            xp = m_entries[x].parent;
        } else {
            if (!IsRed(Child(w, 1 - side))) {
                SetColor(Child(w, side), kBlack);
                SetColor(w, kRed);
                Rotate(s, w, 1 - side);
                w = Child(xp, 1 - side);
            }
            SetColor(w, m_entries[xp].color);
            SetColor(xp, kBlack);
            SetColor(Child(w, 1 - side), kBlack);
            Rotate(s, xp, side);
            x = m_entries[s].child;
            xp = NOSTREAM;
        }
    }
    SetColor(x, kBlack);
}

// ---- Slots and sectors

bool Directory::TakeSlot(std::uint32_t& id)
{
    if (m_free.empty()) return false;
    id = *m_free.begin();
    m_free.erase(m_free.begin());
    return true;
}

void Directory::AddSlots()
{
    std::uint32_t first = std::uint32_t(m_entries.size());
    m_entries.resize(m_entries.size() + m_perSector);
    for (std::uint32_t i = 0; i < m_perSector; ++i) m_free.insert(first + i);
    MarkDirty(first);
}

void Directory::FreeSlot(std::uint32_t id)
{
    m_entries[id].Clear();
    m_rebuilt.erase(id);
    m_free.insert(id);
    MarkDirty(id);
}

void Directory::SerializeSector(std::uint32_t index, std::uint8_t* out) const
{
    for (std::uint32_t j = 0; j < m_perSector; ++j) {
        std::size_t id = std::size_t(index) * m_perSector + j;
        if (id < m_entries.size())
            m_entries[id].Serialize(out + j * kDirEntrySize);
        else
            DirEntry().Serialize(out + j * kDirEntrySize);
    }
}

} // namespace cfb::internal
