#include "app/windows/WideEntry.h"

#include <string>
#include <vector>

#include "platform/Secrets.h"

// After our headers: the system's macros would rename the registry
// interface's constants.
#include <windows.h>

namespace bcp {

int QuilloryWideEntry(int argc, wchar_t** argv, const TCommandSet& commands)
{
    std::vector<std::string> texts;
    texts.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
        if (n > 1) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, text.data(), n, nullptr, nullptr);
        texts.push_back(std::move(text));
        // The wide copy is no longer needed: a password in it goes now.
        platform::WipeMemory(argv[i], wcslen(argv[i]) * sizeof(wchar_t));
    }
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return QuilloryEntry(argc, pointers.data(), commands);
}

} // namespace bcp
