#pragma once
// Compound File Binary files: a tree of named storages and streams in one file.
//
// Writes version 3 (512-byte sectors) up to 2 GB; a file that grows past that
// is written anew as version 4 (4,096-byte sectors). Reads versions 3 and 4.
// Files are opened read-write and exclusively (an OS lock on the file), or
// read-only under a lock that other readers share but no writer, in
// direct mode: writes go to the file at once, and after each Commit the file
// on disk is a complete compound file. Every operation returns a Result: its
// HRESULT, and on failure what lies behind it (Errors.h).
//
// Handles (Storage, Stream) are cheap shared references; the file stays open
// while any handle to it lives. An element can be open through one handle
// at a time (a second open gives STG_E_ACCESSDENIED); an element that was
// removed or replaced makes its handles fail with STG_E_REVERTED.

#include "cfb/Errors.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cfb {

namespace internal {
class Document;
struct StorageState;
struct StreamState;
} // namespace internal

enum class ElementType : std::uint8_t { Storage = 1, Stream = 2, Root = 5 };

// What an enumeration tells about one element.
struct ElementInfo {
    std::u16string name;
    ElementType type = ElementType::Stream;
    std::uint64_t size = 0; // streams: bytes; storages: 0
    std::uint8_t clsid[16] = {};
    std::uint32_t stateBits = 0;
    std::uint64_t creationTime = 0;     // FILETIME
    std::uint64_t modificationTime = 0; // FILETIME
    // The element's directory entry: Storage::OpenStreamAt opens the stream
    // by it, with no lookup by name.
    std::uint32_t entry = 0xFFFFFFFF;
};

enum class SeekOrigin { Begin, Current, End };

class Stream {
public:
    Stream() = default;
    explicit operator bool() const noexcept { return m_state != nullptr; }

    // Reads up to size bytes at the seek position; *done gets the count read
    // (fewer only at the end of the stream). done may be null.
    Result Read(void* buffer, std::uint32_t size, std::uint32_t* done);
    // Writes size bytes at the seek position, growing the stream as needed.
    Result Write(const void* buffer, std::uint32_t size, std::uint32_t* done);
    Result Seek(std::int64_t offset, SeekOrigin origin, std::uint64_t* position);
    Result SetSize(std::uint64_t size);
    Result Size(std::uint64_t& size) const;
    // Direct mode: commits the whole file.
    Result Commit();
    // Lets go of the element; the release of the file's last handle commits
    // the file, and its failure is the result.
    Result Release() noexcept;

private:
    friend class Storage;
    std::shared_ptr<internal::StreamState> m_state;
};

class Storage {
public:
    Storage() = default;
    explicit operator bool() const noexcept { return m_state != nullptr; }

    // Creates a storage or a stream; an element of that name is replaced.
    Result CreateStorage(std::u16string_view name, Storage& out);
    Result CreateStream(std::u16string_view name, Stream& out);
    Result OpenStorage(std::u16string_view name, Storage& out);
    Result OpenStream(std::u16string_view name, Stream& out);
    // Removes an element; a storage goes with everything below it.
    Result DestroyElement(std::u16string_view name);
    // The elements directly below this storage, in directory order.
    Result EnumElements(std::vector<ElementInfo>& out) const;
    // The same elements one at a time, holding no list of them: visit is
    // called for each in directory order until it returns false. Reading
    // the streams it is told of (OpenStreamAt) is fine; changing this
    // storage's elements meanwhile is not. The failure of a directory read
    // ends the walk and is the result.
    Result ForEachElement(const std::function<bool(const ElementInfo&)>& visit) const;
    // Opens the stream of the directory entry an enumeration of this
    // storage gave (ElementInfo::entry): what OpenStream does for its name,
    // without the lookup. An entry that is no stream (or no longer one)
    // gives STG_E_FILENOTFOUND.
    Result OpenStreamAt(std::uint32_t entry, Stream& out);
    Result Stat(ElementInfo& out) const;
    // Direct mode: writes every change of the file to disk (data first,
    // then the allocation tables and the directory, the header last).
    Result Commit();
    // Only on the root of a file made with CreateMode::Atomic: commits, forces
    // the file to disk and renames it onto its target. Until then the file
    // has a temporary name in the target's folder, and it is deleted when the
    // last handle goes without this call.
    Result Complete();
    // Lets go of the element; the release of the file's last handle commits
    // the file, and its failure is the result.
    Result Release() noexcept;

private:
    // Creates or opens the storage or stream (by the handle's type) name.
    template <class Handle>
    HRESULT Element(std::u16string_view name, bool create, Handle& out);

    friend Result CreateCompoundFile(const std::string&, unsigned, Storage&);
    friend Result OpenCompoundFile(const std::string&, Storage&, unsigned);
    std::shared_ptr<internal::StorageState> m_state;
};

// Flags of CreateCompoundFile.
namespace CreateMode {
// Fail with STG_E_FILEALREADYEXISTS when the file exists.
inline constexpr unsigned FailIfThere = 0;
// Replace an existing file.
inline constexpr unsigned Replace = 1;
// Write under a temporary name and publish with Storage::Complete.
inline constexpr unsigned Atomic = 2;
} // namespace CreateMode

// Flags of OpenCompoundFile.
namespace OpenMode {
// Read-write, exclusively: no other opener at all.
inline constexpr unsigned ReadWrite = 0;
// Read-only, shared with other readers but never with a writer; every
// change fails with STG_E_ACCESSDENIED.
inline constexpr unsigned ReadOnly = 1;
} // namespace OpenMode

// Creates a new compound file (mode 0600) and gives its root storage. With
// Atomic | Replace the new file takes the permission bits (and, where the
// process may set it, the group) of the file it replaces.
Result CreateCompoundFile(const std::string& path, unsigned mode, Storage& root);
// Opens an existing regular file that holds a compound file; anything else
// at path (a folder, a FIFO, a device) is refused at once.
Result OpenCompoundFile(const std::string& path, Storage& root, unsigned mode = OpenMode::ReadWrite);

// Name rules of elements: 1 to 31 UTF-16 code units, none of / \ : !
bool IsValidName(std::u16string_view name);
// The directory order of names: shorter first, then upper-cased code units.
int CompareNames(std::u16string_view a, std::u16string_view b);

} // namespace cfb
