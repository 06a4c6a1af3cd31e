/*
 * Passes the arguments to QuilloryEntry and returns its exit code.
 */
#include "app/Quillory.h"

int main(int argc, char** argv) { return bcp::QuilloryEntry(argc, argv); }
