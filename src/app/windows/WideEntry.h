#pragma once
// The Windows entry: the arguments as the system gives them, in UTF-16,
// handed on in UTF-8 as the POSIX one takes them.

#include "app/Quillory.h"

namespace bcp {

// Converts argv to UTF-8, wipes each wide argument once converted, and runs
// QuilloryEntry with commands.
int QuilloryWideEntry(int argc, wchar_t** argv, const TCommandSet& commands = {});

} // namespace bcp
