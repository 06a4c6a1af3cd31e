// A trace file named in the environment is not a way in: no symbolic link is
// followed, and an existing file is used only when it is a regular file of
// the running account.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "support/Trace.h"

using namespace torva;

namespace {

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened yields an empty string, so the comparisons fail instead of the
    // helper.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class TraceFileTest : public ::testing::Test {
protected:
    // The process id in the folder name keeps test programs that run at the same time apart, and
    // leftovers under a reused id are removed first.
    TraceFileTest() : m_dir(std::filesystem::path(testing::TempDir()) / ("trace_file_" + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        // The target for the planted link. Its contents must still be "keep" after each case.
        std::ofstream(Path("victim"), std::ios::binary) << "keep";
    }
    ~TraceFileTest() override
    {
        ::unsetenv("QUILLORY_TRACE");
        std::filesystem::remove_all(m_dir);
    }
    std::string Path(const std::string& name) const { return (m_dir / name).string(); }

    std::filesystem::path m_dir;
};

} // namespace

TEST_F(TraceFileTest, PlantedLinksAndForeignFilesAreRefused)
{
    // One thing to find at the trace path. The plant function prepares it and reports whether that
    // was possible.
    struct TCase {
        const char* label;
        std::function<bool(const std::string& path)> plant;  // false: cannot be planted here
        const char* why;  // a part of the reason, or "" when the file is used
    };
    // Nothing creates "elsewhere", so if it exists later, a dangling link was followed and its
    // target created.
    const std::string victim = Path("victim"), elsewhere = Path("elsewhere");
    // create_symlink returns nothing, hence the comma and true. The FIFO has no reader, so an
    // ordinary blocking open for writing would hang the test instead of failing it.
    const TCase cases[] = {
        {"link to an existing file",
         [&](const std::string& p) { return std::filesystem::create_symlink(victim, p), true; }, "symbolic link"},
        {"link to nowhere", [&](const std::string& p) { return std::filesystem::create_symlink(elsewhere, p), true; },
         "symbolic link"},
        {"FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, "not a regular file"},
        {"folder", [](const std::string& p) { return std::filesystem::create_directory(p); }, "Is a directory"},
        {"file of another account",
         [](const std::string& p) {
             std::ofstream(p) << "theirs";
             // Without root the owner cannot be changed; the function then returns false and the
             // case is skipped.
             return ::geteuid() == 0 && ::chown(p.c_str(), 65534, 65534) == 0;  // needs root
         },
         "owned by another account"},
        {"own file", [](const std::string& p) { return static_cast<bool>(std::ofstream(p) << "mine\n"); }, ""},
        {"new file", [](const std::string&) { return true; }, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh name for each case, so that none meets what an earlier one planted.
        const std::string path = Path("trace" + std::to_string(n++) + ".log");
        if (!c.plant(path)) {
            // Just the case that needs root may be skipped; failing to plant anything else ends
            // the test.
            ASSERT_STREQ(c.label, "file of another account") << "could not be planted";
            continue;
        }
        ::setenv("QUILLORY_TRACE", path.c_str(), 1);
        {
            // The inner scope destroys the service before the files are read back. Writing to a
            // refused trace must do no harm.
            CTwTraceService trace(u"TwQuillory");
            trace.Write(TRC_INFO, u"a record");
            if (*c.why) {
                EXPECT_FALSE(trace.IsEnabled());
                // The reason has to name both the cause and the variable with its path, so that a
                // user can find the setting.
                EXPECT_NE(trace.OpenFailure().find(c.why), std::string::npos) << trace.OpenFailure();
                EXPECT_NE(trace.OpenFailure().find("QUILLORY_TRACE=" + path), std::string::npos);
            } else {
                EXPECT_TRUE(trace.IsEnabled());
                EXPECT_EQ(trace.OpenFailure(), "");
            }
        }
        EXPECT_EQ(ReadFile(victim), "keep");
        EXPECT_FALSE(std::filesystem::exists(elsewhere));
        if (!*c.why) {
            // A search and not a comparison, since the line may hold more before this part and
            // "own file" already has text of its own.
            EXPECT_NE(ReadFile(path).find("TwQuillory [0] a record\n"), std::string::npos);
        }
    }
}

TEST_F(TraceFileTest, ANewTraceFileIsReadableByItsOwnerOnly)
{
    const std::string path = Path("new.log");
    ::setenv("QUILLORY_TRACE", path.c_str(), 1);
    {
        CTwTraceService trace(u"TwQuillory");
        trace.Write(TRC_INFO, u"a record");
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
