#pragma once
// The system calls of the POSIX file layer, replaceable by tests.

#include <sys/stat.h>
#include <sys/types.h>

#include "cfb/Errors.h"

namespace cfb::internal {

// The system calls the file layer makes. Tests replace entries to inject
// failures (ENOSPC, EIO, EINTR, short writes); Reset() puts the real ones back.
struct SystemCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*pread)(int fd, void* buffer, size_t len, off_t offset);
    ssize_t (*pwrite)(int fd, const void* buffer, size_t len, off_t offset);
    int (*ftruncate)(int fd, off_t size);
    int (*fsync)(int fd);
    int (*fstat)(int fd, struct stat* st);
    int (*fchmod)(int fd, mode_t mode);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*flock)(int fd, int operation);
    int (*close)(int fd);
    int (*lstat)(const char* path, struct stat* st);
    int (*rename)(const char* from, const char* to);
    int (*renameNoReplace)(const char* from, const char* to);
    int (*linkat)(int fromDir, const char* from, int toDir, const char* to, int flags);
    int (*unlink)(const char* path);

    static SystemCalls& Get();
    static void Reset();
};

HRESULT ErrnoToResult(int err, bool writing);

} // namespace cfb::internal
