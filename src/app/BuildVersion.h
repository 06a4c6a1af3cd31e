#pragma once
// The version of the tool and the commit it was built from (a source file
// made at build time defines them).

namespace bcp {

const char* QuilloryVersion();
const char* QuilloryCommit();  // "unknown" outside a git checkout

} // namespace bcp
