// Runs the built tool as a process and compares its exact output and exit
// code.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

#include "AppTestSupport.h"

using namespace apptest;

extern char** environ;

namespace {

// Handed from Start to Finish, which closes out and waits for pid.
struct TProcess {
    pid_t pid = -1;
    int out = -1;  // read end of the child's standard output
};

// Starts the tool in dir with args and QUILLORY_REGISTRY set to registry;
// extraEnv entries are added, and standard error goes to errPath when given.
TProcess Start(const std::vector<std::string>& args, const std::string& registry, const std::string& dir,
               const std::vector<std::string>& extraEnv = {}, const std::string& errPath = "")
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    std::vector<std::string> env;
    // Values of the two variables in the caller's own environment are dropped, so the tool sees
    // just what the test sets. The lengths 18 and 15 take in the "=", so a longer name with the
    // same beginning is kept.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "QUILLORY_REGISTRY=", 18) != 0 && std::strncmp(*e, "QUILLORY_TRACE=", 15) != 0)
            env.emplace_back(*e);
    env.push_back("QUILLORY_REGISTRY=" + registry);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());

    std::vector<std::string> argv = {QUILLORY_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    // execve() takes arrays of char pointers ended by a null one. They point into the strings of
    // argv and env, which must not change from here on, and they are built before fork() so that
    // the child has no memory to allocate.
    std::vector<char*> argvp, envp;
    for (auto& a : argv) argvp.push_back(a.data());
    argvp.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        if (!errPath.empty()) {
            // Opened before the chdir below, so a relative errPath would be taken from the test's
            // own folder, not from dir.
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err >= 0) ::dup2(err, 2);
        }
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        // _exit leaves without flushing the stdio buffers copied from the test process, which
        // would print their text twice. 126 tells a failed chdir from 127, a failed execve.
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::execve(argvp[0], argvp.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // The write end had to be closed in the parent first: while any copy of it is open, the read
    // in Finish meets no end of file.
    return {pid, pipeFds[0]};
}

// Reads the child's output to its end and waits for its exit code.
std::pair<std::string, int> Finish(const TProcess& p)
{
    std::string out;
    char buf[4096];
    // Reading comes before waiting: a child with more output than the pipe holds would block in
    // its write while waitpid() waited for it to exit. An interrupted read is tried again; another
    // error ends the output.
    for (ssize_t n; (n = ::read(p.out, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(p.out);
    int status = 0;
    ::waitpid(p.pid, &status, 0);
    // A child ended by a signal has no exit code and gives -1, so a crash cannot match an expected
    // code of 0 or 1.
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

class BinaryTest : public ::testing::Test {
protected:
    std::pair<std::string, int> RunTool(const std::vector<std::string>& args, const std::string& registry)
    {
        return Finish(Start(args, registry, m_dir.Root().string()));
    }
    struct TToolRun {
        std::string out, err;
        int code = -1;
    };
    // The same with standard error kept, and extra environment entries.
    TToolRun RunToolKeepingStderr(const std::vector<std::string>& args, const std::string& registry,
                                  const std::vector<std::string>& extraEnv = {})
    {
        const std::string errPath = m_dir.Path("stderr.txt");
        TToolRun run;
        std::tie(run.out, run.code) = Finish(Start(args, registry, m_dir.Root().string(), extraEnv, errPath));
        // Finish has waited for the child to exit, so the file is complete when it is read here.
        std::ifstream in(errPath, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        run.err = text.str();
        return run;
    }
    CTempDir m_dir;
};

TEST_F(BinaryTest, ReadsTheSettingsFileAndEchoesTheRun)
{
    // As regedit exports: UTF-16LE with a mark. The address stays whole.
    const std::string registry = m_dir.Write(
        "registry.reg", Utf16LeWithBom(LdsRegistry({{"srvName", Hex2(u"127.0.0.1")},
                                                   {"DomainDN", Hex2(u"DC=Tarnwick")},
                                                   {"srvPort", Dword(1)},
                                                   {"srvSSLPort", Dword(636)}})));
    // The password has six characters and the echo shows eight stars, so the stars do not give its
    // length away.
    const auto [out, code] = RunTool({"-b", "-f", "new.bak", "-un", "bob", "-up", "s3cret"}, registry);
    const std::string echo = kBanner +
                             "\nCommand: Backup\nFilePath: new.bak\nLds server: 127.0.0.1\nLds port: 1"
                             "\nUser name: bob\nUser pass: ********\nRewrite existing backup file: false\n";
    // Nothing listens on port 1, so whatever the backup does it ends in the
    // failure report.
    EXPECT_EQ(out.substr(0, echo.size()), echo);
    EXPECT_EQ(out.substr(echo.size(), kAbortBanner.size()), kAbortBanner);
    EXPECT_EQ(out.find("s3cret"), std::string::npos);
    // 1 is the code of the refusals in the test above; another code that is not 0 shows that the
    // run got past them.
    EXPECT_NE(code, 0);
    EXPECT_NE(code, 1);
}

// Linux gives the arguments as they stand in the process's memory at that moment, each ended by a
// zero byte, so an argument the tool has overwritten shows as overwritten.
std::string CmdLine(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(BinaryTest, PasswordLeavesTheProcessListing)
{
    // A FIFO as settings file holds the tool at its settings read, after the
    // command line has been taken in, until this test writes to it.
    const std::string fifo = m_dir.Path("registry.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const TProcess p = Start({"-b", "-f", "new.bak", "-un", "bob", "-up", "s3cret-pw"}, fifo, m_dir.Root().string());
    ASSERT_GT(p.pid, 0);

    int writer = -1;
    for (int i = 0; i < 1000 && writer < 0; ++i) {
        // With O_NONBLOCK the open fails at once while the FIFO has no reader; without it the test
        // would hang if the tool never got that far. 1000 tries with 10 ms between them give it
        // about ten seconds.
        writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // succeeds once the tool opens it
        if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string cmdline;
    if (writer >= 0) {
        // Must come before the write: the tool is still waiting for its settings, so its /proc
        // entry is there to be read.
        cmdline = CmdLine(p.pid);
        const char garbage[] = "not a registry file\n";
        EXPECT_EQ(::write(writer, garbage, sizeof garbage - 1), static_cast<ssize_t>(sizeof garbage - 1));
        ::close(writer);
    } else {
        ::kill(p.pid, SIGKILL);
    }
    // Reached on both paths, so the child is waited for before ASSERT_GE can leave the test.
    const auto [out, code] = Finish(p);
    ASSERT_GE(writer, 0) << "the tool never opened its settings file";

    // The next check looks for 11 zero bytes after "-up": the one ending that argument, nine in
    // place of the password and the one ending it. Its length of 14 is given because a string made
    // from the literal alone would stop at the first zero.
    EXPECT_EQ(cmdline.find("s3cret-pw"), std::string::npos) << cmdline;
    // Zero bytes in place of the password: its length does not show either.
    EXPECT_NE(cmdline.find(std::string("-up\0\0\0\0\0\0\0\0\0\0\0", 14)), std::string::npos);
    EXPECT_NE(cmdline.find(std::string("-un\0bob\0", 8)), std::string::npos);
    EXPECT_EQ(out, kBanner + "\nUnable to read LDS-parameters" + kUsage + "\n");
    EXPECT_EQ(code, 1);
}

} // namespace

TEST_F(BinaryTest, HelpAndVersionAnswerAloneAndExitZero)
{
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        // Whatever else the command line holds.
        const TToolRun run = RunToolKeepingStderr({"-b", "-f", "x", option, "-un", "bob", "-up", "s3cret-pw"}, "none");
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.out.substr(0, kUsage.size()), kUsage) << "the usage text first, as it stands";
        for (const char* more : {"\n\t-is ", "\n\t-n, --dry-run ", "\n\t-t ", "\n\t-x ", "\n\t-lu ", "\n\t-c  -f <older> <newer> ", "\n\t-j  <file>|- ", "--version", "6 backup file\n\tdamaged (-t, -r, -x)"})
            EXPECT_NE(run.out.find(more), std::string::npos) << more;
        EXPECT_EQ(run.out.back(), '\n');
        EXPECT_EQ(run.out.find("s3cret-pw"), std::string::npos);
        EXPECT_EQ(run.err, "");
    }
    const TToolRun version = RunToolKeepingStderr({"--version"}, "none");
    EXPECT_EQ(version.code, 0);
    // The commit this test's tree is at, as git names it.
    std::string commit;
    if (FILE* git = ::popen("git -C '" QUILLORY_SOURCE_DIR "' rev-parse --short=12 HEAD 2>/dev/null", "r")) {
        char buf[64] = {};
        if (std::fgets(buf, sizeof buf, git)) commit = buf;
        ::pclose(git);
    }
    if (!commit.empty() && commit.back() == '\n') commit.pop_back();
    EXPECT_EQ(version.out, "quillory 0.1 (" + (commit.empty() ? std::string("unknown") : commit) + ")\n");
}

TEST_F(BinaryTest, UnusableSettingsAndTraceFilesAreExplainedOnStandardError)
{
    // Line 5 is not a value line.
    const std::string registry = m_dir.Write(
        "registry.reg", "Windows Registry Editor Version 5.00\r\n\r\n"
                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Tarnwick 5\\LDS]\r\n"
                        "\"srvName\"=hex(2):6c,00,00,00\r\nsrvPort=dword:00000185\r\n");
    const std::string trace = m_dir.Path("no-such-folder/trace.log");
    const TToolRun run = RunToolKeepingStderr({"-b", "-f", "new.bak"}, registry, {"QUILLORY_TRACE=" + trace});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, kBanner + "\nUnable to read LDS-parameters" + kUsage + "\n") << "stdout keeps its text";
    // The cause, then where an example is and the way around the file.
    const std::string cause = "quillory: QUILLORY_TRACE=" + trace + ": No such file or directory; no trace is written\n"
                              "quillory: " + registry + ": line 5: not a value line (\"name\"=data)\n"
                              "quillory: the settings file names the server: see ";
    EXPECT_EQ(run.err.substr(0, cause.size()), cause);
    EXPECT_NE(run.err.find("/registry.reg.example for one, or give the server with -l <address>:<port> (-ls for LDAPS)\n"),
              std::string::npos) << run.err;
}

// A backup with -rf holds the file it replaces until it has ended: a test or a
// restore of it meanwhile names the file and the way out.
TEST_F(BinaryTest, AFileThatAnotherRunIsWritingIsNamed)
{
    const std::string file = m_dir.Write("held.qbk", "not yet replaced");
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-t", "-f", file}, {"-r", "-f", file, "-l", "localhost:9"}}) {
        SCOPED_TRACE(args[0]);
        const TToolRun run = RunToolKeepingStderr(args, "none");
        EXPECT_EQ(run.code, 5) << run.out << run.err;
        EXPECT_NE(run.err.find("quillory: \u00AB" + file + "\u00BB is being written by another run (a backup with -rf "
                               "replacing it): try again when that run has ended\n"),
                  std::string::npos)
            << run.err;
    }
    ::close(fd);
}
