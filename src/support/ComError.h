#pragma once
// HRESULTs, the COM error type and the COM-initialisation guard. The one
// table of HRESULT values outside the compound-file library (which keeps
// its own, as it depends on nothing).

#include <cstdint>

namespace torva {

using HRESULT = int32_t;

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);

// A Win32 error code as an HRESULT (facility 7); 0 and codes that already
// are HRESULTs stay as they are.
constexpr HRESULT HRESULT_FROM_WIN32(uint32_t code)
{
    return static_cast<int32_t>(code) <= 0 ? static_cast<HRESULT>(code)
                                           : static_cast<HRESULT>((code & 0xFFFF) | 0x80070000);
}

// The Win32 errors of the security-descriptor functions.
constexpr HRESULT HR_INVALID_ACL = HRESULT_FROM_WIN32(1336);
constexpr HRESULT HR_INVALID_SID = HRESULT_FROM_WIN32(1337);
constexpr HRESULT HR_INVALID_SECURITY_DESCR = HRESULT_FROM_WIN32(1338);

// A failed COM call, carried as its HRESULT. Like the platform's type it is
// not a standard exception.
class _com_error {
public:
    explicit _com_error(HRESULT hr) noexcept : m_hr(hr) {}
    HRESULT Error() const noexcept { return m_hr; }

private:
    HRESULT m_hr;
};

// Scope guard for the per-thread COM initialisation that XML work needs on
// Windows; nothing needs initialising here.
class CoInitializeEx {
public:
    CoInitializeEx() noexcept = default;
    CoInitializeEx(const CoInitializeEx&) = delete;
    CoInitializeEx& operator=(const CoInitializeEx&) = delete;
};

} // namespace torva
