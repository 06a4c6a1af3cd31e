#pragma once
// The open file under a compound file: POSIX I/O with the whole-file lock,
// failures mapped to the structured-storage result codes.

#include "cfb/Errors.h"

#include <cstdint>
#include <string>

namespace cfb::internal {

HRESULT ErrnoToResult(int err, bool writing);

class File {
public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { Close(); }

    // A new file, mode 0600; STG_E_FILEALREADYEXISTS when the path exists.
    HRESULT CreateNew(const std::string& path);
    // Creates or empties the file at path, mode 0600.
    HRESULT CreateReplace(const std::string& path);
    // A new file of a unique name beside target (".name.XXXXXX"), mode 0600.
    HRESULT CreateTemporary(const std::string& target);
    // Opens an existing file read-write.
    HRESULT OpenExisting(const std::string& path);

    bool IsOpen() const { return m_fd >= 0; }
    const std::string& Path() const { return m_path; }
    void SetPath(std::string path) { m_path = std::move(path); }
    std::uint64_t Size() const { return m_size; }

    // Reads len bytes at offset; bytes past the end of the file read as zeros.
    HRESULT ReadAt(std::uint64_t offset, void* buffer, std::size_t len);
    HRESULT WriteAt(std::uint64_t offset, const void* buffer, std::size_t len);
    // Grows the file to at least size bytes (the new part reads as zeros).
    HRESULT Extend(std::uint64_t size);
    HRESULT Sync();
    void Close();

private:
    HRESULT Lock();
    HRESULT Adopt(int fd, const std::string& path);

    int m_fd = -1;
    std::string m_path;
    std::uint64_t m_size = 0;
};

// The folder that holds path ("." for a bare name, "/" at the top).
std::string FolderOf(const std::string& path);
// Does the folder that would hold path exist?
bool ParentFolderExists(const std::string& path);

} // namespace cfb::internal
