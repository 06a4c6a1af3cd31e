// The built tool run as a process: its exact standard output, standard
// error and exit code for the command line's edge cases and for backup
// files it cannot open. No settings are there (no settings file, no
// registry key), so a run that needs a server cannot find one.

#include <gtest/gtest.h>

#include <filesystem>

#include "AppTestSupport.h"
#include "common/Process.h"

using namespace apptest;

namespace {

class BuiltTool : public ::testing::Test {
protected:
    // The tool with args, started in the test's folder.
    testcommon::TProcessRun Run(const std::vector<std::string>& args) const
    {
        return testcommon::RunProcess(QUILLORY_EXE, args,
                                      {m_dir.Root().string(), {"QUILLORY_REGISTRY=" + m_dir.Path("no-such-registry.reg")}});
    }
    CTempDir m_dir;
};

} // namespace

TEST_F(BuiltTool, AnswersTheCommandLineEdgeCases)
{
    m_dir.Write("old.bak", "x");
    struct TCase {
        std::vector<std::string> args;
        std::string out;
        int code;
    };
    const TCase cases[] = {
        {{}, kBanner + kUsage, 1},
        // With no settings file a backup cannot find its server.
        {{"-b", "-f", "x"}, kBanner + "\nUnable to read LDS-parameters" + kUsage, 1},
        {{"-b"}, kBanner + "\nThe backup file path is missing!" + kUsage, 1},
        {{"-r", "-f"}, kBanner + "Parameters reading failed!" + kUsage, 1},
        {{"-f", "x"}, kBanner + "\nThe command is missing!" + kUsage, 1},
        {{"-b", "-f", "x", "-l", "host"}, kBanner + "Lds connection info incorrect! invalid vector<T> subscript" + kUsage, 1},
        {{"-b", "-f", "old.bak", "-l", "h:1"}, kBanner + "\n\nBACKUP ABORTED!\nFile with the specified name exists!\n\n", 1},
        {{"-r", "-f", "x", "-l", "h:1"}, kBanner + "\n\nRESTORE ABORTED!\nFile with the specified name does not exist!\n\n", 1},
        {{"-g", "-f", "x"}, kBanner + "\n\nFile with the specified name does not exist!\n\n", 1},
        {{"-b", "-f", std::string(260, 'p')}, kBanner + "\nThe backup file path is longer than 259 characters!" + kUsage, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const testcommon::TProcessRun run = Run(c.args);
        EXPECT_EQ(run.out, EndingTheLine(c.out));
        EXPECT_EQ(run.code, c.code);
    }
}

// A backup file that cannot be opened says why once, on standard error, as
// the last word of the run; standard output keeps the failure report.
TEST_F(BuiltTool, AFileThatCannotBeOpenedSaysWhyOnce)
{
    const std::string empty = m_dir.Write("empty.qbk", "");
    const std::string folder = m_dir.Path("folder.qbk");
    std::filesystem::create_directory(folder);
    const struct {
        std::string file, err;
    } cases[] = {
        {empty, "quillory: cannot open backup file \u00AB" + empty + "\u00BB: an empty file\n"},
        {folder, "quillory: \u00AB" + folder + "\u00BB is a folder, not a backup file\n"
                 "quillory: cannot open backup file \u00AB" + folder + "\u00BB: a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const testcommon::TProcessRun run = Run({"-g", "-f", c.file});
        EXPECT_EQ(run.code, 4);
        EXPECT_EQ(run.err, c.err);
        EXPECT_NE(run.out.find("\nInvalid operation Exception!\nBackup file restore: Failed to open fail"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find("cannot open backup file"), std::string::npos) << run.out;
    }
}
