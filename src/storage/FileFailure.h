#pragma once
// Explanations of backup-file failures for the user: what went wrong, from
// the compound-file library's result code and the errno, reason and damage
// detail behind it.

#include <string>

#include "cfb/Errors.h"

namespace bcp {

// "truncated", "not a compound file", "a directory", "permission denied",
// "read-only file system", "no space left on the device",
// "damaged: directory entry 17: child 900 out of range", ...
std::string DescribeFileFailure(cfb::HRESULT code, const cfb::FileFailure& failure, const std::string& detail);

} // namespace bcp
