#pragma once
// UTF-8 and UTF-16 on Windows, and paths in the form without a length limit.

#include <string>

namespace platform::windows {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);
// The absolute path, with "\\?\" before it when it is longer than MAX_PATH.
std::wstring LongPath(const std::string& utf8Path);

} // namespace platform::windows
