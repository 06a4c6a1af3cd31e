#pragma once
// The standard output and error streams, written in UTF-8 text. On a
// Windows console the text goes in as UTF-16 (the console's own form);
// redirected, the UTF-8 bytes go out as they are, line ends included.

#include <string_view>

namespace platform {

void WriteStdout(std::string_view utf8);
// Whatever standard output holds back goes first.
void WriteStderr(std::string_view utf8);
// Is the stream a terminal (a console window)?
bool StdoutIsTerminal();
bool StderrIsTerminal();
// Do both streams go to one file or pipe (a log taking both)?
bool StdoutAndStderrAreOne();

} // namespace platform
