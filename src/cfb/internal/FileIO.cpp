#include "cfb/internal/FileIO.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace cfb::internal {

HRESULT ErrnoToResult(int err, bool writing)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG: return STG_E_PATHNOTFOUND;
    case EEXIST: return STG_E_FILEALREADYEXISTS;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return STG_E_ACCESSDENIED;
    case EMFILE:
    case ENFILE: return STG_E_TOOMANYOPENFILES;
    case ENOMEM: return STG_E_INSUFFICIENTMEMORY;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return STG_E_MEDIUMFULL;
    case EWOULDBLOCK: return STG_E_SHAREVIOLATION;
    default: return writing ? STG_E_WRITEFAULT : STG_E_READFAULT;
    }
}

std::string FolderOf(const std::string& path)
{
    std::string::size_type slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool ParentFolderExists(const std::string& path)
{
    struct stat st;
    return ::stat(FolderOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

static HRESULT OpenError(int err, const std::string& path)
{
    if (err == ENOENT) return ParentFolderExists(path) ? STG_E_FILENOTFOUND : STG_E_PATHNOTFOUND;
    return ErrnoToResult(err, false);
}

HRESULT File::Adopt(int fd, const std::string& path)
{
    m_fd = fd;
    m_path = path;
    HRESULT h = Lock();
    if (Failed(h)) { Close(); return h; }
    struct stat st;
    if (::fstat(m_fd, &st) != 0) { int e = errno; Close(); return ErrnoToResult(e, false); }
    if (!S_ISREG(st.st_mode)) { Close(); return STG_E_ACCESSDENIED; }
    m_size = std::uint64_t(st.st_size);
    return S_OK;
}

HRESULT File::Lock()
{
    while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? STG_E_SHAREVIOLATION : STG_E_LOCKVIOLATION;
    }
    return S_OK;
}

HRESULT File::CreateNew(const std::string& path)
{
    Close();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return OpenError(errno, path);
    return Adopt(fd, path);
}

HRESULT File::CreateReplace(const std::string& path)
{
    Close();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return OpenError(errno, path);
    HRESULT h = Adopt(fd, path);
    if (Failed(h)) return h;
    // Only once the lock is ours is another holder's file emptied.
    if (::ftruncate(m_fd, 0) != 0 || ::fchmod(m_fd, 0600) != 0) {
        int e = errno;
        Close();
        return ErrnoToResult(e, true);
    }
    m_size = 0;
    return S_OK;
}

HRESULT File::CreateTemporary(const std::string& target)
{
    Close();
    std::string name = FolderOf(target) + "/." + target.substr(target.find_last_of('/') + 1) + ".XXXXXX";
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    int fd = ::mkostemp(buf.data(), O_CLOEXEC); // mode 0600
    if (fd < 0) return OpenError(errno, target);
    std::string tmp(buf.data());
    HRESULT h = Adopt(fd, tmp);
    if (Failed(h)) ::unlink(tmp.c_str());
    return h;
}

HRESULT File::OpenExisting(const std::string& path)
{
    Close();
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return OpenError(errno, path);
    return Adopt(fd, path);
}

HRESULT File::ReadAt(std::uint64_t offset, void* buffer, std::size_t len)
{
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (len > 0) {
        if (offset >= m_size) { std::memset(p, 0, len); return S_OK; }
        ssize_t n = ::pread(m_fd, p, len, off_t(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrnoToResult(errno, false);
        }
        if (n == 0) { std::memset(p, 0, len); return S_OK; }
        p += n;
        len -= std::size_t(n);
        offset += std::uint64_t(n);
    }
    return S_OK;
}

HRESULT File::WriteAt(std::uint64_t offset, const void* buffer, std::size_t len)
{
    auto* p = static_cast<const std::uint8_t*>(buffer);
    while (len > 0) {
        ssize_t n = ::pwrite(m_fd, p, len, off_t(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrnoToResult(errno, true);
        }
        if (n == 0) return STG_E_WRITEFAULT;
        p += n;
        len -= std::size_t(n);
        offset += std::uint64_t(n);
        if (offset > m_size) m_size = offset;
    }
    return S_OK;
}

HRESULT File::Extend(std::uint64_t size)
{
    if (size <= m_size) return S_OK;
    if (::ftruncate(m_fd, off_t(size)) != 0) return ErrnoToResult(errno, true);
    m_size = size;
    return S_OK;
}

HRESULT File::Sync()
{
    return ::fsync(m_fd) == 0 ? S_OK : ErrnoToResult(errno, true);
}

void File::Close()
{
    if (m_fd >= 0) ::close(m_fd); // closing drops the lock
    m_fd = -1;
    m_size = 0;
}

} // namespace cfb::internal
