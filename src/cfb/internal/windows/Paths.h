#pragma once
// Paths on Windows: the library's UTF-8 paths as the wide paths the file
// functions take, in the long form where they are longer than MAX_PATH.

#include <string>

namespace cfb::internal {

std::wstring Widen(const std::string& utf8);
// The absolute path, with "\\?\" (or "\\?\UNC\") before it when it is
// longer than the classic limit, so that the path's length does not matter.
std::wstring LongPath(const std::string& path);
// The absolute path without the long form's prefix (what a rename takes).
std::wstring FullPath(const std::string& path);

} // namespace cfb::internal
