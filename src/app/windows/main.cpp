// The Windows entry point takes the arguments as the system gives them, in
// UTF-16, and hands them on in UTF-8 as the POSIX one does.

#include "app/windows/WideEntry.h"
#include "platform/Process.h"

int wmain(int argc, wchar_t** argv)
{
    platform::TuneAllocator();
    return bcp::QuilloryWideEntry(argc, argv);
}
