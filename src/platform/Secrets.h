#pragma once
// Keeping secrets out of reach: memory wiped so that the compiler cannot
// leave the writes out, and no copy of the process's memory in a crash dump
// while a secret is held, where the system lets a process say so.

#include <cstddef>

namespace platform {

void WipeMemory(void* data, size_t size);

// Turns crash dumps of this process off; the result is what
// RestoreCrashDumps needs to put back the state before.
int DisableCrashDumps();
void RestoreCrashDumps(int before);

} // namespace platform
