/*
 * Runs one compound file: creates or opens it, looks up and changes its elements, moves stream
 * data and commits. Reads and writes go through StreamIO, which turns a range of a stream into
 * runs of sectors; small streams take a second step through the mini stream. Stream data is
 * written at once, while changes to the FAT, mini FAT and directory wait for Commit. Failed reads
 * of table pages show up only in m_readFailure, so Settle has to be asked before results built on
 * them count. A version 3 file that hits its size limit is rewritten as version 4 and the change
 * is run again.
 */
#include "cfb/internal/Document.h"

#include "cfb/internal/Damage.h"
#include "cfb/internal/Names.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace cfb::internal {

// ---- Handles

StorageState::~StorageState()
{
    // The generation goes along so that a handle outliving its opening cannot close a later
    // opening of the same entry.
    if (doc) doc->Closed(id, generation);
}

StreamState::~StreamState()
{
    if (doc) doc->Closed(id, generation);
}

// A handle is good while the file is open and m_open still holds its entry under the same
// generation. Once an entry id has been closed and opened again, the old handle's number no longer
// matches and it gets STG_E_REVERTED.
HRESULT Document::Check(std::uint32_t id, std::uint32_t generation) const
{
    if (!m_file.IsOpen()) return STG_E_REVERTED;
    auto it = m_open.find(id);
    if (it == m_open.end() || it->second != generation) return STG_E_REVERTED;
    return S_OK;
}

// Gives 0 for an entry that is not open.
std::uint32_t Document::Generation(std::uint32_t id) const
{
    auto it = m_open.find(id);
    return it == m_open.end() ? 0 : it->second;
}

// Does nothing when the entry is already closed or is open under another generation.
void Document::Closed(std::uint32_t id, std::uint32_t generation)
{
    auto it = m_open.find(id);
    if (it != m_open.end() && it->second == generation) m_open.erase(it);
}

// Turns a page read failure recorded since the last call into the result, in place of h, because h
// may rest on contents that were not really read. The failure is cleared, so it is reported once.
// With changing set it also stays in m_broken: the tables in memory may be half changed, and from
// then on Writable and Commit return that error instead of letting them reach the file. Callers
// that have changed nothing yet pass false and the document stays usable.
HRESULT Document::Settle(HRESULT h, bool changing)
{
    if (Succeeded(m_readFailure)) return h;
    const HRESULT f = m_readFailure;
    m_readFailure = S_OK;
    ClearDetail(); // what a page that could not be read seemed to show
    // The first failure is kept; later ones do not replace it.
    if (changing && Succeeded(m_broken)) m_broken = f;
    return f;
}

// ---- Creating and opening

HRESULT Document::Create(const std::string& path, unsigned mode, std::shared_ptr<Document>& out)
{
    LastFailure() = FileFailure();
    std::shared_ptr<Document> d(new Document());
    d->m_replace = (mode & CreateMode::Replace) != 0;
    d->m_atomic = (mode & CreateMode::Atomic) != 0;
    HRESULT h;
    // An atomic file is built under a temporary name and gets its real one in Complete, so whether
    // the target may be written is checked here, before any work is done.
    if (d->m_atomic) {
        if (!ParentFolderExists(path)) return Fail(STG_E_PATHNOTFOUND, ENOENT);
        const PathKind kind = KindOf(path);
        if (kind != PathKind::Missing && !d->m_replace) return Fail(STG_E_FILEALREADYEXISTS, EEXIST);
        if (kind == PathKind::Directory) return Fail(STG_E_ACCESSDENIED, EISDIR);
        if (kind != PathKind::Missing) {
            // The lock on the existing target is held until Complete has published over it, or
            // until the document goes away.
            h = d->m_targetLock.LockExisting(path);
            if (Failed(h)) return h;
        }
        d->m_target = path;
        h = d->m_file.CreateTemporary(path);
        // The replacement keeps the permissions of the file it replaces.
        if (Succeeded(h) && d->m_targetLock.IsOpen()) h = d->m_file.CopyPermissions(d->m_targetLock);
    } else {
        h = d->m_replace ? d->m_file.CreateReplace(path) : d->m_file.CreateNew(path);
    }
    if (Failed(h)) return h; // the destructor removes a temporary file
    h = d->InitNew();
    if (Failed(h)) return h;
    out = std::move(d);
    return S_OK;
}

// Builds an empty file: version 3 with 512-byte sectors (shift 9) and a directory of one sector.
// The FAT has to be set up first, because the directory's sector is taken from it.
HRESULT Document::InitNew()
{
    m_header = Header();
    m_fat.Init(m_file, 9, Version3SizeLimit(), &m_readFailure);
    m_mini.Init(m_file, &m_readFailure);
    m_dirChain.clear();
    HRESULT h = m_fat.Extend(m_dirChain, 1);
    if (Failed(h)) return h;
    // The directory keeps this pointer to m_dirChain, so sectors added to the chain later, as in
    // NewSlot, are seen by it without another call.
    m_dir.Init(m_file, &m_dirChain, m_fat.SectorShift(), &m_readFailure);
    MarkOpen(0);
    // Marking the new file as modified makes Commit write it, so the empty file is complete on
    // disk before the caller gets it.
    m_modified = true;
    return Commit();
}

HRESULT Document::Open(const std::string& path, Access access, std::shared_ptr<Document>& out)
{
    LastFailure() = FileFailure();
    std::shared_ptr<Document> d(new Document());
    HRESULT h = d->m_file.OpenExisting(path, access);
    if (Failed(h)) return h;
    // Settle lets a failed read win over the damage that the unread page would seem to show.
    h = d->Settle(d->Load(), false);
    if (Failed(h)) {
        h = d->LoadError(h);
        // With the file closed, the destructor's call to Close finds nothing to commit.
        d->m_file.Close();
        return h;
    }
    d->MarkOpen(0);
    out = std::move(d);
    return S_OK;
}

// Loads in order of dependence: the header gives the FAT, the FAT gives the directory's chain, and
// entry 0 of the directory gives the start and size of the mini stream. ConvertToVersion4 passes
// writing, which selects the cache budgets meant for a file being changed.
HRESULT Document::Load(bool writing)
{
    const CacheBudgets& budgets = PageCacheBudgets();
    const std::size_t tables = writing ? budgets.table : budgets.opened;
    // Read before the length is checked, because LoadError looks for the signature in these bytes
    // even when the file is too short.
    HRESULT h = m_file.ReadAt(0, m_headerBytes.data(), kHeaderSize);
    if (Failed(h)) return h;
    if (m_file.Size() < kHeaderSize)
        return Damaged(STG_E_INVALIDHEADER, "file of " + Num(m_file.Size()) + " bytes, shorter than a header");
    h = m_header.Parse(m_headerBytes.data());
    if (Failed(h)) return h;

    std::vector<bool> structural; // a bit per sector of the file
    h = m_fat.Load(m_file, m_header, structural, &m_readFailure, tables);
    if (Failed(h)) return h;
    if (m_fat.ReachesPastTheEnd())
        return Fail(Damaged(STG_E_DOCFILECORRUPT, "FAT: sectors in use past the end of the file"), 0, "truncated");

    // The length of the directory's chain is not known here, so UINT32_MAX is passed as its limit.
    h = Within(m_fat.Walk(m_header.firstDirSector, UINT32_MAX, m_dirChain), "directory");
    if (Failed(h)) return h;
    if (m_dirChain.empty()) return Damaged(STG_E_DOCFILECORRUPT, "directory: no sector");
    // The FAT has already marked its own sectors in structural. A sector claimed twice would let a
    // write to one table overwrite another, so it counts as damage.
    for (std::uint32_t s : m_dirChain) {
        if (structural[s])
            return Damaged(STG_E_DOCFILECORRUPT, "directory: sector " + Num(s) + " belongs to another structure");
        structural[s] = true;
    }
    const bool v3 = m_header.majorVersion == 3;
    // Settled before the mini stream is loaded, since that takes its start and size from entry 0.
    h = Settle(m_dir.Load(m_file, &m_dirChain, m_fat.SectorShift(), v3, &m_readFailure,
                           writing ? budgets.directory : budgets.opened),
               false);
    if (Failed(h)) return h;
    h = m_mini.Load(m_file, m_fat, m_header, m_dir.StartSector(0), m_dir.StreamSize(0), structural, &m_readFailure,
                    tables);
    return Settle(h, false);
}

// A file that does not load: one whose header is sound but that ends before
// the sectors its header names, or in the middle of a sector, was cut short.
HRESULT Document::LoadError(HRESULT h) const
{
    // Other errors, and failures that already carry a reason or a system error, pass through
    // unchanged; only a bare format error gets a reason here.
    if (h != STG_E_INVALIDHEADER && h != STG_E_DOCFILECORRUPT) return h;
    if (!LastFailure().reason.empty() || LastFailure().osError != 0) return h;
    const std::uint64_t size = m_file.Size();
    const bool signature = size >= sizeof kSignature && std::memcmp(m_headerBytes.data(), kSignature, sizeof kSignature) == 0;
    if (!signature) return Fail(h, 0, size == 0 ? "an empty file" : "not a compound file");
    bool truncated = size < kHeaderSize;
    if (!truncated && (m_header.majorVersion == 3 || m_header.majorVersion == 4)) {
        const std::uint32_t shift = m_header.majorVersion == 3 ? 9 : 12;
        const std::uint64_t sectors = (size - kHeaderSize) >> shift;
        truncated = ((size - kHeaderSize) & ((std::uint64_t(1) << shift) - 1)) != 0;
        // Values from ENDOFCHAIN - 4 up are markers or reserved numbers, not sectors, so a header
        // with no mini FAT, for example, is not taken for a file cut short.
        auto beyond = [&](std::uint32_t s) { return s < ENDOFCHAIN - 4 && s >= sectors; };
        truncated = truncated || beyond(m_header.firstDirSector) || beyond(m_header.firstMiniFatSector) ||
                    beyond(m_header.firstDifatSector);
        for (std::uint32_t i = 0; i < kHeaderDifatEntries && i < m_header.numFatSectors; ++i)
            truncated = truncated || beyond(m_header.difat[i]);
    }
    return Fail(h, 0, truncated ? "truncated" : h == STG_E_INVALIDHEADER ? "bad header" : "damaged");
}

// Asked first by the operations that change the file. Besides read-only files it refuses a
// document whose tables were left in doubt by an earlier failure.
HRESULT Document::Writable() const
{
    if (m_file.Mode() == Access::ReadOnly) return Fail(STG_E_ACCESSDENIED, 0, "opened read-only");
    return m_broken;
}

HRESULT Document::Close()
{
    if (m_closed) return S_OK;
    // Set before the commit, so that the destructor does not try again after a Close that failed.
    m_closed = true;
    // An atomic file never completed is dropped (closing removes it); any
    // other file gets the commit of its last changes.
    if (!m_file.IsOpen() || m_file.IsTemporary() || m_file.Mode() != Access::ReadWrite) return S_OK;
    const HRESULT h = Commit();
    if (Failed(h) && LastFailure().reason.empty())
        return Fail(h, LastFailure().osError, "commit when the file was closed failed");
    return h;
}

// A file whose last handle went without Release: its commit's failure has
// no caller to go to.
Document::~Document() { Close(); }

// ---- Elements

HRESULT Document::NewSlot(std::uint32_t& id)
{
    // Free slots are used up before the directory grows. A new directory sector must be in
    // m_dirChain before AddSlots counts its entries.
    if (m_dir.TakeSlot(id)) return S_OK;
    HRESULT h = m_fat.Extend(m_dirChain, 1);
    // STG_E_MEDIUMFULL can have other causes, so the FAT must also say that its limit was reached
    // before the file is converted.
    if (h == STG_E_MEDIUMFULL && m_header.majorVersion == 3 && m_fat.TakeLimitReached()) {
        h = ConvertToVersion4();
        // Runs again at most once, since the header is version 4 by then. Conversion may itself
        // have made room: a 4,096-byte directory sector holds 32 entries and the last one is
        // filled up with blank ones.
        return Failed(h) ? h : NewSlot(id);
    }
    if (Failed(h)) return h;
    m_dir.AddSlots();
    m_dir.TakeSlot(id);
    return S_OK;
}

// Collects id and everything below it, using ids as both the result and the work list, so a
// storage comes before its elements. On true it stops at the first open entry and ids is
// incomplete; only after false may the list be used for deletion.
bool Document::SubtreeOpen(std::uint32_t id, std::vector<std::uint32_t>& ids)
{
    ids.assign(1, id);
    std::vector<std::uint32_t> kids;
    // Goes by index because the insert below can move the vector's contents.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (m_open.count(ids[i])) return true;
        if (m_dir.IsStorage(ids[i])) {
            m_dir.Children(ids[i], kids);
            ids.insert(ids.end(), kids.begin(), kids.end());
        }
    }
    return false;
}

// Returns a stream's sectors to the mini FAT or the FAT, chosen by its size. Storages and empty
// streams own none. Callers ignore the result: after a damaged chain the entry is still removed
// and its sectors just stay in use.
HRESULT Document::FreeData(std::uint32_t id)
{
    const std::uint64_t size = m_dir.StreamSize(id);
    if (m_dir.Type(id) != kStream || size == 0) return S_OK;
    std::vector<std::uint32_t> chain;
    HRESULT h = LoadChain(id, chain);
    if (Failed(h)) return h; // a damaged chain is left alone rather than freed wrongly
    if (size < kMiniStreamCutoff)
        m_mini.Truncate(chain, 0);
    else
        m_fat.Truncate(chain, 0);
    return S_OK;
}

// Creates an element, replacing one of the same name with all that is below it. All checks come
// before the first change: if the old element or anything in it is open, STG_E_ACCESSDENIED leaves
// the directory as it was.
HRESULT Document::CreateElement(std::uint32_t storage, std::u16string_view name, std::uint8_t type, std::uint32_t& id)
{
    if (HRESULT w = Writable(); Failed(w)) return w;
    if (!IsValidName(name)) return STG_E_INVALIDNAME;
    std::uint32_t old = m_dir.Find(storage, name);
    std::vector<std::uint32_t> doomed;
    const bool open = old != NOSTREAM && SubtreeOpen(old, doomed);
    // Nothing has changed yet, so a read failure here does not break the document.
    if (HRESULT r = Settle(S_OK, false); Failed(r)) return r;
    if (open) return STG_E_ACCESSDENIED;
    // The slot is taken before the old element is removed, so a full file still has the old one.
    // If this converts the file, old and doomed remain valid because entries keep their ids.
    HRESULT h = NewSlot(id);
    if (Failed(h)) return Settle(h, true);
    m_modified = true;
    if (old != NOSTREAM) {
        // The old entry must leave the tree before the new one goes in, since no two names of one
        // storage may be equal.
        m_dir.Unlink(storage, old);
        for (std::uint32_t x : doomed) {
            // The data goes first: FreeData needs the size and start sector that are still in the
            // entry.
            FreeData(x);
            m_dir.FreeSlot(x);
        }
    }
    m_dir.SetNew(id, name, type);
    m_dir.Insert(storage, id);
    h = Settle(S_OK, true);
    if (Failed(h)) return h;
    MarkOpen(id);
    return S_OK;
}

// Only the length of the name is checked here. An element of another type counts as not found, and
// an entry can be open only once at a time.
HRESULT Document::OpenElement(std::uint32_t storage, std::u16string_view name, std::uint8_t type, std::uint32_t& id)
{
    if (name.empty() || name.size() > kMaxNameLength) return STG_E_INVALIDNAME;
    id = m_dir.Find(storage, name);
    const bool found = id != NOSTREAM && m_dir.Type(id) == type;
    // Settled before the answer is given, or an unreadable directory page could pass for a missing
    // element.
    if (HRESULT h = Settle(S_OK, false); Failed(h)) return h;
    if (!found) return STG_E_FILENOTFOUND;
    if (m_open.count(id)) return STG_E_ACCESSDENIED;
    MarkOpen(id);
    return S_OK;
}

HRESULT Document::DestroyElement(std::uint32_t storage, std::u16string_view name)
{
    if (HRESULT w = Writable(); Failed(w)) return w;
    if (name.empty() || name.size() > kMaxNameLength) return STG_E_INVALIDNAME;
    std::uint32_t id = m_dir.Find(storage, name);
    std::vector<std::uint32_t> doomed;
    const bool open = id != NOSTREAM && SubtreeOpen(id, doomed);
    if (HRESULT h = Settle(S_OK, false); Failed(h)) return h;
    if (id == NOSTREAM) return STG_E_FILENOTFOUND;
    if (open) return STG_E_ACCESSDENIED;
    m_modified = true;
    // Taking the top entry out of its storage's tree detaches the whole subtree; the entries below
    // need only their data and slots freed.
    m_dir.Unlink(storage, id);
    for (std::uint32_t x : doomed) {
        FreeData(x);
        m_dir.FreeSlot(x);
    }
    return Settle(S_OK, true);
}

HRESULT Document::Stat(std::uint32_t id, ElementInfo& out)
{
    Stat(id, m_dir.Entry(id), out);
    return Settle(S_OK, false);
}

void Document::Stat(std::uint32_t id, const DirEntry& e, ElementInfo& out) const
{
    out.name = e.name;
    out.type = static_cast<ElementType>(e.type);
    // The size field of a root entry is the length of the mini stream, so only streams report a
    // size.
    out.size = e.type == kStream ? e.size : 0;
    std::memcpy(out.clsid, e.clsid, 16);
    out.stateBits = e.stateBits;
    out.creationTime = e.creationTime;
    out.modificationTime = e.modificationTime;
    out.entry = id;
}

HRESULT Document::Walk(std::uint32_t storage, const std::function<bool(const ElementInfo&)>& visit)
{
    // A failed read of a directory sector ends the walk before the visitor
    // is told of what the sector seemed to hold.
    HRESULT h = S_OK;
    // One ElementInfo is refilled for each element, so a visitor that keeps details has to copy
    // them.
    ElementInfo info;
    m_dir.Walk(storage, [&](std::uint32_t id) {
        const DirEntry e = m_dir.Entry(id);
        h = Settle(S_OK, false);
        if (Failed(h)) return false;
        Stat(id, e, info);
        return visit(info);
    });
    // The second Settle catches failures met while following the links, after the last visit or
    // before the first.
    return Failed(h) ? h : Settle(S_OK, false);
}

HRESULT Document::OpenEntry(std::uint32_t entry, std::uint8_t type)
{
    // Entry 0 is the root and cannot be opened this way. The range is checked before the type is
    // read.
    const bool found = entry != 0 && entry < m_dir.Size() && m_dir.Type(entry) == type;
    if (HRESULT h = Settle(S_OK, false); Failed(h)) return h;
    if (!found) return STG_E_FILENOTFOUND;
    if (m_open.count(entry)) return STG_E_ACCESSDENIED;
    MarkOpen(entry);
    return S_OK;
}

HRESULT Document::Enumerate(std::uint32_t storage, std::vector<ElementInfo>& out)
{
    std::vector<std::uint32_t> ids;
    m_dir.Children(storage, ids);
    out.resize(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) Stat(ids[i], m_dir.Entry(ids[i]), out[i]);
    HRESULT h = Settle(S_OK, false);
    // Some items may come from an unread page and it is not known which, so the whole list is
    // dropped.
    if (Failed(h)) out.clear();
    return h;
}

// ---- Stream data

HRESULT Document::LoadStream(StreamState& s)
{
    s.size = m_dir.StreamSize(s.id);
    // Records which layout the chain belongs to, so that Relayout can tell when it has gone stale.
    s.layout = m_layout;
    return Settle(LoadChain(s.id, s.chain), false);
}

// Fills chain with the sectors of entry id, from the mini FAT below the cutoff and from the FAT
// otherwise. An empty stream has no chain, and its start sector is not looked at.
HRESULT Document::LoadChain(std::uint32_t id, std::vector<std::uint32_t>& chain)
{
    chain.clear();
    const std::uint64_t size = m_dir.StreamSize(id);
    if (size == 0) return S_OK;
    const std::uint32_t start = m_dir.StartSector(id);
    const bool mini = size < kMiniStreamCutoff;
    const std::uint32_t shift = mini ? kMiniSectorShift : m_fat.SectorShift();
    // Rounds up without adding to size first, which could overflow on a damaged entry. With
    // 512-byte sectors, 5,000 bytes are 9 full sectors and a remainder of 392, so 10.
    const std::uint64_t count = (size >> shift) + ((size & ((1u << shift) - 1)) != 0);
    auto where = [&] { return "directory entry " + Num(id) + (mini ? ": stream in the mini stream" : ": stream"); };
    // The count has to fit in 32 bits, and UINT32_MAX itself is what Load passes for a chain of
    // unknown length.
    if (count >= UINT32_MAX) return Damaged(STG_E_DOCFILECORRUPT, where() + " of " + Num(size) + " bytes");
    HRESULT h = mini ? m_mini.Walk(start, std::uint32_t(count), chain) : m_fat.Walk(start, std::uint32_t(count), chain);
    return Failed(h) ? Within(h, where()) : h;
}

// Calls f(sector, offsetInSector, length, bufferOffset) for each run of
// adjacent sectors that [offset, offset + size) covers.
template <class F>
static HRESULT ForRuns(const std::vector<std::uint32_t>& chain, std::uint32_t shift, std::uint64_t offset,
                       std::size_t size, F&& f)
{
    // Example with shift 9, chain {5, 6, 9}, offset 100 and size 1,200: sectors 5 and 6 are
    // adjacent and give f(5, 100, 924, 0), then f(9, 0, 276, 924) does the rest.
    const std::uint64_t unit = std::uint64_t(1) << shift;
    std::size_t done = 0;
    while (done < size) {
        std::uint64_t index = offset >> shift;
        std::uint64_t within = offset & (unit - 1);
        // The chain is shorter than the range. Runs before this point have already been handled,
        // so a write may be partly done.
        if (index >= chain.size()) return STG_E_DOCFILECORRUPT;
        std::uint64_t avail = unit - within;
        std::size_t n = 1;
        // Compared in 64 bits, so that chain[index] + n cannot wrap round to a small sector
        // number.
        while (avail < size - done && index + n < chain.size() &&
               std::uint64_t(chain[index + n]) == std::uint64_t(chain[index]) + n) {
            avail += unit;
            ++n;
        }
        std::size_t take = std::size_t(std::min<std::uint64_t>(avail, size - done));
        HRESULT h = f(chain[index], within, take, done);
        if (Failed(h)) return h;
        done += take;
        offset += take;
    }
    return S_OK;
}

// The last step of every transfer. For Op::Zero buffer is not used and may be null.
HRESULT Document::FileIO(std::uint64_t offset, std::uint8_t* buffer, std::size_t size, Op op)
{
    if (op == Op::Read) return m_file.ReadAt(offset, buffer, size);
    if (op == Op::Write) return m_file.WriteAt(offset, buffer, size);
    // Past the end of the file everything reads as zeros already.
    static const std::uint8_t zeros[4096] = {};
    std::uint64_t end = std::min<std::uint64_t>(offset + size, m_file.Size());
    while (offset < end) {
        std::size_t n = std::size_t(std::min<std::uint64_t>(sizeof zeros, end - offset));
        HRESULT h = m_file.WriteAt(offset, zeros, n);
        if (Failed(h)) return h;
        offset += n;
    }
    return S_OK;
}

// Addresses the mini stream as one run of bytes, though it lies in regular sectors that may be
// scattered over the file.
HRESULT Document::MiniStreamIO(std::uint64_t offset, std::uint8_t* buffer, std::size_t size, Op op)
{
    return ForRuns(m_mini.StreamChain(), m_fat.SectorShift(), offset, size,
                   [&](std::uint32_t sector, std::uint64_t within, std::size_t n, std::size_t at) {
                       return FileIO(m_fat.Offset(sector) + within, buffer ? buffer + at : nullptr, n, op);
                   });
}

HRESULT Document::StreamIO(const std::vector<std::uint32_t>& chain, bool mini, std::uint64_t offset,
                           std::uint8_t* buffer, std::size_t size, Op op)
{
    // A mini sector number is first turned into a place in the mini stream, then MiniStreamIO
    // finds the regular sector. With 64-byte mini sectors, byte 5 of mini sector 10 is byte 645 of
    // the mini stream; in a file of 512-byte sectors that is byte 133 of its second sector.
    if (mini)
        return ForRuns(chain, kMiniSectorShift, offset, size,
                       [&](std::uint32_t sector, std::uint64_t within, std::size_t n, std::size_t at) {
                           return MiniStreamIO(std::uint64_t(sector) * kMiniSectorSize + within,
                                               buffer ? buffer + at : nullptr, n, op);
                       });
    return ForRuns(chain, m_fat.SectorShift(), offset, size,
                   [&](std::uint32_t sector, std::uint64_t within, std::size_t n, std::size_t at) {
                       return FileIO(m_fat.Offset(sector) + within, buffer ? buffer + at : nullptr, n, op);
                   });
}

// Reading at or past the end succeeds with done at 0, and a range that crosses the end is cut
// short. On failure done stays 0 although part of the buffer may be filled.
HRESULT Document::Read(StreamState& s, std::uint64_t offset, void* buffer, std::uint32_t size, std::uint32_t& done)
{
    done = 0;
    if (HRESULT h = Relayout(s); Failed(h)) return h;
    const std::uint64_t total = s.size;
    if (offset >= total || size == 0) return S_OK;
    std::uint32_t n = std::uint32_t(std::min<std::uint64_t>(size, total - offset));
    HRESULT h = StreamIO(s.chain, total < kMiniStreamCutoff, offset, static_cast<std::uint8_t*>(buffer), n, Op::Read);
    if (Failed(h)) return h;
    done = n;
    return S_OK;
}

std::uint64_t Document::MaxStreamSize() const
{
    return m_header.majorVersion == 3 ? Version3SizeLimit() : kMaxFileSizeV4;
}

// Changes the length and zeroes the bytes from the old end up to zeroUpTo. New sectors may hold
// old data, so a caller passes the point up to which it will not write itself: SetSize the new
// size, Write its offset. When sectors run out it returns before the size or the directory entry
// changes, which lets Growing call it again.
HRESULT Document::Resize(StreamState& s, std::uint64_t size, std::uint64_t zeroUpTo)
{
    const std::uint64_t old = s.size;
    if (size == old) return S_OK;
    if (size > MaxStreamSize()) {
        // Marks the error as one of the size limit, so that Growing converts a version 3 file; in
        // version 4 it is final.
        m_fat.SetLimitReached();
        return STG_E_MEDIUMFULL;
    }
    const bool oldMini = old < kMiniStreamCutoff, newMini = size < kMiniStreamCutoff;
    const std::uint32_t shift = newMini ? kMiniSectorShift : m_fat.SectorShift();
    const std::uint32_t count = std::uint32_t((size + (std::uint64_t(1) << shift) - 1) >> shift);
    m_modified = true;
    HRESULT h;
    // An empty stream counts as mini, so its first growth to the cutoff or beyond takes the moving
    // path below, with nothing to keep.
    if (oldMini == newMini) {
        if (count > s.chain.size()) {
            std::uint32_t more = count - std::uint32_t(s.chain.size());
            h = newMini ? m_mini.Extend(m_fat, s.chain, more) : m_fat.Extend(s.chain, more);
            if (Failed(h)) return h;
        } else if (newMini) {
            m_mini.Truncate(s.chain, count);
        } else {
            m_fat.Truncate(s.chain, count);
        }
        s.size = size;
        m_dir.SetData(s.id, s.chain.empty() ? ENDOFCHAIN : s.chain[0], size);
        // Needed even when no sector was added: growing from 100 to 120 bytes stays within two
        // mini sectors, whose bytes after 100 may be left over from earlier use.
        if (zeroUpTo > old) return StreamIO(s.chain, newMini, old, nullptr, std::size_t(zeroUpTo - old), Op::Zero);
        return S_OK;
    }
    // The stream moves between the mini stream and regular sectors; the
    // part that is kept is below the cutoff, so it fits in memory.
    const std::uint64_t keep = std::min(old, size);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(keep));
    if (keep) {
        h = StreamIO(s.chain, oldMini, 0, data.data(), data.size(), Op::Read);
        if (Failed(h)) return h;
    }
    std::vector<std::uint32_t> chain;
    // The new chain is taken before the old one is freed, so if there is no room the stream still
    // has its data.
    h = newMini ? m_mini.Extend(m_fat, chain, count) : m_fat.Extend(chain, count);
    if (Failed(h)) return h;
    if (oldMini)
        m_mini.Truncate(s.chain, 0);
    else
        m_fat.Truncate(s.chain, 0);
    s.chain = std::move(chain);
    s.size = size;
    m_dir.SetData(s.id, s.chain.empty() ? ENDOFCHAIN : s.chain[0], size);
    if (keep) {
        h = StreamIO(s.chain, newMini, 0, data.data(), data.size(), Op::Write);
        if (Failed(h)) return h;
    }
    if (zeroUpTo > keep) return StreamIO(s.chain, newMini, keep, nullptr, std::size_t(zeroUpTo - keep), Op::Zero);
    return S_OK;
}

// New bytes read as zeros, since Resize is told to clear up to the new size.
HRESULT Document::SetSize(StreamState& s, std::uint64_t size)
{
    if (HRESULT w = Writable(); Failed(w)) return w;
    if (HRESULT h = Relayout(s); Failed(h)) return h;
    return Settle(Growing(&s, [&] { return Resize(s, size, size); }), true);
}

HRESULT Document::Write(StreamState& s, std::uint64_t offset, const void* buffer, std::uint32_t size)
{
    if (HRESULT w = Writable(); Failed(w)) return w;
    if (size == 0) return S_OK;
    if (HRESULT h = Relayout(s); Failed(h)) return h;
    const std::uint64_t end = offset + size;
    // The end of the range wrapped past 64 bits.
    if (end < offset) return STG_E_MEDIUMFULL;
    m_modified = true;
    if (end > s.size) {
        // Only the gap between the old end and offset is zeroed: writing 10 bytes at 200 into a
        // stream of 100 grows it to 210 and clears bytes 100 to 199. The write below fills the
        // rest.
        HRESULT h = Settle(Growing(&s, [&] { return Resize(s, end, offset); }), true);
        if (Failed(h)) return h;
    }
    // Uses the size after growing, as the stream may just have moved out of the mini stream.
    return StreamIO(s.chain, s.size < kMiniStreamCutoff, offset,
                    const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(buffer)), size, Op::Write);
}

// Reloads the chain of a handle when the file was rewritten since it was loaded, because the old
// numbers would point at other data. Read, Write and SetSize call it before they touch the chain.
HRESULT Document::Relayout(StreamState& s)
{
    if (s.layout == m_layout) return S_OK;
    s.layout = m_layout;
    return Settle(LoadChain(s.id, s.chain), false);
}

// Runs change, and if it failed on the version 3 limit, converts the file and runs it once more.
// The handle's chain is reloaded in between, so change must look at the stream afresh and not rely
// on sector numbers from its first run.
template <class Change>
HRESULT Document::Growing(StreamState* s, Change&& change)
{
    HRESULT h = change();
    if (h != STG_E_MEDIUMFULL || m_header.majorVersion != 3 || !m_fat.TakeLimitReached()) return h;
    h = ConvertToVersion4();
    if (Failed(h)) return h;
    if (s) {
        h = Relayout(*s);
        if (Failed(h)) return h;
    }
    return change();
}

// ---- Version 4

std::uint64_t& Version3SizeLimit()
{
    static std::uint64_t limit = kMaxFileSizeV3;
    return limit;
}

HRESULT Document::ConvertToVersion4()
{
    // An atomic file not yet published is rewritten as another unnamed file
    // for the same target; any other file is rewritten beside itself, forced
    // to disk and renamed onto its own name, so that the name always holds a
    // complete file.
    const bool unpublished = m_file.IsTemporary();
    const std::string target = unpublished ? m_target : m_file.Path();
    // Without a name there is nowhere to put the new file, so the caller gets the error that led
    // here.
    if (target.empty()) return STG_E_MEDIUMFULL;
    File out;
    HRESULT h = out.CreateTemporary(target);
    if (Failed(h)) return h;
    h = out.CopyPermissions(m_file);
    if (Failed(h)) return h;
    h = WriteVersion4(out);
    if (Failed(h)) return h; // closing out removes it; this file is untouched
    if (!unpublished) {
        h = out.Sync();
        if (Succeeded(h)) h = out.PublishOver(m_file);
        if (Failed(h)) {
            // Where the old file could not be taken back, nothing goes on.
            if (!m_file.IsOpen()) m_broken = h;
            return h;
        }
    }
    // After the swap, out holds the old file and closing it lets that go. Raising m_layout marks
    // the chains of all open streams as stale.
    m_file.Swap(out);
    out.Close();
    ++m_layout;
    // The tables in memory still describe the old layout, so they are all read anew. If that
    // fails, nothing may be written to the new file.
    h = Settle(Load(true), false);
    if (Failed(h)) {
        m_broken = h;
        return h;
    }
    // The new file was written from the tables in memory, uncommitted changes included, so nothing
    // is left to commit.
    m_modified = false;
    return S_OK;
}

// Lays the file out anew in 4,096-byte sectors: FAT, DIFAT, directory, mini
// FAT, mini stream, then each regular stream, every chain one run. Directory
// entries keep their ids and links, and mini streams their mini sectors, so
// open handles stay valid; the header goes last.
HRESULT Document::WriteVersion4(File& out)
{
    constexpr std::uint32_t shift = 12, sectorSize = 1u << shift, per = sectorSize / 4;
    constexpr std::uint32_t perDir = sectorSize / kDirEntrySize;
    auto sectorsOf = [](std::uint64_t bytes) { return (bytes + sectorSize - 1) >> shift; };
    // Sector 0 starts at byte 4,096, as the header takes up the first sector's worth of the file.
    auto offsetOf = [](std::uint64_t sector) { return (sector + 1) << shift; };

    // Regular streams are laid out in id order after the mini stream; each
    // pass over the directory finds their places by counting again.
    const std::uint32_t entries = std::uint32_t(m_dir.Size());
    // Gives 0 for whatever has no regular sectors: storages, free entries and mini streams. All
    // passes below use it in the same id order, which is what makes their places agree.
    auto regularSize = [&](std::uint32_t id) -> std::uint64_t {
        if (id == 0 || m_dir.Type(id) != kStream) return 0;
        const std::uint64_t size = m_dir.StreamSize(id);
        return size >= kMiniStreamCutoff ? size : 0;
    };
    const std::uint64_t dirSectors = sectorsOf(std::uint64_t(entries) * kDirEntrySize);
    const std::uint32_t miniCount = m_mini.NumSectors();
    const std::uint64_t miniFatSectors = sectorsOf(std::uint64_t(miniCount) * 4);
    const std::uint64_t miniBytes = m_mini.StreamSize();
    const std::uint64_t miniStreamSectors = sectorsOf(miniBytes);
    std::uint64_t data = dirSectors + miniFatSectors + miniStreamSectors;
    for (std::uint32_t id = 1; id < entries; ++id) data += sectorsOf(regularSize(id));
    // A size from an unread page would shift every later stream, so the sizes are settled before
    // anything is laid out.
    if (HRESULT f = Settle(S_OK, false); Failed(f)) return f;
    // The FAT covers itself and the DIFAT too.
    std::uint64_t fat = std::max<std::uint64_t>(1, (data + per - 1) / per), difat = 0;
    for (;;) {
        difat = fat > kHeaderDifatEntries ? (fat - kHeaderDifatEntries + per - 2) / (per - 1) : 0;
        if (fat * per >= data + fat + difat) break;
        ++fat;
    }
    const std::uint64_t total = fat + difat + data;
    if (total > MAXREGSECT) return STG_E_MEDIUMFULL;

    // The FAT, built in its on-disk form and written at once.
    std::vector<std::uint8_t> bytes(std::size_t(fat * sectorSize), 0xFF); // FREESECT
    for (std::uint64_t k = 0; k < fat; ++k) put32(&bytes[4 * k], FATSECT);
    for (std::uint64_t k = fat; k < fat + difat; ++k) put32(&bytes[4 * k], DIFSECT);
    std::uint64_t next = fat + difat;
    // Takes the next count sectors as one chain, each entry pointing to the one after it. For a
    // count of 0 it uses no sector and returns ENDOFCHAIN.
    auto run = [&](std::uint64_t count) {
        const std::uint64_t first = next;
        for (std::uint64_t i = 0; i < count; ++i)
            put32(&bytes[4 * (first + i)], i + 1 < count ? std::uint32_t(first + i + 1) : ENDOFCHAIN);
        next += count;
        return count ? std::uint32_t(first) : ENDOFCHAIN;
    };
    const std::uint32_t dirStart = run(dirSectors);
    const std::uint32_t miniFatStart = run(miniFatSectors);
    const std::uint32_t miniStart = run(miniStreamSectors);
    const std::uint64_t streamsStart = next;
    for (std::uint32_t id = 1; id < entries; ++id) run(sectorsOf(regularSize(id)));
    if (HRESULT f = Settle(S_OK, false); Failed(f)) return f;
    HRESULT h = out.WriteAt(offsetOf(0), bytes.data(), bytes.size());
    if (Failed(h)) return h;

    // The DIFAT: FAT sector numbers past the header's, the next DIFAT sector last.
    bytes.assign(sectorSize, 0);
    for (std::uint64_t k = 0; k < difat; ++k) {
        // FAT sectors are numbered from 0, so the index in the list is also the sector number. The
        // first DIFAT sector starts at 109, right after those in the header.
        for (std::uint32_t j = 0; j + 1 < per; ++j) {
            const std::uint64_t i = kHeaderDifatEntries + k * (per - 1) + j;
            put32(&bytes[4 * j], i < fat ? std::uint32_t(i) : FREESECT);
        }
        put32(&bytes[sectorSize - 4], k + 1 < difat ? std::uint32_t(fat + k + 1) : ENDOFCHAIN);
        h = out.WriteAt(offsetOf(fat + k), bytes.data(), sectorSize);
        if (Failed(h)) return h;
    }

    // Directory and mini FAT, read through this file's caches, written a
    // quarter megabyte at a time.
    constexpr std::uint64_t kChunk = 64; // sectors
    std::uint64_t place = streamsStart;
    for (std::uint64_t first = 0; first < dirSectors; first += kChunk) {
        const std::uint64_t count = std::min(kChunk, dirSectors - first);
        bytes.assign(std::size_t(count * sectorSize), 0);
        for (std::uint64_t k = 0; k < count * perDir; ++k) {
            const std::uint64_t id = first * perDir + k;
            // Places after the last entry are filled with blank entries up to the end of the
            // sector.
            DirEntry e = id < entries ? m_dir.Entry(std::uint32_t(id)) : DirEntry();
            // The root's own entry gets the mini stream's start and size only in Commit and may be
            // out of date, so they come from m_mini here.
            if (id == 0) {
                e.startSector = miniStart;
                e.size = miniBytes;
            } else if (id < entries) {
                if (const std::uint64_t size = regularSize(std::uint32_t(id))) {
                    e.startSector = std::uint32_t(place);
                    place += sectorsOf(size);
                }
            }
            e.Serialize(bytes.data() + std::size_t(k) * kDirEntrySize);
        }
        if (HRESULT f = Settle(S_OK, false); Failed(f)) return f;
        h = out.WriteAt(offsetOf(dirStart + first), bytes.data(), bytes.size());
        if (Failed(h)) return h;
    }
    if (miniFatSectors) {
        bytes.assign(std::size_t(miniFatSectors * sectorSize), 0xFF);
        for (std::uint32_t i = 0; i < miniCount; ++i) put32(&bytes[4 * std::size_t(i)], m_mini.Next(i));
        if (HRESULT f = Settle(S_OK, false); Failed(f)) return f;
        h = out.WriteAt(offsetOf(miniFatStart), bytes.data(), bytes.size());
        if (Failed(h)) return h;
    }

    // Stream data, a megabyte at a time.
    bytes.assign(std::size_t(1) << 20, 0);
    // The buffer may still have the capacity of the whole FAT, which is not needed for copying.
    bytes.shrink_to_fit();
    auto copy = [&](auto&& read, std::uint64_t size, std::uint64_t start) {
        for (std::uint64_t at = 0; at < size;) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(bytes.size(), size - at));
            HRESULT r = read(at, n);
            if (Succeeded(r)) r = out.WriteAt(offsetOf(start) + at, bytes.data(), n);
            if (Failed(r)) return r;
            at += n;
        }
        return S_OK;
    };
    // Copied whole, so mini sector numbers keep their meaning and the chains of small streams need
    // no change.
    h = copy([&](std::uint64_t at, std::size_t n) { return MiniStreamIO(at, bytes.data(), n, Op::Read); }, miniBytes,
             miniStart);
    if (Failed(h)) return h;
    std::vector<std::uint32_t> chain;
    place = streamsStart;
    for (std::uint32_t id = 1; id < entries; ++id) {
        const std::uint64_t size = regularSize(id);
        if (size == 0) continue;
        h = LoadChain(id, chain);
        if (Failed(h)) return h;
        h = copy([&](std::uint64_t at, std::size_t n) { return StreamIO(chain, false, at, bytes.data(), n, Op::Read); },
                 size, place);
        if (Failed(h)) return h;
        place += sectorsOf(size);
    }
    if (HRESULT f = Settle(S_OK, false); Failed(f)) return f;

    // The file's full length, and the header.
    h = out.Extend(offsetOf(total));
    if (Failed(h)) return h;
    Header header;
    header.majorVersion = 4;
    header.sectorShift = shift;
    header.numDirSectors = std::uint32_t(dirSectors);
    header.numFatSectors = std::uint32_t(fat);
    header.firstDirSector = dirStart;
    header.transactionSignature = m_header.transactionSignature;
    header.firstMiniFatSector = miniFatStart;
    header.numMiniFatSectors = std::uint32_t(miniFatSectors);
    header.firstDifatSector = difat ? std::uint32_t(fat) : ENDOFCHAIN;
    header.numDifatSectors = std::uint32_t(difat);
    for (std::uint32_t i = 0; i < kHeaderDifatEntries; ++i) header.difat[i] = i < fat ? i : FREESECT;
    std::array<std::uint8_t, kHeaderSize> head;
    header.Serialize(head.data());
    return out.WriteAt(0, head.data(), head.size());
}

// ---- Commit

HRESULT Document::Commit()
{
    if (!m_file.IsOpen()) return STG_E_REVERTED;
    if (Failed(m_broken)) return m_broken;
    if (!m_modified) return S_OK;
    const std::uint32_t start = m_mini.StreamChain().empty() ? ENDOFCHAIN : m_mini.StreamChain()[0];
    // The mini stream may have grown or moved since the last commit, and the root entry is where
    // Load looks for it.
    m_dir.SetData(0, start, m_mini.StreamSize());
    if (HRESULT f = Settle(S_OK, true); Failed(f)) return f;
    // Data is on disk already; the tables follow, the header last, so the
    // header never points at anything not yet written.
    HRESULT h = m_file.Extend(m_fat.Offset(m_fat.NumSectors()));
    if (Failed(h)) return h;
    h = m_fat.WriteChanges(m_file);
    if (Failed(h)) return h;
    h = m_mini.WriteChanges();
    if (Failed(h)) return h;
    h = m_dir.WriteChanges();
    if (Failed(h)) return h;
    // Worked on as a copy, so m_header and m_headerBytes keep describing the header on disk until
    // the new one is written.
    Header header = m_header;
    m_fat.FillHeader(header);
    m_mini.FillHeader(header);
    header.firstDirSector = m_dirChain[0];
    // The format keeps this count at zero in version 3.
    header.numDirSectors = header.majorVersion == 3 ? 0 : std::uint32_t(m_dirChain.size());
    std::array<std::uint8_t, kHeaderSize> bytes;
    header.Serialize(bytes.data());
    // Many commits change only tables in place, and then the header need not be written.
    if (bytes != m_headerBytes) {
        h = m_file.WriteAt(0, bytes.data(), bytes.size());
        if (Failed(h)) return h;
        m_headerBytes = bytes;
        m_header = header;
    }
    m_modified = false;
    return S_OK;
}

// Commits and forces the file to disk, then gives an atomic file its real name. The order matters:
// renaming before the sync could leave the target's name on contents that had not reached the
// disk.
HRESULT Document::Complete()
{
    HRESULT h = Commit();
    if (Failed(h)) return h;
    h = m_file.Sync();
    if (Failed(h)) return h;
    if (!m_atomic || !m_file.IsTemporary()) return S_OK;
    h = m_file.Publish(m_target, m_replace);
    if (Failed(h)) return h;
    // The target lock is held up to here, so it covers the whole time from Create to the
    // replacement.
    m_targetLock.Close();
    return S_OK;
}

} // namespace cfb::internal
