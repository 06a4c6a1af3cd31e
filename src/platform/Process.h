#pragma once
// Settings of the process itself, made once at its start, and its limits.

#include <string>

namespace platform {

// Tunes the memory allocator for the tool's threads.
void TuneAllocator();

// At most arenas malloc arenas from here on, for a step whose threads
// allocate at once (TuneAllocator keeps two).
void SetAllocatorArenas(int arenas);

// Gives the system back the memory the allocator holds free, after a step
// whose threads freed much of what they used.
void ReleaseFreeMemory();

// Empty while the process can open one more file; otherwise why not, as
// "too many open files: <system text> (at most <n> may be open; see
// ulimit -n)" for the process's own limit, or with the system's text alone
// when the whole system is out of them. A process at its limit fails
// wherever it next needs a descriptor (a DNS query, a socket, a library it
// loads, a credential cache), and each of those says so in its own words.
std::string DescriptorShortage();

} // namespace platform
