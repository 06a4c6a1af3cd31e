#include "platform/Console.h"

#include <unistd.h>

#include <cstdio>

namespace platform {

void WriteStdout(std::string_view utf8)
{
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    // Flushed at once, so the order with other output (traces on standard
    // error) stays as it happened.
    std::fflush(stdout);
}

void WriteStderr(std::string_view utf8)
{
    std::fflush(stdout);
    std::fwrite(utf8.data(), 1, utf8.size(), stderr);
    std::fflush(stderr);
}

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

} // namespace platform
