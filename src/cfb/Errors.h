// Result codes of the compound-file library: the HRESULT values that the
// structured-storage API of Windows returns, so callers can test them unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace cfb {

using HRESULT = std::int32_t;

constexpr HRESULT hr(std::uint32_t code) { return static_cast<HRESULT>(code); }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;

inline constexpr HRESULT E_FAIL = hr(0x80004005);
inline constexpr HRESULT E_POINTER = hr(0x80004003);
inline constexpr HRESULT E_INVALIDARG = hr(0x80070057);
inline constexpr HRESULT E_OUTOFMEMORY = hr(0x8007000E);

inline constexpr HRESULT STG_E_INVALIDFUNCTION = hr(0x80030001);
inline constexpr HRESULT STG_E_FILENOTFOUND = hr(0x80030002);
inline constexpr HRESULT STG_E_PATHNOTFOUND = hr(0x80030003);
inline constexpr HRESULT STG_E_TOOMANYOPENFILES = hr(0x80030004);
inline constexpr HRESULT STG_E_ACCESSDENIED = hr(0x80030005);
inline constexpr HRESULT STG_E_INVALIDHANDLE = hr(0x80030006);
inline constexpr HRESULT STG_E_INSUFFICIENTMEMORY = hr(0x80030008);
inline constexpr HRESULT STG_E_INVALIDPOINTER = hr(0x80030009);
inline constexpr HRESULT STG_E_WRITEFAULT = hr(0x8003001D);
inline constexpr HRESULT STG_E_READFAULT = hr(0x8003001E);
inline constexpr HRESULT STG_E_SHAREVIOLATION = hr(0x80030020);
inline constexpr HRESULT STG_E_LOCKVIOLATION = hr(0x80030021);
inline constexpr HRESULT STG_E_FILEALREADYEXISTS = hr(0x80030050);
inline constexpr HRESULT STG_E_INVALIDPARAMETER = hr(0x80030057);
inline constexpr HRESULT STG_E_MEDIUMFULL = hr(0x80030070);
inline constexpr HRESULT STG_E_INVALIDHEADER = hr(0x800300FB);
inline constexpr HRESULT STG_E_INVALIDNAME = hr(0x800300FC);
inline constexpr HRESULT STG_E_UNKNOWN = hr(0x800300FD);
inline constexpr HRESULT STG_E_INVALIDFLAG = hr(0x800300FF);
inline constexpr HRESULT STG_E_REVERTED = hr(0x80030102);
inline constexpr HRESULT STG_E_DOCFILECORRUPT = hr(0x80030109);

constexpr bool Succeeded(HRESULT h) { return h >= 0; }
constexpr bool Failed(HRESULT h) { return h < 0; }

// A short English description of a result code, e.g. for error messages.
const char* DescribeError(HRESULT h);

// What lies behind a failed file operation (a create, open, read, write,
// commit or completion, or the commit of the last handle's release): the
// errno of the system call that failed, 0 when none did, and a short reason
// for failures that are not a system call's ("truncated", "not a regular
// file"), empty otherwise.
struct FileFailure {
    int osError = 0;
    std::string reason;
};

// What a call of the library gives back: its result code and, when it
// failed, what lies behind the failure. It stands for its code wherever an
// HRESULT is expected, so `Failed(r)` and `r == STG_E_ACCESSDENIED` read as
// they do with the bare code.
class Result {
public:
    Result(HRESULT code = S_OK) noexcept : m_code(code) {}
    Result(HRESULT code, std::string detail, FileFailure file)
        : m_code(code), m_detail(std::move(detail)), m_file(std::move(file))
    {
    }

    operator HRESULT() const noexcept { return m_code; }
    HRESULT code() const noexcept { return m_code; }
    // What a damaged file showed, and where ("directory entry 17: child
    // 900 out of range"); empty when the code says all.
    const std::string& detail() const noexcept { return m_detail; }
    // The system call's errno or the reason behind a failed file operation.
    const FileFailure& file() const noexcept { return m_file; }

private:
    HRESULT m_code;
    std::string m_detail;
    FileFailure m_file;
};

}  // namespace cfb
