#include "platform/Process.h"

namespace platform {

// The system's heap has no per-thread arenas to bound.
void TuneAllocator() {}

} // namespace platform
