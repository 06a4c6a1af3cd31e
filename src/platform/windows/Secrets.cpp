#include "platform/Secrets.h"

#include <windows.h>

namespace platform {

void WipeMemory(void* data, size_t size) { SecureZeroMemory(data, size); }

// Windows Error Reporting writes a dump of a crashed process unless the
// process has asked for no fault report; the error mode is that request.
int DisableCrashDumps()
{
    const UINT before = GetErrorMode();
    SetErrorMode(before | SEM_NOGPFAULTERRORBOX);
    return static_cast<int>(before);
}

void RestoreCrashDumps(int before) { SetErrorMode(static_cast<UINT>(before)); }

} // namespace platform
