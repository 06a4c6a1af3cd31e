#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

bool PathExists(const std::string& utf8Path)
{
    struct stat st {};
    return ::stat(utf8Path.c_str(), &st) == 0;
}

int OpenOwnAppendFile(const std::string& utf8Path, std::string& why)
{
    // Non-blocking, so that a FIFO without a reader is refused at once
    // instead of holding the process.
    const int fd =
        ::open(utf8Path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) {
        const int error = errno;
        // ENXIO: a FIFO (or socket) that no one reads.
        why = error == ELOOP ? "it is a symbolic link" : error == ENXIO ? "not a regular file" : std::strerror(error);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
    } else if (st.st_uid != ::geteuid()) {
        why = "owned by another account (uid " + std::to_string(st.st_uid) + ")";
    } else {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        return fd;
    }
    ::close(fd);
    return -1;
}

void WriteAll(int file, std::string_view bytes)
{
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(file, p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void CloseFile(int file) { ::close(file); }

std::FILE* OpenTemporaryFile()
{
    const char* dir = std::getenv("TMPDIR");
    std::string path = (dir && *dir ? std::string(dir) : std::string("/tmp")) + "/quillory-XXXXXX";
    // mkostemp makes the file for its owner alone; its name goes at once.
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return nullptr;
    ::unlink(path.c_str());
    std::FILE* file = ::fdopen(fd, "w+b");
    if (!file) ::close(fd);
    return file;
}

bool SeekFile(std::FILE* file, std::uint64_t offset)
{
    return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

} // namespace platform
