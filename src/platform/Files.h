#pragma once
// Files outside the backup file itself: whether a path names anything, and
// the append-only trace files.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

// Does anything (a file, a folder) exist under the path?
bool PathExists(const std::string& utf8Path);

// Opens a file for appending, creating it readable by its owner alone; a
// symbolic link, anything but a regular file and a file another account
// owns are refused with the reason in why. -1 on failure.
int OpenOwnAppendFile(const std::string& utf8Path, std::string& why);
// Writes all bytes, or stops at the first failure; never throws.
void WriteAll(int file, std::string_view bytes);
void CloseFile(int file);

// A temporary file for data spilled out of memory, opened for reading and
// writing, readable by its owner alone and gone once closed (on POSIX it has
// no name at all): in $TMPDIR, else /tmp, on POSIX; in the user's temporary
// folder (TMP, TEMP) on Windows. nullptr when none can be made.
std::FILE* OpenTemporaryFile();
// Moves a stdio file to a 64-bit offset.
bool SeekFile(std::FILE* file, std::uint64_t offset);

} // namespace platform
