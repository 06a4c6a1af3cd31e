/*
 * Tunes the allocator before QuilloryEntry runs, then returns its exit code.
 */
#include "app/Quillory.h"
#include "platform/Process.h"

int main(int argc, char** argv)
{
    platform::TuneAllocator();
    return bcp::QuilloryEntry(argc, argv);
}
