#include "platform/Process.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

void TuneAllocator()
{
    // The threads of a split search decode entries that the main thread
    // frees, and the backup's unit writer frees the texts the main thread
    // made. With an arena per thread the freed memory lies scattered over
    // many arenas and the resident size grows with the number of objects;
    // with two, the six busy threads of a backup wait on each other's arena
    // locks (at 50,000 computers it took 3.3 s with two, 2.5 to 2.9 s with
    // four, at 1 MiB more). Four keep the memory about flat, and the waits few.
    mallopt(M_ARENA_MAX, 4);
}

void SetAllocatorArenas(int arenas) { mallopt(M_ARENA_MAX, arenas); }

void ReleaseFreeMemory() { malloc_trim(0); }

std::string DescriptorShortage()
{
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    const int error = errno;
    if (error != EMFILE && error != ENFILE) return {};
    std::string why = "too many open files: " + std::string(std::strerror(error));
    rlimit limit{};
    if (error == EMFILE && ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        why += " (at most " + std::to_string(limit.rlim_cur) + " may be open; see ulimit -n)";
    return why;
}

} // namespace platform
