#pragma once
// Helpers of the LDAP layer's tests that need no server: the text of the
// exception a call throws, and a registry file (or SearchTimeout) of a test's own.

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

// The registry key the LDAP layer reads its settings from, as a .reg section line.
inline constexpr const char* LDAP_HELPER_KEY = "[HKEY_LOCAL_MACHINE\\Software\\Velmora\\Tarnwick 5\\LdapHelper]\r\n";

// Points QUILLORY_REGISTRY at a file with the given body for one test.
class RegistryFile {
public:
    explicit RegistryFile(const std::string& body)
    {
        m_path = std::filesystem::temp_directory_path() / ("quillory-ldap-reg-" + std::to_string(getpid()) + ".reg");
        std::ofstream(m_path) << "Windows Registry Editor Version 5.00\r\n\r\n" << body;
        setenv("QUILLORY_REGISTRY", m_path.c_str(), 1);
    }
    ~RegistryFile()
    {
        unsetenv("QUILLORY_REGISTRY");
        std::filesystem::remove(m_path);
    }
    RegistryFile(const RegistryFile&) = delete;
    RegistryFile& operator=(const RegistryFile&) = delete;

private:
    std::filesystem::path m_path;
};

// A registry file holding only a SearchTimeout of the given seconds.
class SearchTimeout : public RegistryFile {
public:
    explicit SearchTimeout(uint32_t seconds) : RegistryFile(body(seconds)) {}

private:
    static std::string body(uint32_t seconds)
    {
        char hex[16];
        snprintf(hex, sizeof hex, "%08x", seconds);
        return std::string(LDAP_HELPER_KEY) + "\"SearchTimeout\"=dword:" + hex + "\r\n";
    }
};

} // namespace fixture
