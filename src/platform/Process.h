#pragma once
// Settings of the process itself, made once at its start.

namespace platform {

// Tunes the memory allocator for the tool's threads.
void TuneAllocator();

} // namespace platform
