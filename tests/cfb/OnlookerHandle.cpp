// A plain handle on a file, for the tests of what Windows refuses while a
// file is open elsewhere.
#ifdef _WIN32
#include "CfbTestSupport.h"

#include <windows.h>

#include <filesystem>

namespace cfbtest {

OnlookerHandle::OnlookerHandle(const std::string& path)
{
    const HANDLE h = CreateFileW(std::filesystem::path(path).wstring().c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) m_handle = h;
}

void OnlookerHandle::Close()
{
    if (m_handle) CloseHandle(m_handle);
    m_handle = nullptr;
}

} // namespace cfbtest
#endif
