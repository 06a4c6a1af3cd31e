#pragma once
// The open file under a compound file: positional I/O with the whole-file
// lock, failures mapped to the structured-storage result codes. This is the
// only part of the library that calls the operating system: posix/FileIO.cpp
// (every call through SystemCalls, so tests can make any of them fail) or
// windows/FileIO.cpp, whichever the build's system is. A failure's osError
// is errno, or the Windows error code.

#include "cfb/Errors.h"

#include <cstdint>
#include <string>
#include <utility>

namespace cfb::internal {

// What lies behind this thread's last failure; the public call that met it
// hands it to its caller in its Result.
FileFailure& LastFailure();
// Records a failure and returns its result.
HRESULT Fail(HRESULT h, int osError, std::string reason = std::string());

enum class Access { ReadOnly, ReadWrite };

class File {
public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { Close(); }

    // A new file only its owner may use (mode 0600, or a protected DACL that
    // grants the current account alone); STG_E_FILEALREADYEXISTS when the
    // path exists.
    HRESULT CreateNew(const std::string& path);
    // Creates or empties the file at path, owner only as above.
    HRESULT CreateReplace(const std::string& path);
    // A new file, mode 0600, in the folder of target that has no name until
    // Publish: unnamed where the file system allows it, otherwise named
    // ".name.XXXXXX" and removed when the process gets SIGINT, SIGTERM or
    // SIGHUP (on Windows Ctrl+C, Ctrl+Break or the console's closing), or
    // when the file is closed unpublished.
    HRESULT CreateTemporary(const std::string& target);
    // Opens an existing regular file; read-only under a shared lock,
    // read-write under an exclusive one.
    HRESULT OpenExisting(const std::string& path, Access access);
    // Takes the exclusive lock of an existing regular file without opening
    // it for writing; S_OK with nothing held when there is no file at path.
    HRESULT LockExisting(const std::string& path);
    // Gives this file the protection of other: its permission bits and, where
    // the process may set it, its group; on Windows its DACL.
    HRESULT CopyPermissions(const File& other);
    // Gives the temporary file the name target: over an existing file when
    // replace is set, otherwise STG_E_FILEALREADYEXISTS if one appeared.
    HRESULT Publish(const std::string& target, bool replace);
    // Gives the temporary file the name of open, a file this process holds
    // open, in its place; open keeps its file on failure. Windows renames
    // nothing over an open file, so there open is closed just before the
    // rename and opened again if the rename fails (which leaves it closed
    // when another program took the file in between).
    HRESULT PublishOver(File& open);

    // Exchanges the open files of this and other (descriptor, name, lock,
    // temporary state).
    void Swap(File& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        std::swap(m_path, other.m_path);
        std::swap(m_size, other.m_size);
        std::swap(m_access, other.m_access);
        std::swap(m_temporary, other.m_temporary);
        std::swap(m_slot, other.m_slot);
    }

    bool IsOpen() const { return m_fd >= 0; }
    bool IsTemporary() const { return m_temporary; }
    Access Mode() const { return m_access; }
    const std::string& Path() const { return m_path; }
    std::uint64_t Size() const { return m_size; }

    // Reads len bytes at offset; bytes past the end of the file read as zeros.
    HRESULT ReadAt(std::uint64_t offset, void* buffer, std::size_t len);
    HRESULT WriteAt(std::uint64_t offset, const void* buffer, std::size_t len);
    // Grows the file to at least size bytes (the new part reads as zeros).
    HRESULT Extend(std::uint64_t size);
    HRESULT Sync();
    // Closes the file (which drops its lock); a temporary file that was never
    // published is removed.
    void Close();

private:
    HRESULT Lock(int operation);
    HRESULT Adopt(int fd, const std::string& path, int lock);

    int m_fd = -1; // a C runtime descriptor on Windows, over the file's handle
    std::string m_path; // empty for an unnamed temporary file
    std::uint64_t m_size = 0;
    Access m_access = Access::ReadWrite;
    bool m_temporary = false;
    int m_slot = -1; // the signal cleanup's entry of a named temporary file
};

// The folder that holds path ("." for a bare name, "/" at the top).
std::string FolderOf(const std::string& path);
// Does the folder that would hold path exist?
bool ParentFolderExists(const std::string& path);

enum class PathKind { Missing, Directory, Other };
PathKind KindOf(const std::string& path);

} // namespace cfb::internal
