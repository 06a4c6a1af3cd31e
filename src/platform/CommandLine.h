#pragma once
// The copies of the process's command line that other programs read as its
// command line.

#include <cstddef>
#include <string>

namespace platform {

// Overwrites argument index (0 is the program) with zero characters in every
// copy of the command line the system keeps for the process apart from the
// argv that main got, each copy keeping its length. value is the argument
// as main got it (UTF-8): only text that reads back as value is overwritten,
// so a copy that splits the line otherwise keeps its other arguments. On
// Windows these are the buffers of GetCommandLineW and GetCommandLineA and
// the C library's copies of them; on POSIX argv itself is what others read,
// and there is no other copy.
void WipeCommandLineArgument(size_t index, const std::string& value);

} // namespace platform
