#pragma once
// Points the LDAP layer's trace at a file of its own for one test and reads
// back what was written: a trace handler of its own, which reads the
// variable at its first line, stands in for the process's while it lives.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ldap/Errors.h"

class TraceCapture {
public:
    TraceCapture()
    {
        char pattern[] = "/tmp/quillory-ldap-trace-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd >= 0) ::close(fd);
        m_path = pattern;
        const char* old = std::getenv("QUILLORY_LDAP_TRACE");
        if (old) m_previous = old, m_had_previous = true;
        setenv("QUILLORY_LDAP_TRACE", m_path.c_str(), 1);
        m_previous_handler = LdapHelper::g_pTraceHandler;
        LdapHelper::g_pTraceHandler = &m_handler;
    }
    ~TraceCapture()
    {
        LdapHelper::g_pTraceHandler = m_previous_handler;
        if (m_had_previous) setenv("QUILLORY_LDAP_TRACE", m_previous.c_str(), 1);
        else unsetenv("QUILLORY_LDAP_TRACE");
        std::filesystem::remove(m_path);
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::string text() const
    {
        std::ifstream in(m_path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    void clear() const { std::ofstream(m_path, std::ios::trunc); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    std::string m_previous;
    bool m_had_previous = false;
    LdapHelper::CTraceHandler m_handler;
    LdapHelper::ITraceHandler* m_previous_handler = nullptr;
};
