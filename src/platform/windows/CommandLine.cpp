#include "platform/CommandLine.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string_view>
#include <vector>

#include <corecrt_startup.h>
#include <windows.h>

#include "platform/Secrets.h"

namespace platform {

namespace {

// One argument of a command line: where its text lies in the line, quotes
// and escapes included, and what it reads as.
template <class Char>
struct TArgument {
    size_t begin = 0, end = 0;
    std::basic_string<Char> value;
};

bool IsBlank(int c) { return c == ' ' || c == '\t'; }

// Splits a command line as the C library does for main: the program's name
// up to the next quote (or blank), without escapes; then arguments split at
// blanks outside quotes, where 2n backslashes before a quote are n
// backslashes and the quote opens or closes, 2n+1 are n and a quote of the
// text, and "" inside quotes is a quote of the text.
template <class Char>
std::vector<TArgument<Char>> SplitCommandLine(std::basic_string_view<Char> line)
{
    std::vector<TArgument<Char>> args;
    size_t i = 0;
    TArgument<Char> program;
    if (i < line.size() && line[i] == '"') {
        ++i;
        while (i < line.size() && line[i] != '"') program.value += line[i++];
        if (i < line.size()) ++i;
    } else {
        while (i < line.size() && !IsBlank(line[i])) program.value += line[i++];
    }
    program.end = i;
    args.push_back(program);
    for (;;) {
        while (i < line.size() && IsBlank(line[i])) ++i;
        if (i >= line.size()) break;
        TArgument<Char> arg;
        arg.begin = i;
        bool quoted = false;
        while (i < line.size() && (quoted || !IsBlank(line[i]))) {
            size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
            if (i < line.size() && line[i] == '"') {
                arg.value.append(backslashes / 2, Char('\\'));
                if (backslashes % 2 == 1) {
                    arg.value += Char('"');
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg.value += Char('"');
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.value.append(backslashes, Char('\\'));
                if (i < line.size() && (quoted || !IsBlank(line[i]))) arg.value += line[i++];
            }
        }
        arg.end = i;
        args.push_back(arg);
    }
    return args;
}

// Zeroes argument index of the line in buffer (length characters, zeros
// of earlier wipes included) when it reads as value; otherwise every
// argument after the program's name that does.
template <class Char>
void WipeIn(Char* buffer, size_t length, size_t index, const std::basic_string<Char>& value)
{
    if (!buffer || value.empty()) return;
    const std::basic_string_view<Char> line(buffer, length);
    const auto args = SplitCommandLine(line);
    const auto wipe = [&](const TArgument<Char>& a) { WipeMemory(buffer + a.begin, (a.end - a.begin) * sizeof(Char)); };
    if (index > 0 && index < args.size() && args[index].value == value) {
        wipe(args[index]);
        return;
    }
    for (size_t i = 1; i < args.size(); ++i)
        if (args[i].value == value) wipe(args[i]);
}

std::wstring Wide(const std::string& utf8)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

// The text in the system's ANSI code page, as GetCommandLineA holds it.
std::string Ansi(const std::wstring& wide)
{
    const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
    return text;
}

} // namespace

void WipeCommandLineArgument(size_t index, const std::string& value)
{
    const std::wstring wide = Wide(value);
    const std::string ansi = Ansi(wide);
    // GetCommandLineW is the process's own buffer, the one other programs
    // read; GetCommandLineA is the system's copy of it in the ANSI code page,
    // and the C library may keep a copy of each.
    // Their lengths as they were before the first wipe, which ends them
    // early for anything that reads up to the first zero.
    wchar_t* const wideLine = GetCommandLineW();
    char* const ansiLine = GetCommandLineA();
    static const size_t wideLength = wideLine ? std::wcslen(wideLine) : 0;
    static const size_t ansiLength = ansiLine ? std::strlen(ansiLine) : 0;
    static const size_t crtWideLength = _wcmdln ? std::wcslen(_wcmdln) : 0;
    static const size_t crtAnsiLength = _acmdln ? std::strlen(_acmdln) : 0;
    WipeIn(wideLine, wideLength, index, wide);
    WipeIn(ansiLine, ansiLength, index, ansi);
    if (_wcmdln && _wcmdln != wideLine) WipeIn(_wcmdln, crtWideLength, index, wide);
    if (_acmdln && _acmdln != ansiLine) WipeIn(_acmdln, crtAnsiLength, index, ansi);
    // The C library's narrow argv, made beside the wide one that wmain got.
    if (__argv && index < static_cast<size_t>(__argc) && __argv[index] && ansi == __argv[index])
        WipeMemory(__argv[index], std::strlen(__argv[index]));
}

} // namespace platform
