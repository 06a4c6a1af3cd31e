#include "storage/FileFailure.h"

#include <windows.h>

#include <string>

namespace bcp {

// The failure's osError is a Windows error code here.
std::string DescribeFileFailure(cfb::HRESULT code, const cfb::FileFailure& failure, const std::string& detail)
{
    if (failure.reason == "damaged" && !detail.empty()) return "damaged: " + detail;
    if (!failure.reason.empty()) return failure.reason;
    switch (static_cast<DWORD>(failure.osError)) {
    case 0: return detail.empty() ? std::string(cfb::DescribeError(code)) : "damaged: " + detail;
    case ERROR_DIRECTORY: return "a directory";
    case ERROR_ACCESS_DENIED: return "permission denied";
    case ERROR_WRITE_PROTECT: return "read-only file system";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "no space left on the device";
    case ERROR_FILE_TOO_LARGE: return "the file is too large for the file system";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "no such file or folder";
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT: return "input/output error";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return "in use by another program";
    default: return "Windows error " + std::to_string(failure.osError);
    }
}

} // namespace bcp
