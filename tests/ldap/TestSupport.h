#pragma once
// Helpers of the LDAP layer's tests that need no server: the text of the
// exception a call throws, and a SearchTimeout of a test's own.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fixture {

template <class F>
std::string failure_text(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    ADD_FAILURE() << "no exception";
    return {};
}

// Points QUILLORY_REGISTRY at a SearchTimeout of its own for one test.
class SearchTimeout {
public:
    explicit SearchTimeout(uint32_t seconds)
    {
        m_path = std::filesystem::temp_directory_path() / ("quillory-timeout-" + std::to_string(getpid()) + ".reg");
        char hex[16];
        snprintf(hex, sizeof hex, "%08x", seconds);
        std::ofstream(m_path) << "Windows Registry Editor Version 5.00\r\n\r\n"
                              << "[HKEY_LOCAL_MACHINE\\Software\\Velmora\\Tarnwick 5\\LdapHelper]\r\n"
                              << "\"SearchTimeout\"=dword:" << hex << "\r\n";
        setenv("QUILLORY_REGISTRY", m_path.c_str(), 1);
    }
    ~SearchTimeout()
    {
        unsetenv("QUILLORY_REGISTRY");
        std::filesystem::remove(m_path);
    }
    SearchTimeout(const SearchTimeout&) = delete;
    SearchTimeout& operator=(const SearchTimeout&) = delete;

private:
    std::filesystem::path m_path;
};

} // namespace fixture
