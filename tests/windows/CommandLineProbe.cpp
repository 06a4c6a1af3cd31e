// The tool's Windows entry with a backup command that, in place of a
// backup, writes what the process's copies of its command line hold once
// the arguments have been read: GetCommandLineW's and GetCommandLineA's
// buffers and the C library's copies, each for the length it had at the
// start, into <QUILLORY_TEST_PROBE_OUT>.w, .a, .crtw and .crta.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "app/windows/WideEntry.h"

#include <corecrt_startup.h>
#include <windows.h>

namespace {

void WriteBytes(const std::string& path, const void* data, size_t size)
{
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const char* out = std::getenv("QUILLORY_TEST_PROBE_OUT");
    if (!out) return 99;
    const std::string base = out;
    const wchar_t* wide = GetCommandLineW();
    const char* ansi = GetCommandLineA();
    const wchar_t* crtWide = _wcmdln;
    const char* crtAnsi = _acmdln;
    const size_t wideLength = std::wcslen(wide), ansiLength = std::strlen(ansi);
    const size_t crtWideLength = crtWide ? std::wcslen(crtWide) : 0, crtAnsiLength = crtAnsi ? std::strlen(crtAnsi) : 0;
    bcp::TCommandSet commands;
    commands.runBackup = [&](const bcp::TRunSettings&, const SmartPtr<torva::ITraceService>&) {
        WriteBytes(base + ".w", wide, wideLength * sizeof(wchar_t));
        WriteBytes(base + ".a", ansi, ansiLength);
        if (crtWide) WriteBytes(base + ".crtw", crtWide, crtWideLength * sizeof(wchar_t));
        if (crtAnsi) WriteBytes(base + ".crta", crtAnsi, crtAnsiLength);
    };
    return bcp::QuilloryWideEntry(argc, argv, commands);
}
