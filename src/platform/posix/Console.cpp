#include "platform/Console.h"

#include <sys/stat.h>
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

bool StdoutAndStderrAreOne()
{
    struct stat out {}, err {};
    if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0) return false;
    return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

} // namespace platform
