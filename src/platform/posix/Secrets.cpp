#include "platform/Secrets.h"

#include <sys/prctl.h>

#include <cstring>

namespace platform {

void WipeMemory(void* data, size_t size) { explicit_bzero(data, size); }

int DisableCrashDumps()
{
    const int before = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    return before < 0 ? 1 : before;
}

void RestoreCrashDumps(int before)
{
    // 2 (root-readable cores only) cannot be set back: then it stays off.
    if (before == 1) ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

} // namespace platform
