/*
 * Keeps the directory as cached pages of raw 128-byte entries, one page per directory sector, and
 * reads and changes fields in place. The elements of a storage form a red-black tree ordered by
 * name, whose links are entry ids. Load checks the entries and trees; a tree with wrong order or
 * colours is rebuilt in the overlay m_rebuilt, which Link and ColorOf consult first and which
 * moves into the pages at the first change. A new element goes through TakeSlot, SetNew and
 * Insert, a removed one through Unlink and FreeSlot, in that order, since Insert and Unlink read
 * the name from the entry. WriteChanges then writes the dirty pages.
 */
#include "cfb/internal/Directory.h"

#include "cfb/internal/ByteReader.h"
#include "cfb/internal/Damage.h"
#include "cfb/internal/Names.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace cfb::internal {

namespace ef = EntryField;

namespace {

// Each byte is widened to unsigned before the shift: as an int, a top byte of 0x80 or more would
// not fit after the shift by 24.
std::uint32_t get32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Entries as this library writes them: what the library does not use of
// them (a free slot's content, the unused upper half of a version 3 size)
// is cleared, so a changed sector is written whole in one form.
HRESULT Canonical(std::uint8_t* bytes, std::size_t count, std::uint32_t firstId, bool version3)
{
    for (std::size_t j = 0; j < count; ++j) {
        HRESULT h = CanonicalEntry(bytes + j * kDirEntrySize, version3);
        // With 4 entries to a sector, the second entry of sector 2 is reported as 8 + 1 = 9.
        if (Failed(h)) return Within(h, "directory entry " + Num(firstId + j));
    }
    return S_OK;
}

} // namespace

// ---- Pages and fields

HRESULT Directory::LoadPage(std::uint32_t k, std::uint8_t* out)
{
    // k counts the directory's sectors in chain order; the chain gives the sector number in the
    // file.
    if (k >= m_chain->size()) return Damaged(STG_E_DOCFILECORRUPT, "directory sector " + Num(k) + " missing");
    // The header takes the place of one sector, hence the + 1: sector 3 of 512 bytes starts at 4
    // << 9 = 2048. The sum is made in 64 bits so that large files do not overflow it.
    HRESULT h = m_file->ReadAt((std::uint64_t((*m_chain)[k]) + 1) << m_shift, out, std::size_t(1) << m_shift);
    if (Failed(h)) return h;
    // Pages the cache counts as Ours skip the conversion. The others need it, since Compare relies
    // on names in the written form.
    if (m_cache.Ours(k)) return S_OK;
    return Canonical(out, m_perSector, k * m_perSector, m_version3);
}

std::uint8_t* Directory::EntryW(std::uint32_t id)
{
    // Link prefers the overlay to the pages, so a link written while one is pending would stay
    // hidden. PersistRebuilt empties the overlay before it calls back here, which ends the
    // recursion.
    if (!m_rebuilt.empty()) PersistRebuilt();
    // The pointer leads into a cached page; the callers here finish with it before they touch
    // another entry.
    return m_cache.Write(id / m_perSector) + std::size_t(id % m_perSector) * kDirEntrySize;
}

std::uint32_t Directory::Get32(std::uint32_t id, std::size_t field) { return get32(EntryR(id) + field); }

void Directory::Put32(std::uint32_t id, std::size_t field, std::uint32_t v)
{
    // An equal value is skipped to keep the page undirtied, but only with no overlay. Get32 reads
    // the page: if that says 5 and the overlay 7, skipping a write of 5 would leave 7 in force.
    if (m_rebuilt.empty() && Get32(id, field) == v) return;
    put32(EntryW(id) + field, v);
}

// The characters are copied into the caller's buf, so the view stays usable while other entries
// are read, for as long as buf lives. It is not zero-terminated.
std::u16string_view Directory::Name(std::uint32_t id, char16_t (&buf)[32])
{
    const std::uint8_t* e = EntryR(id);
    const std::size_t bytes = std::size_t(e[ef::kNameLength]) | std::size_t(e[ef::kNameLength + 1]) << 8;
    // The length field counts bytes and includes the terminator: two characters give 6 bytes, so
    // at most 3 units are looked at and the loop stops at the zero.
    const std::size_t most = std::min<std::size_t>(bytes / 2, 32);
    std::size_t n = 0;
    for (; n < most; ++n) {
        const char16_t c = char16_t(e[ef::kName + 2 * n] | e[ef::kName + 2 * n + 1] << 8);
        if (c == 0) break;
        buf[n] = c;
    }
    return std::u16string_view(buf, n);
}

int Directory::Compare(std::u16string_view name, std::uint32_t id)
{
    // CompareNames on the entry's bytes: a name in the cache is as
    // Serialize writes it (its length in the length field, no zero in it).
    const std::uint8_t* e = EntryR(id);
    const std::size_t bytes = std::size_t(e[ef::kNameLength]) | std::size_t(e[ef::kNameLength + 1]) << 8;
    // Here the terminator is taken off by arithmetic: 6 bytes are 6 / 2 - 1 = 2 units. A length
    // below 2 counts as an empty name.
    const std::size_t n = bytes >= 2 ? std::min<std::size_t>(bytes / 2 - 1, 32) : 0;
    // Length decides before any character does, so "z" comes before "aa". A negative result sends
    // a search to the left.
    if (name.size() != n) return name.size() < n ? -1 : 1;
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t x = Upcase(name[i]);
        const char16_t y = Upcase(char16_t(e[ef::kName + 2 * i] | e[ef::kName + 2 * i + 1] << 8));
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

DirEntry Directory::Entry(std::uint32_t id)
{
    DirEntry e;
    e.Parse(ByteReader(EntryR(id), kDirEntrySize), m_version3);
    // While a rebuild is pending, the page still has the links and colour of the file, so they are
    // replaced in the copy.
    if (!m_rebuilt.empty()) {
        auto it = m_rebuilt.find(id);
        if (it != m_rebuilt.end()) {
            e.left = it->second.left;
            e.right = it->second.right;
            e.child = it->second.child;
            e.color = it->second.color;
        }
    }
    return e;
}

std::uint64_t Directory::StreamSize(std::uint32_t id)
{
    const std::uint8_t* e = EntryR(id);
    const std::uint64_t low = get32(e + ef::kSize);
    return m_version3 ? low : low | std::uint64_t(get32(e + ef::kSize + 4)) << 32;
}

void Directory::SetData(std::uint32_t id, std::uint32_t start, std::uint64_t size)
{
    // Unchanged data must not dirty the page or force a pending overlay into the pages.
    if (StartSector(id) == start && StreamSize(id) == size) return;
    std::uint8_t* e = EntryW(id);
    put32(e + ef::kStartSector, start);
    put64(e + ef::kSize, size);
}

void Directory::SetNew(std::uint32_t id, std::u16string_view name, std::uint8_t type)
{
    // The slot is overwritten whole: links become NOSTREAM, the start ENDOFCHAIN and the size 0,
    // so nothing of a former element remains.
    DirEntry e;
    e.name.assign(name.begin(), name.end());
    e.type = type;
    e.Serialize(EntryW(id));
}

std::uint32_t Directory::Link(std::uint32_t id, std::size_t field)
{
    // The overlay holds only the left, right and child links, so field must be one of these three.
    if (!m_rebuilt.empty()) {
        auto it = m_rebuilt.find(id);
        if (it != m_rebuilt.end())
            return field == ef::kLeft ? it->second.left : field == ef::kRight ? it->second.right : it->second.child;
    }
    return Get32(id, field);
}

std::uint8_t Directory::ColorOf(std::uint32_t id)
{
    if (!m_rebuilt.empty()) {
        auto it = m_rebuilt.find(id);
        if (it != m_rebuilt.end()) return it->second.color;
    }
    return EntryR(id)[ef::kColor];
}

// ---- Loading and checking

void Directory::Setup(File& file, const std::vector<std::uint32_t>* chain, std::uint32_t shift, std::size_t budget,
                      HRESULT* failure)
{
    *this = Directory();
    // File and chain are kept by pointer and must outlive this object's use of them.
    m_file = &file;
    m_chain = chain;
    m_shift = shift;
    // 512-byte sectors hold 4 entries, 4,096-byte sectors 32.
    m_perSector = (1u << shift) / kDirEntrySize;
    // The loader captures this, so the directory must stay at its address once it is set up.
    m_cache.Reset(1u << shift, budget, [this](std::uint32_t k, std::uint8_t* out) { return LoadPage(k, out); },
                  failure);
}

void Directory::Init(File& file, const std::vector<std::uint32_t>* chain, std::uint32_t shift, HRESULT* failure)
{
    Setup(file, chain, shift, PageCacheBudgets().directory, failure);
    AddSlots();
    std::uint32_t id = 0;
    // The root is written to entry 0 whatever id comes back, so the slot taken from the fresh
    // directory has to be 0; otherwise an element could later be given the root's slot.
    TakeSlot(id); // slot 0: the root
    DirEntry root;
    root.name = u"Root Entry";
    root.type = kRoot;
    root.color = kBlack;
    root.Serialize(EntryW(0));
}

HRESULT Directory::Load(File& file, const std::vector<std::uint32_t>* chain, std::uint32_t shift, bool version3,
                        HRESULT* failure, std::size_t budget)
{
    Setup(file, chain, shift, budget, failure);
    // Set after Setup, which resets all members.
    m_version3 = version3;
    m_count = chain->size() * m_perSector;
    m_free.Reset(m_count);
    // Every entry read once, in runs of adjacent sectors: each one sound,
    // and the free ones noted.
    const std::size_t size = std::size_t(1) << shift;
    constexpr std::size_t kRun = 32;
    std::vector<std::uint8_t> buf(kRun * size);
    const std::vector<std::uint32_t>& s = *chain;
    std::uint8_t rootType = kRoot;
    for (std::size_t i = 0; i < s.size();) {
        // A chain of 7, 8, 9, 20 takes two reads: one of three sectors, then one of a single
        // sector. The sums are 64-bit, so a sector number near the top of the range cannot wrap
        // round and look adjacent.
        std::size_t n = 1;
        while (n < kRun && i + n < s.size() && std::uint64_t(s[i + n]) == std::uint64_t(s[i]) + n) ++n;
        HRESULT h = file.ReadAt((std::uint64_t(s[i]) + 1) << shift, buf.data(), n * size);
        if (Failed(h)) return h;
        for (std::size_t k = 0; k < n * m_perSector; ++k) {
            const std::uint32_t id = std::uint32_t(i * m_perSector + k);
            std::uint8_t* e = buf.data() + k * kDirEntrySize;
            // Converted in the buffer itself, so the pages offered to the cache below are already
            // in the written form.
            h = CanonicalEntry(e, version3);
            if (Failed(h)) return Within(h, "directory entry " + Num(id));
            if (id == 0) rootType = e[EntryField::kType];
            // Entry 0 is never noted as free; if it is unallocated, the root type check after the
            // loop refuses the file.
            if (id > 0 && e[EntryField::kType] == kUnallocated) m_free.Add(id);
        }
        for (std::size_t k = 0; k < n; ++k) m_cache.Offer(std::uint32_t(i + k), buf.data() + k * size);
        i += n;
    }
    // An empty chain passes the loop with rootType still kRoot, and CheckTrees needs entry 0 to
    // exist.
    if (m_count == 0) return Damaged(STG_E_DOCFILECORRUPT, "directory: no entry");
    if (rootType != kRoot)
        return Damaged(STG_E_DOCFILECORRUPT, "directory entry 0: type " + Num(rootType) + ", not the root");
    return CheckTrees();
}

HRESULT Directory::CheckTrees()
{
    // One bit per entry, shared by the trees of all storages, so an entry linked from two storages
    // is found as well. The root's bit is set at the start, which makes a link back to it count as
    // reached twice.
    std::vector<std::uint64_t> seen((m_count + 63) / 64, 0);
    auto wasSeen = [&](std::uint32_t id) { return (seen[id / 64] >> (id % 64)) & 1; };
    seen[0] |= 1;
    struct Frame {
        std::uint32_t id;
        std::uint32_t leftHeight;
        int state; // 0: left next, 1: the node and its right next, 2: done
    };
    // Storages wait in a list and tree nodes on an explicit stack, so a deeply nested or one-sided
    // tree in a file cannot exhaust the call stack.
    std::vector<std::uint32_t> storages{0};
    std::vector<Frame> stack;
    char16_t prev[32], cur[32];
    while (!storages.empty()) {
        const std::uint32_t s = storages.back();
        storages.pop_back();
        // Links to entry id from entry from (its field link) must reach an
        // element no link reached before.
        auto reach = [&](std::uint32_t id, std::uint32_t from, const char* link) {
            // The range test has to come first, because the other two use id as an index.
            std::string what;
            if (id >= m_count)
                what = " out of range";
            else if (wasSeen(id))
                what = " reached twice";
            else if (Type(id) != kStorage && Type(id) != kStream)
                what = " of type " + Num(Type(id));
            if (!what.empty())
                return Damaged(STG_E_DOCFILECORRUPT,
                               "directory entry " + Num(from) + ": " + link + " " + Num(id) + what);
            // Marked when pushed, so an entry enters the stack at most once and a cycle ends as
            // damage, not as an endless walk.
            seen[id / 64] |= std::uint64_t(1) << (id % 64);
            stack.push_back({id, 0, 0});
            return S_OK;
        };
        // One walk in tree order: names ascending, every path of the same
        // number of black nodes, no red node with a red child.
        bool valid = true, first = true;
        std::size_t prevLength = 0;
        // An empty subtree counts 1, so a red leaf has height 1 and a black leaf 2.
        std::uint32_t height = 1; // of the subtree just finished
        stack.clear();
        const std::uint32_t root = Root(s);
        if (root != NOSTREAM) {
            HRESULT h = reach(root, s, "child");
            if (Failed(h)) return h;
        }
        while (!stack.empty()) {
            const std::uint32_t x = stack.back().id;
            // The frame is looked up again through back() each time, since reach pushes onto the
            // stack and may move it.
            if (stack.back().state == 0) {
                stack.back().state = 1;
                const std::uint32_t l = Left(x);
                height = 1;
                if (l != NOSTREAM) {
                    HRESULT h = reach(l, x, "left sibling");
                    if (Failed(h)) return h;
                }
            } else if (stack.back().state == 1) {
                stack.back().state = 2;
                // Saved before the right subtree is walked, because that walk overwrites height;
                // state 2 compares the two sides.
                stack.back().leftHeight = height;
                const std::u16string_view name = Name(x, cur);
                // Equal names also make the tree invalid; Rebuild then finds the pair and reports
                // it.
                if (!first && CompareNames(std::u16string_view(prev, prevLength), name) >= 0) valid = false;
                std::copy(name.begin(), name.end(), prev);
                prevLength = name.size();
                first = false;
                if (Type(x) == kStorage) storages.push_back(x);
                const std::uint32_t r = Right(x);
                height = 1;
                if (r != NOSTREAM) {
                    HRESULT h = reach(r, x, "right sibling");
                    if (Failed(h)) return h;
                }
            } else {
                const std::uint8_t color = ColorOf(x);
                if (color != kRed && color != kBlack) valid = false;
                if (stack.back().leftHeight != height) valid = false;
                if (color == kRed && (IsRed(Left(x)) || IsRed(Right(x)))) valid = false;
                height += color == kBlack ? 1 : 0;
                stack.pop_back();
            }
        }
        if (root != NOSTREAM && ColorOf(root) != kBlack) valid = false;
        // Bad links have already ended the check as damage, so Rebuild can rely on walking the
        // tree. Wrong order, colours or heights are repaired in memory only: a file that is merely
        // read gets no dirty page from it.
        if (!valid) {
            HRESULT h = Rebuild(s);
            if (Failed(h)) return h;
        }
    }
    return S_OK;
}

Directory::Links& Directory::Overlay(std::uint32_t id)
{
    auto it = m_rebuilt.find(id);
    if (it != m_rebuilt.end()) return it->second;
    // Starts from the page's values because Build sets only the left and right links and the
    // colour: an element that is itself a storage must keep its child link.
    const std::uint8_t* e = EntryR(id);
    Links l{get32(e + ef::kLeft), get32(e + ef::kRight), get32(e + ef::kChild), e[ef::kColor]};
    return m_rebuilt.emplace(id, l).first->second;
}

std::uint32_t Directory::Build(const std::vector<std::uint32_t>& order, std::size_t lo, std::size_t hi,
                               unsigned depth, unsigned redDepth)
{
    // Works on the half-open range from lo to hi and makes its middle the root: of 6 entries,
    // index 3 goes on top, with three to the left and two to the right. Halving keeps the
    // recursion shallow even for a large storage.
    if (lo >= hi) return NOSTREAM;
    std::size_t mid = lo + (hi - lo) / 2;
    std::uint32_t id = order[mid];
    std::uint32_t l = Build(order, lo, mid, depth + 1, redDepth);
    std::uint32_t r = Build(order, mid + 1, hi, depth + 1, redDepth);
    Links& links = Overlay(id);
    links.color = depth == redDepth ? kRed : kBlack;
    links.left = l;
    links.right = r;
    return id;
}

HRESULT Directory::Rebuild(std::uint32_t storage)
{
    // The order is collected through the old links before any of them is replaced.
    std::vector<std::uint32_t> order;
    Children(storage, order);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        // The name of a is copied out first, since Compare then reads another entry.
        char16_t buf[32];
        return Compare(Name(a, buf), b) < 0;
    });
    // A tree in order has no two equal names; here they meet: a name twice
    // would leave one of the two unreachable by lookup.
    for (std::size_t i = 1; i < order.size(); ++i) {
        char16_t buf[32];
        if (Compare(Name(order[i - 1], buf), order[i]) == 0)
            return Damaged(STG_E_DOCFILECORRUPT, "directory entry " + Num(order[i]) + ": the name of entry " +
                                                     Num(order[i - 1]) + " again in storage " + Num(storage));
    }
    // Split in halves, every level but the last is full: all black, and the
    // nodes of an incomplete last level red.
    const std::size_t n = order.size();
    // For 6 entries height and full are both 2, so the level at depth 2 is incomplete and becomes
    // red. For 7, height is 2 and full is 3: the last level is complete and all nodes stay black.
    // A single entry must be black as the root.
    unsigned height = n ? unsigned(std::bit_width(n)) - 1 : 0;
    unsigned full = unsigned(std::bit_width(n + 1)) - 1;
    unsigned redDepth = (n > 1 && height == full) ? height : ~0u;
    const std::uint32_t root = Build(order, 0, n, 0, redDepth);
    Overlay(storage).child = root;
    return S_OK;
}

void Directory::PersistRebuilt()
{
    std::unordered_map<std::uint32_t, Links> rebuilt;
    // Taken out before the loop, since EntryW calls this method again as long as m_rebuilt holds
    // anything.
    rebuilt.swap(m_rebuilt);
    for (const auto& [id, l] : rebuilt) {
        std::uint8_t* e = EntryW(id);
        put32(e + ef::kLeft, l.left);
        put32(e + ef::kRight, l.right);
        put32(e + ef::kChild, l.child);
        e[ef::kColor] = l.color;
    }
}

// ---- Lookup

std::uint32_t Directory::Find(std::uint32_t storage, std::u16string_view name)
{
    // Relies on the order that Load has checked or restored; in a tree out of order, the search
    // could pass an existing name by.
    std::uint32_t x = Root(storage);
    while (x != NOSTREAM) {
        int c = Compare(name, x);
        if (c == 0) return x;
        x = c < 0 ? Left(x) : Right(x);
    }
    return NOSTREAM;
}

void Directory::Children(std::uint32_t storage, std::vector<std::uint32_t>& out)
{
    // Gives a finished list, so a caller can change the tree while going through it, which a visit
    // in Walk must not do.
    out.clear();
    Walk(storage, [&out](std::uint32_t id) {
        out.push_back(id);
        return true;
    });
}

void Directory::Walk(std::uint32_t storage, const std::function<bool(std::uint32_t id)>& visit)
{
    // Goes in name order with its own stack and follows only left and right links, so elements
    // inside nested storages are not visited.
    std::size_t visited = 0;
    std::vector<std::uint32_t> stack;
    std::uint32_t x = Root(storage);
    while (x != NOSTREAM || !stack.empty()) {
        while (x != NOSTREAM) {
            stack.push_back(x);
            x = Left(x);
            // A tree changed while it was read (only if the file is damaged
            // in a way the checks missed) must not run forever.
            if (stack.size() > m_count) return;
        }
        x = stack.back();
        stack.pop_back();
        if (++visited > m_count || !visit(x)) return;
        // The right link is read only after visit has returned, so a visit that relinks x would
        // derail the walk.
        x = Right(x);
    }
}

// ---- Red-black tree changes

std::uint32_t Directory::Parent(std::uint32_t id)
{
    // Entries hold no parent link, so parents are remembered here, and one not yet known is
    // searched for by name from the root of m_storage. That only works while the links on the way
    // are intact.
    auto it = m_parent.find(id);
    if (it != m_parent.end()) return it->second;
    char16_t buf[32];
    const std::u16string_view name = Name(id, buf);
    std::uint32_t parent = NOSTREAM, x = Root(m_storage);
    for (std::size_t steps = 0; x != NOSTREAM && x != id && steps <= m_count; ++steps) {
        parent = x;
        x = Compare(name, x) < 0 ? Left(x) : Right(x);
    }
    // Not found gives NOSTREAM, the same answer as for the root of the tree.
    if (x != id) parent = NOSTREAM;
    SetParent(id, parent);
    return parent;
}

void Directory::SetColor(std::uint32_t id, std::uint8_t color)
{
    // NOSTREAM is let through so that the fixups can colour a missing child without testing for
    // it.
    if (id == NOSTREAM || ColorOf(id) == color) return;
    EntryW(id)[ef::kColor] = color;
}

void Directory::SetLink(std::uint32_t id, std::size_t field, std::uint32_t v)
{
    // Compared through Link, which sees the overlay, so setting a link to the value it has leaves
    // a pending rebuild where it is.
    if (Link(id, field) == v) return;
    Put32(id, field, v);
}

void Directory::Replace(std::uint32_t storage, std::uint32_t parent, std::uint32_t old, std::uint32_t now)
{
    // No parent means old is the top of the tree, which hangs from the storage's child link. The
    // links of old itself stay as they are.
    if (parent == NOSTREAM)
        SetRoot(storage, now);
    else if (Left(parent) == old)
        SetLeft(parent, now);
    else
        SetRight(parent, now);
    if (now != NOSTREAM) SetParent(now, parent);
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
    // If 10 has the right child 20 and that has the left child 15, a left rotation puts 20 on top,
    // 10 to its left, and 15 to the right of 10. The name order is kept. y must exist.
    std::uint32_t y = Child(x, 1 - side);
    std::uint32_t b = Child(y, side);
    // Asked before any link changes, because Parent may have to search the tree.
    const std::uint32_t xp = Parent(x);
    SetChild(x, 1 - side, b);
    if (b != NOSTREAM) SetParent(b, x);
    Replace(storage, xp, x, y);
    SetChild(y, side, x);
    SetParent(x, y);
}

void Directory::Insert(std::uint32_t storage, std::uint32_t z)
{
    Begin(storage);
    char16_t buf[32];
    const std::u16string_view name = Name(z, buf);
    std::uint32_t y = NOSTREAM, x = Root(storage);
    int c = 0;
    while (x != NOSTREAM) {
        // Noting the parents on the way down spares InsertFixup a search for each.
        SetParent(x, y);
        y = x;
        // The last comparison also picks the side on which z is hung. An equal name would go to
        // the right, so the caller has to rule duplicates out beforehand.
        c = Compare(name, x);
        x = c < 0 ? Left(x) : Right(x);
    }
    std::uint8_t* e = EntryW(z);
    put32(e + ef::kLeft, NOSTREAM);
    put32(e + ef::kRight, NOSTREAM);
    // A red node leaves the number of black nodes on each path unchanged; the only rule it can
    // break is that of a red node under a red parent, which InsertFixup mends.
    e[ef::kColor] = kRed;
    SetParent(z, y);
    if (y == NOSTREAM)
        SetRoot(storage, z);
    else if (c < 0)
        SetLeft(y, z);
    else
        SetRight(y, z);
    InsertFixup(storage, z);
}

void Directory::InsertFixup(std::uint32_t storage, std::uint32_t z)
{
    while (z != Root(storage) && IsRed(Parent(z))) {
        std::uint32_t p = Parent(z);
        std::uint32_t g = Parent(p);
        if (g == NOSTREAM) break;
        // The cases of a parent on the left and on the right mirror each other.
        const int side = p == Child(g, kLeftSide) ? kLeftSide : kRightSide;
        std::uint32_t u = Child(g, 1 - side);
        // With a red uncle, recolouring is enough here, but g is now red and may clash with its
        // own parent, so the loop goes on two levels up.
        if (IsRed(u)) {
            SetColor(p, kBlack);
            SetColor(u, kBlack);
            SetColor(g, kRed);
            z = g;
        } else {
            // An inner grandchild is first turned to the outside, because the rotation at g only
            // works for an outer one. Inserting A, B, C needs just the second step: B turns black,
            // A red, and a left rotation at A puts B on top.
            if (z == Child(p, 1 - side)) {
                z = p;
                Rotate(storage, z, side);
                p = Parent(z);
            }
            SetColor(p, kBlack);
            SetColor(g, kRed);
            Rotate(storage, g, 1 - side);
        }
    }
    // The root may have been turned red on the way up; blackening it adds one to all paths alike.
    SetColor(Root(storage), kBlack);
}

void Directory::Unlink(std::uint32_t s, std::uint32_t z)
{
    Begin(s);
    // The way down to z tells the parents on it.
    {
        char16_t buf[32];
        const std::u16string_view name = Name(z, buf);
        std::uint32_t parent = NOSTREAM, x = Root(s);
        for (std::size_t steps = 0; x != NOSTREAM && steps <= m_count; ++steps) {
            SetParent(x, parent);
            if (x == z) break;
            parent = x;
            x = Compare(name, x) < 0 ? Left(x) : Right(x);
        }
    }
    // Read before relinking, which changes them.
    const std::uint32_t zl = Left(z), zr = Right(z), zp = Parent(z);
    std::uint8_t removed;
    std::uint32_t x, xp;
    // With at most one child, that child, or NOSTREAM, simply moves up into the place of z.
    if (zl == NOSTREAM || zr == NOSTREAM) {
        x = zl == NOSTREAM ? zr : zl;
        xp = zp;
        removed = ColorOf(z);
        Replace(s, zp, z, x);
    } else {
        SetParent(zr, z);
        // y becomes the next element in name order, the leftmost on the right side. It is relinked
        // into the place of z and its contents are not copied over, because open handles know
        // their element by its entry id.
        std::uint32_t y = zr;
        while (Left(y) != NOSTREAM) y = Child(y, kLeftSide);
        // What counts is the colour lost at the old place of y, since y takes on the colour of z
        // in its new one.
        removed = ColorOf(y);
        x = Right(y);
        if (Parent(y) == z) {
            // y keeps its right subtree when it moves up, so the parent of x is y itself and not
            // z.
            xp = y;
        } else {
            xp = Parent(y);
            Replace(s, xp, y, x);
            SetRight(y, zr);
            SetParent(zr, y);
        }
        Replace(s, zp, z, y);
        SetLeft(y, zl);
        SetParent(zl, y);
        SetColor(y, ColorOf(z));
    }
    // Taking out a red node changes no black count. x may be NOSTREAM, which has no entry to find
    // a parent by, so xp is passed along.
    if (removed == kBlack) EraseFixup(s, x, xp);
    std::uint8_t* e = EntryW(z);
    put32(e + ef::kLeft, NOSTREAM);
    put32(e + ef::kRight, NOSTREAM);
    // The remembered parents hold for this change only; the entry of z may be freed and reused
    // next.
    m_parent.clear();
}

void Directory::EraseFixup(std::uint32_t s, std::uint32_t x, std::uint32_t xp)
{
    // The paths through x are one black node short. The loop mends this at xp or passes it
    // upwards, and ends at the root or at a red x.
    while (x != Root(s) && !IsRed(x) && xp != NOSTREAM) {
        // The cases of x on the left and on the right mirror each other.
        const int side = x == Child(xp, kLeftSide) ? kLeftSide : kRightSide;
        // The other side has a black node more, so in a valid tree the sibling exists.
        std::uint32_t w = Child(xp, 1 - side);
        if (w == NOSTREAM) break;
        // Turning a red sibling up gives x a black sibling, which the cases below need; the
        // shortage itself stays.
        if (IsRed(w)) {
            SetColor(w, kBlack);
            SetColor(xp, kRed);
            Rotate(s, xp, side);
            w = Child(xp, 1 - side);
            if (w == NOSTREAM) break;
        }
        // Making w red takes one black node from its side too, so now the whole subtree of xp is
        // short and the search moves up.
        if (!IsRed(Child(w, kLeftSide)) && !IsRed(Child(w, kRightSide))) {
            SetColor(w, kRed);
            x = xp;
            xp = Parent(x);
        } else {
            // The last rotation needs a red child on the far side of w. If only the near one is
            // red, it is rotated into place first.
            if (!IsRed(Child(w, 1 - side))) {
                SetColor(Child(w, side), kBlack);
                SetColor(w, kRed);
                Rotate(s, w, 1 - side);
                w = Child(xp, 1 - side);
            }
            // w takes over the place and colour of xp, and xp, now black, fills the gap on the
            // side of x. The far child turns black to replace w on its own side.
            SetColor(w, ColorOf(xp));
            SetColor(xp, kBlack);
            SetColor(Child(w, 1 - side), kBlack);
            Rotate(s, xp, side);
            x = Root(s);
            xp = NOSTREAM;
        }
    }
    // A red x makes up for the missing node by turning black.
    SetColor(x, kBlack);
}

// ---- Slots and sectors

bool Directory::TakeSlot(std::uint32_t& id) { return m_free.Take(id); }

void Directory::AddSlots()
{
    if (!m_rebuilt.empty()) PersistRebuilt();
    const std::uint32_t first = std::uint32_t(m_count);
    // The count is a multiple of m_perSector, so the new slots fill one page exactly: after 8
    // entries with 4 to a sector, page 2 holds slots 8 to 11. The chain must have a sector for the
    // page by the time WriteChanges runs.
    std::uint8_t* p = m_cache.Add(first / m_perSector);
    for (std::uint32_t j = 0; j < m_perSector; ++j) DirEntry().Serialize(p + std::size_t(j) * kDirEntrySize);
    m_count += m_perSector;
    m_free.Resize(m_count);
    for (std::uint32_t i = 0; i < m_perSector; ++i) m_free.Add(first + i);
}

void Directory::FreeSlot(std::uint32_t id)
{
    // The element must be unlinked beforehand, since this erases the name that Unlink searches by.
    DirEntry().Serialize(EntryW(id));
    m_free.Add(id);
}

HRESULT Directory::WriteChanges()
{
    const std::size_t size = std::size_t(1) << m_shift;
    for (std::uint32_t k : m_cache.DirtyPages()) {
        HRESULT h = m_file->WriteAt((std::uint64_t((*m_chain)[k]) + 1) << m_shift, m_cache.Read(k), size);
        if (Failed(h)) return h;
        // Marked only after the write has succeeded, so after a failure this page and those behind
        // it are still dirty for the next call.
        m_cache.Written(k);
    }
    return S_OK;
}

} // namespace cfb::internal
