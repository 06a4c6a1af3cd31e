#pragma once
// One open compound file: its header, and FAT, mini FAT and directory paged
// from the file through bounded caches; the element operations on them, and
// the commit that writes what changed.

#include "cfb/CompoundFile.h"
#include "cfb/internal/Directory.h"
#include "cfb/internal/Fat.h"
#include "cfb/internal/FileIO.h"
#include "cfb/internal/Header.h"
#include "cfb/internal/MiniFat.h"

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace cfb::internal {

class Document;

struct StorageState {
    std::shared_ptr<Document> doc;
    std::uint32_t id = 0;
    std::uint32_t generation = 0;
    ~StorageState();
};

struct StreamState {
    std::shared_ptr<Document> doc;
    std::uint32_t id = 0;
    std::uint32_t generation = 0;
    std::uint64_t position = 0;
    std::uint64_t size = 0;
    std::vector<std::uint32_t> chain; // mini or regular sectors, by the stream's size
    std::uint32_t layout = 0;         // the document's layout the chain is of
    ~StreamState();
};

class Document {
public:
    static HRESULT Create(const std::string& path, unsigned mode, std::shared_ptr<Document>& out);
    static HRESULT Open(const std::string& path, Access access, std::shared_ptr<Document>& out);
    ~Document();

    // Handles: S_OK while the element they refer to is still there.
    HRESULT Check(std::uint32_t id, std::uint32_t generation) const;
    std::uint32_t Generation(std::uint32_t id) const;
    void Closed(std::uint32_t id, std::uint32_t generation);

    HRESULT CreateElement(std::uint32_t storage, std::u16string_view name, std::uint8_t type, std::uint32_t& id);
    HRESULT OpenElement(std::uint32_t storage, std::u16string_view name, std::uint8_t type, std::uint32_t& id);
    HRESULT DestroyElement(std::uint32_t storage, std::u16string_view name);
    HRESULT Enumerate(std::uint32_t storage, std::vector<ElementInfo>& out);
    HRESULT Walk(std::uint32_t storage, const std::function<bool(const ElementInfo&)>& visit);
    // Opens entry as an element of type, as OpenElement does the element
    // it finds by name.
    HRESULT OpenEntry(std::uint32_t entry, std::uint8_t type);
    HRESULT Stat(std::uint32_t id, ElementInfo& out);

    // A stream just opened: its size and chain.
    HRESULT LoadStream(StreamState& s);
    HRESULT Read(StreamState& s, std::uint64_t offset, void* buffer, std::uint32_t size, std::uint32_t& done);
    HRESULT Write(StreamState& s, std::uint64_t offset, const void* buffer, std::uint32_t size);
    HRESULT SetSize(StreamState& s, std::uint64_t size);

    HRESULT Commit();
    HRESULT Complete();
    // The release of the last handle: commits the changes of a file opened
    // read-write (an atomic file never completed is dropped instead). Once
    // only; the destructor closes a file not closed so.
    HRESULT Close();

private:
    enum class Op { Read, Write, Zero };
    Document() = default;
    HRESULT InitNew();
    // writing: with the cache budgets of a file being written (after a
    // rewrite) rather than of an opened one.
    HRESULT Load(bool writing = false);
    HRESULT LoadError(HRESULT h) const;
    HRESULT Writable() const;
    // h, or the failure of a table page read meanwhile; after a change that
    // failed so, the document takes no more changes (its tables in memory
    // may be half changed) and commits nothing more.
    HRESULT Settle(HRESULT h, bool changing);
    HRESULT LoadChain(std::uint32_t id, std::vector<std::uint32_t>& chain);
    void MarkOpen(std::uint32_t id) { m_open[id] = ++m_generation; }
    HRESULT Resize(StreamState& s, std::uint64_t size, std::uint64_t zeroUpTo);
    HRESULT StreamIO(const std::vector<std::uint32_t>& chain, bool mini, std::uint64_t offset, std::uint8_t* buffer,
                     std::size_t size, Op op);
    HRESULT MiniStreamIO(std::uint64_t offset, std::uint8_t* buffer, std::size_t size, Op op);
    HRESULT FileIO(std::uint64_t offset, std::uint8_t* buffer, std::size_t size, Op op);
    HRESULT FreeData(std::uint32_t id);
    HRESULT NewSlot(std::uint32_t& id);
    bool SubtreeOpen(std::uint32_t id, std::vector<std::uint32_t>& ids);
    void Stat(std::uint32_t id, const DirEntry& e, ElementInfo& out) const;
    std::uint64_t MaxStreamSize() const;
    // A stream's chain after the file was rewritten.
    HRESULT Relayout(StreamState& s);
    // Runs change; when it failed for the size limit of version 3, rewrites
    // the file as version 4 and runs it again.
    template <class Change>
    HRESULT Growing(StreamState* s, Change&& change);
    // Writes the whole file anew as version 4 (4,096-byte sectors) and
    // continues on that file, which takes the place of the old one.
    HRESULT ConvertToVersion4();
    HRESULT WriteVersion4(File& out);

    File m_file;
    Header m_header;
    std::array<std::uint8_t, kHeaderSize> m_headerBytes{};
    Fat m_fat;
    MiniFat m_mini;
    Directory m_dir;
    std::vector<std::uint32_t> m_dirChain;
    bool m_modified = false;
    HRESULT m_readFailure = S_OK; // of a table page, since the last operation
    HRESULT m_broken = S_OK;
    bool m_closed = false;
    // The elements open through a handle, and the generation the handle has.
    std::unordered_map<std::uint32_t, std::uint32_t> m_open;
    std::uint32_t m_generation = 0;
    std::uint32_t m_layout = 0; // counts the rewrites of the file

    // Atomic creation: written as a temporary file, published as m_target.
    bool m_atomic = false;
    bool m_replace = false;
    std::string m_target;
    File m_targetLock; // holds the lock of the file being replaced
};

} // namespace cfb::internal
