#pragma once
// The one launcher of the scripted LDAP peer (ldap_peer.py beside this file):
// starts it for one test and stops it by its PID; gives its URL and the
// requests it logged.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace peer {

class ScriptedPeer {
public:
    // args: the peer's options after --port/--port-file/--log, e.g. {"--mode", "paged"}.
    explicit ScriptedPeer(const std::vector<std::string>& args, const std::string& script = default_script())
    {
        char pattern[] = "/tmp/ldap_peer_XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        m_dir = pattern;
        const std::string portFile = m_dir + "/port";
        std::vector<std::string> argv = {"/usr/bin/python3", "-B", script, "--port", "0", "--port-file", portFile,
                                         "--log", log_path()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        for (std::string& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            // The peer's "PORT <n>" line is for people; the tests read the port file.
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, STDOUT_FILENO);
            execv(raw[0], raw.data());
            _exit(127);
        }
        for (int i = 0; i < 200 && !std::filesystem::exists(portFile); ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        std::ifstream in(portFile);
        if (!(in >> m_port)) {
            stop();
            throw std::runtime_error("the scripted LDAP peer did not start");
        }
    }
    ~ScriptedPeer() { stop(); }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    unsigned port() const { return m_port; }
    std::string url() const { return "ldap://127.0.0.1:" + std::to_string(m_port); }
    std::string log_path() const { return m_dir + "/requests.jsonl"; }
    // The JSON lines logged so far (see README.md for their keys).
    std::vector<std::string> log_lines() const
    {
        std::vector<std::string> lines;
        std::ifstream in(log_path());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The logged search requests, in order.
    std::vector<std::string> searches() const
    {
        std::vector<std::string> out;
        for (auto& line : log_lines())
            if (line.find("\"op\": \"search\"") != std::string::npos) out.push_back(line);
        return out;
    }

    static std::string default_script() { return std::string(QUILLORY_SOURCE_DIR) + "/tests/ldap/peer/ldap_peer.py"; }

private:
    void stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        if (!m_dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_dir, ignored);
            m_dir.clear();
        }
    }

    std::string m_dir;
    pid_t m_pid = -1;
    unsigned m_port = 0;
};

} // namespace peer
