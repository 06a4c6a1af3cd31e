#pragma once
// What the tests against the directory-server fixture and the scripted LDAP
// peer need: the fixture's description, sessions, and a peer process.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../../fixtures/samba/FixtureEnv.h"
#include "../TraceCapture.h"
#include "ldap/Errors.h"
#include "ldap/Session.h"
#include "support/Text.h"

extern char** environ;

namespace fixture {

using samba_fixture::env;

inline std::u16string wide(const std::string& key) { return torva::from_utf8(env().at(key)); }

inline LdapHelper::server_info dc()
{
    return {wide("QUILLORY_LDAP_HOST"), 389, 636, u""};
}

// A session with the fixture's Kerberos ticket.
inline LdapHelper::session_ptr ticket_session(bool ssl = false)
{
    return LdapHelper::open_session(dc(), ssl, nullptr, nullptr);
}

// A session bound with the test user's name and password.
inline LdapHelper::session_ptr admin_password_session(bool ssl = false)
{
    return LdapHelper::open_session(dc(), ssl, wide("QUILLORY_ADMIN_USER").c_str(),
                                    wide("QUILLORY_ADMIN_PASSWORD").c_str());
}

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

// The scripted LDAP peer, started on a free loopback port for one test.
class Peer {
public:
    explicit Peer(std::vector<std::string> args)
    {
        const std::string base = std::filesystem::temp_directory_path() /
                                 ("quillory-peer-" + std::to_string(getpid()) + "-" + std::to_string(++s_count));
        m_port_file = base + ".port";
        m_log = base + ".log";
        std::vector<std::string> argv{"/usr/bin/python3", QUILLORY_SOURCE_DIR "/tests/ldap/peer/ldap_peer.py",
                                      "--port", "0", "--port-file", m_port_file, "--log", m_log};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        EXPECT_EQ(posix_spawn(&m_pid, raw[0], &actions, nullptr, raw.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 200 && m_port == 0; ++i) {
            std::ifstream in(m_port_file);
            if (!(in >> m_port)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_NE(m_port, 0u) << "peer did not start";
    }
    ~Peer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        std::filesystem::remove(m_port_file);
        std::filesystem::remove(m_log);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    uint32_t port() const { return m_port; }
    // The peer's JSON lines, one per request or connection event.
    std::vector<std::string> log() const
    {
        std::vector<std::string> lines;
        std::ifstream in(m_log);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::vector<std::string> searches() const
    {
        std::vector<std::string> out;
        for (auto& l : log())
            if (l.find("\"op\": \"search\"") != std::string::npos) out.push_back(l);
        return out;
    }

private:
    static inline int s_count = 0;
    pid_t m_pid = -1;
    uint32_t m_port = 0;
    std::string m_port_file;
    std::string m_log;
};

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

private:
    std::filesystem::path m_path;
};

} // namespace fixture
