// The helpers that start other programs through the shell: built where a
// POSIX shell and popen exist.
#include "CfbTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <sys/wait.h>

namespace cfbtest {

// Only standard output is collected; standard error goes where this process's goes. status may be
// null; otherwise it gets the exit code, or -1 when popen fails or the shell is ended by a signal.
std::string RunCommand(const std::string& command, int* status)
{
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    std::array<char, 65536> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    int rc = ::pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

std::string Quote(const std::string& s)
{
    std::string q = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the text, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string OlefileDump(const std::string& file)
{
    int status = 0;
    const std::string script = std::string(QUILLORY_SOURCE_DIR) + "/tests/common/olefile_dump.py";
    std::string out = RunCommand("/usr/bin/python3 " + Quote(script) + " " + Quote(file), &status);
    EXPECT_EQ(status, 0) << out;
    return SortLines(out);
}

} // namespace cfbtest
