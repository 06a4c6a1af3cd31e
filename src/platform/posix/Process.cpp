#include "platform/Process.h"

#include <malloc.h>

namespace platform {

void TuneAllocator()
{
    // The threads of a split search each decode entries in a malloc arena of
    // their own, and the writer frees them: with an arena per thread the freed
    // memory lies scattered over several arenas, and the resident size grows
    // with the number of objects. Two arenas keep it flat at no cost in speed.
    mallopt(M_ARENA_MAX, 2);
}

} // namespace platform
