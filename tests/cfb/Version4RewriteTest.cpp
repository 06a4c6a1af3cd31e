// A file that grows past the version 3 limit is rewritten as version 4 beside
// itself and put in its own place while it is open. These tests use only the
// library and the file system, so they run on every build's system.
#include "CfbTestSupport.h"

#include "cfb/internal/Format.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace cfb;
using namespace cfbtest;

namespace {

int MajorVersion(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    char b[0x20] = {};
    in.read(b, sizeof b);
    return std::uint8_t(b[0x1A]) | std::uint8_t(b[0x1B]) << 8;
}

} // namespace

// Direct: a new file written straight to its name; Reopened: a file closed and
// opened again; Atomic: an unnamed file that replaces an existing one when
// completed. Across the rewrite the file stays locked, the handle opened
// before it reads and writes on, and no other file is left in the folder.
TEST(Version4Rewrite, OpenFileGrowsPastTheLimit)
{
    enum class How { Direct, Reopened, Atomic };
    for (How how : {How::Direct, How::Reopened, How::Atomic}) {
        SCOPED_TRACE(int(how));
        CTempDir dir;
        Version3Limit limit(256 * 1024);
        const std::string file = dir.Path("grow.cfb");
        Model model;
        Storage root, units;
        Stream held;
        if (how == How::Atomic) {
            { std::ofstream(file) << "old"; }
            ASSERT_EQ(CreateCompoundFile(file, CreateMode::Atomic | CreateMode::Replace, root), S_OK);
        } else {
            ASSERT_EQ(CreateCompoundFile(file, CreateMode::FailIfThere, root), S_OK);
            if (how == How::Reopened) {
                ASSERT_EQ(root.Release(), S_OK);
                ASSERT_EQ(OpenCompoundFile(file, root), S_OK);
            }
        }
        model["held"].data = Content(6000, 2);
        ASSERT_EQ(root.CreateStream(u"held", held), S_OK);
        ASSERT_EQ(held.Write(model["held"].data.data(), 6000, nullptr), S_OK);
        ASSERT_EQ(root.CreateStorage(u"units", units), S_OK);
        model["units"].isStorage = true;
        ASSERT_EQ(root.Commit(), S_OK);

        for (int i = 0; i < 80; ++i) {
            const std::string name = "units/u" + std::to_string(i);
            model[name].data = Content(i % 3 ? 5000 : 300, unsigned(10 + i));
            Stream s;
            ASSERT_EQ(units.CreateStream(U(name.substr(6)), s), S_OK);
            ASSERT_EQ(s.Write(model[name].data.data(), std::uint32_t(model[name].data.size()), nullptr), S_OK);
            ASSERT_EQ(s.Release(), S_OK);
            ASSERT_EQ(root.Commit(), S_OK);
        }
        // The header is read only once the file is closed: on Windows the
        // lock keeps other readers out. The rewritten file is still held: nobody else opens or replaces it.
        Storage other;
        EXPECT_EQ(OpenCompoundFile(file, other), STG_E_SHAREVIOLATION);
        EXPECT_EQ(CreateCompoundFile(file, CreateMode::Replace, other), STG_E_SHAREVIOLATION);

        ExpectHeldStreamReadsAndWritesOn(held, model["held"].data);
        ASSERT_EQ(units.Release(), S_OK);
        if (how == How::Atomic) {
            ASSERT_EQ(root.Complete(), S_OK);
        }
        ASSERT_EQ(root.Release(), S_OK);

        EXPECT_EQ(MajorVersion(file), 4);
        EXPECT_EQ(std::filesystem::file_size(file) % 4096, 0u);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Root()), {}), 1) << "no file left behind";
        EXPECT_EQ(ReadModel(file), model);
        // Once closed, the file opens again and goes on as version 4.
        ASSERT_EQ(OpenCompoundFile(file, root), S_OK);
        Stream more;
        ASSERT_EQ(root.CreateStream(u"after", more), S_OK);
        model["after"].data = Content(70000, 99);
        ASSERT_EQ(more.Write(model["after"].data.data(), 70000, nullptr), S_OK);
        ASSERT_EQ(more.Release(), S_OK);
        ASSERT_EQ(root.Release(), S_OK);
        EXPECT_EQ(ReadModel(file), model);
    }
}

#ifdef _WIN32
// Windows renames nothing over a file another handle has open: the rewrite
// then fails, the file goes on as it was, and the next change past the limit
// rewrites it once that handle is gone.
TEST(Version4Rewrite, RefusedRenameKeepsTheOldFileInUse)
{
    CTempDir dir;
    Version3Limit limit(256 * 1024);
    const std::string file = dir.Path("grow.cfb");
    Model model;
    Storage root;
    ASSERT_EQ(CreateCompoundFile(file, CreateMode::FailIfThere, root), S_OK);
    // Another program's handle on the file, sharing everything.
    OnlookerHandle onlooker(file);
    ASSERT_TRUE(onlooker.IsOpen());
    Result refused = S_OK;
    int i = 0;
    std::string name;
    for (; i < 100 && refused == S_OK; ++i) {
        name = "s" + std::to_string(i);
        model[name].data = Content(5000, unsigned(i));
        Stream s;
        ASSERT_EQ(root.CreateStream(U(name), s), S_OK);
        refused = s.Write(model[name].data.data(), 5000, nullptr);
        if (refused == S_OK) {
            ASSERT_EQ(root.Commit(), S_OK);
        }
    }
    EXPECT_EQ(refused, STG_E_ACCESSDENIED);
    ASSERT_GT(i, 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Root()), {}), 1) << "no file left behind";

    onlooker.Close();
    Stream s;
    ASSERT_EQ(root.OpenStream(U(name), s), S_OK);
    ASSERT_EQ(s.Write(model[name].data.data(), 5000, nullptr), S_OK);
    ASSERT_EQ(s.Release(), S_OK);
    ASSERT_EQ(root.Release(), S_OK);
    EXPECT_EQ(MajorVersion(file), 4);
    EXPECT_EQ(ReadModel(file), model);
}
#endif
