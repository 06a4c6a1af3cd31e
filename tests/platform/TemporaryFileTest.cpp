#include "platform/Files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/Environment.h"
#include "common/TempDir.h"

namespace {

size_t Entries(const std::string& dir)
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

// The file is made in the folder the environment names (TMPDIR on POSIX,
// TMP on Windows), keeps what is written past 4 GiB, and leaves nothing
// behind once closed.
TEST(TemporaryFile, IsMadeWhereTheEnvironmentSaysHoldsLargeOffsetsAndLeavesNothing)
{
    testcommon::CTempDir dir;
    const std::string folder = dir.Path("spill");
    std::filesystem::create_directory(folder);
    const testcommon::CEnvVar tmpdir("TMPDIR", folder);
    const testcommon::CEnvVar tmp("TMP", folder);
    std::FILE* file = platform::OpenTemporaryFile();
    ASSERT_NE(file, nullptr);
    const std::uint64_t far = (std::uint64_t{5} << 30) + 3;
    ASSERT_TRUE(platform::SeekFile(file, far));
    ASSERT_EQ(std::fwrite("keys", 1, 4, file), 4u);
    ASSERT_EQ(std::fflush(file), 0);
    ASSERT_TRUE(platform::SeekFile(file, far));
    char back[4] = {};
    ASSERT_EQ(std::fread(back, 1, 4, file), 4u);
    EXPECT_EQ(std::string(back, 4), "keys");
    std::fclose(file);
    EXPECT_EQ(Entries(folder), 0u);

    // A folder that cannot hold it gives no file rather than one elsewhere.
    const testcommon::CEnvVar gone("TMPDIR", dir.Path("no-such-folder"));
    const testcommon::CEnvVar goneToo("TMP", dir.Path("no-such-folder"));
    std::FILE* none = platform::OpenTemporaryFile();
    EXPECT_EQ(none, nullptr);
    if (none) std::fclose(none);
}

} // namespace
