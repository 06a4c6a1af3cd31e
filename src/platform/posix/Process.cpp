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
    // The threads of a split search each decode entries in a malloc arena of
    // their own, and the writer frees them: with an arena per thread the freed
    // memory lies scattered over several arenas, and the resident size grows
    // with the number of objects. Two arenas keep it flat at no cost in speed.
    mallopt(M_ARENA_MAX, 2);
}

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
