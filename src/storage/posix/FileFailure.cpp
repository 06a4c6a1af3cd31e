#include "storage/FileFailure.h"

#include <cerrno>
#include <cstring>

namespace bcp {

std::string DescribeFileFailure(cfb::HRESULT code, const cfb::FileFailure& failure, const std::string& detail)
{
    if (failure.reason == "damaged" && !detail.empty()) return "damaged: " + detail;
    if (!failure.reason.empty()) return failure.reason;
    switch (failure.osError) {
    case 0: return detail.empty() ? std::string(cfb::DescribeError(code)) : "damaged: " + detail;
    case EISDIR: return "a directory";
    case EACCES:
    case EPERM: return "permission denied";
    case EROFS: return "read-only file system";
    case ENOSPC: return "no space left on the device";
    case EDQUOT: return "disk quota exceeded";
    case EFBIG: return "the file is too large for the file system";
    case ENOENT: return "no such file or folder";
    case ENOTDIR: return "a part of the path is not a folder";
    case EIO: return "input/output error";
    case EWOULDBLOCK: return "in use by another program";
    default: return std::strerror(failure.osError);
    }
}

} // namespace bcp
