#include "platform/CommandLine.h"

namespace platform {

// /proc/<pid>/cmdline reads argv's own memory, which the caller wipes.
void WipeCommandLineArgument(size_t, const std::string&) {}

} // namespace platform
