#include "platform/Process.h"

namespace platform {

// The system's heap has no per-thread arenas to bound.
void TuneAllocator() {}

void SetAllocatorArenas(int) {}

void ReleaseFreeMemory() {}

// Handles and sockets have no small per-process limit to run into.
std::string DescriptorShortage() { return {}; }

} // namespace platform
