// -g of the built tool on a file it may only read because of who runs it
// or where the file lies: another account, a read-only mount.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ShowInfoSupport.h"

using namespace showinfotest;

namespace {

struct TRun {
    int rc = -1;
    std::string out;
};

// launcher: a command line that runs the tool and its arguments.
TRun RunTool(const std::string& args, const std::string& launcher = "")
{
    TRun r;
    FILE* p = popen((launcher + "'" + QUILLORY_EXE + "' " + args).c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = pclose(p);
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace

// A file one may only read is shown all the same: one of mode 0444 owned by
// root, read by another account, and one on a read-only mount.
TEST(ShowInfo, BuiltToolShowsAFileItMayOnlyRead)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a second account and a mount";
    apptest::CTempDir dir;
    const std::string folder = dir.Path("files");
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(dir.Path(""), std::filesystem::perms(0755));
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    const std::string path = folder + "/only-read.bak";
    WriteHeader(path, kDomain);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    const std::string err = dir.Path("err.txt");
    const std::pair<const char*, std::string> launchers[] = {
        {"another account", "setpriv --reuid=65534 --regid=65534 --clear-groups "},
        {"read-only mount", "unshare -m --propagation private sh -c 'mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"' '" +
                                folder + "' "},
    };
    for (const auto& [name, launcher] : launchers) {
        const TRun run = RunTool("-g -f '" + path + "' 2>'" + err + "'", launcher);
        EXPECT_EQ(run.rc, 0) << name << ": " << run.out;
        EXPECT_EQ(run.out, std::string("Tarnwick LDS backup and restore\n") + kExpected + "\n") << name;
        std::ifstream in(err);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "") << name;
    }
}
