#pragma once
// Runs a program as a process of its own and returns what it printed on
// standard output and standard error, and its exit code: posix_spawn on
// POSIX, CreateProcessW on Windows (the arguments quoted so that the
// program's C library gives them back as they are here).

#include <string>
#include <vector>

namespace testcommon {

struct TProcessRun {
    int code = -1; // the exit code; -1 when the process ended otherwise (a signal)
    std::string out, err;
};

struct TProcessOptions {
    std::string dir;              // the folder the process starts in; empty: this process's
    std::vector<std::string> env; // NAME=VALUE entries set for the process (others are inherited)
};

// program is a path (no search of PATH); args are the arguments after it.
// Standard input is empty. Throws std::runtime_error when the process
// cannot be started.
TProcessRun RunProcess(const std::string& program, const std::vector<std::string>& args,
                       const TProcessOptions& options = {});

} // namespace testcommon
