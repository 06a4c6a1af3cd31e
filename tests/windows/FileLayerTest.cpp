// The compound-file library on the Windows file layer: creating, locking,
// publishing without and with replacing, and the paths Windows spells in
// its own ways.

#include "cfb/CompoundFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace cfb;
namespace fs = std::filesystem;

class FileLayerTest : public ::testing::Test {
protected:
    FileLayerTest()
    {
        std::random_device random;
        m_root = fs::temp_directory_path() / ("quillory-files-" + std::to_string(random()));
        fs::create_directories(m_root);
    }
    ~FileLayerTest() override
    {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    std::string Path(const std::u8string& name) const
    {
        const std::u8string full = (m_root / name).u8string();
        return std::string(full.begin(), full.end());
    }

    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_root)) names.push_back(e.path().filename().string());
        return names;
    }

    // A file holding one stream "s" with text.
    static void Write(const std::string& path, unsigned mode, const std::string& text, bool complete = true)
    {
        Storage root;
        ASSERT_EQ(CreateCompoundFile(path, mode, root).code(), S_OK) << path;
        Stream s;
        ASSERT_EQ(root.CreateStream(u"s", s).code(), S_OK);
        ASSERT_EQ(s.Write(text.data(), static_cast<uint32_t>(text.size()), nullptr).code(), S_OK);
        ASSERT_EQ(s.Release().code(), S_OK);
        ASSERT_EQ(root.Commit().code(), S_OK);
        if (complete && (mode & CreateMode::Atomic)) {
            ASSERT_EQ(root.Complete().code(), S_OK);
        }
    }

    static std::string Read(const std::string& path, unsigned mode = OpenMode::ReadOnly)
    {
        Storage root;
        const Result r = OpenCompoundFile(path, root, mode);
        if (r.code() != S_OK) return "open failed";
        Stream s;
        if (root.OpenStream(u"s", s).code() != S_OK) return "no stream";
        std::string text(64, '\0');
        uint32_t done = 0;
        if (s.Read(text.data(), static_cast<uint32_t>(text.size()), &done).code() != S_OK) return "read failed";
        text.resize(done);
        return text;
    }

    fs::path m_root;
};

TEST_F(FileLayerTest, ANewFileIsNotWrittenOverAnExistingOne)
{
    const std::string path = Path(u8"a.cfb");
    Write(path, CreateMode::FailIfThere, "first");
    Storage root;
    EXPECT_EQ(CreateCompoundFile(path, CreateMode::FailIfThere, root).code(), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(Read(path), "first");
    Write(path, CreateMode::Replace, "second");
    EXPECT_EQ(Read(path), "second");
}

TEST_F(FileLayerTest, AWriterExcludesEveryOtherOpenerAndReadersShare)
{
    const std::string path = Path(u8"locked.cfb");
    Write(path, CreateMode::FailIfThere, "data");
    {
        Storage writer;
        ASSERT_EQ(OpenCompoundFile(path, writer, OpenMode::ReadWrite).code(), S_OK);
        Storage other;
        EXPECT_EQ(OpenCompoundFile(path, other, OpenMode::ReadOnly).code(), STG_E_SHAREVIOLATION);
        EXPECT_EQ(OpenCompoundFile(path, other, OpenMode::ReadWrite).code(), STG_E_SHAREVIOLATION);
    }
    Storage reader1, reader2, writer;
    ASSERT_EQ(OpenCompoundFile(path, reader1, OpenMode::ReadOnly).code(), S_OK);
    EXPECT_EQ(OpenCompoundFile(path, reader2, OpenMode::ReadOnly).code(), S_OK);
    EXPECT_EQ(OpenCompoundFile(path, writer, OpenMode::ReadWrite).code(), STG_E_SHAREVIOLATION);
    // A reader changes nothing.
    Stream s;
    EXPECT_EQ(reader1.CreateStream(u"t", s).code(), STG_E_ACCESSDENIED);
}

TEST_F(FileLayerTest, AnAtomicFileAppearsOnlyWhenCompleteAndNeverOverOneThatAppeared)
{
    const std::string path = Path(u8"atomic.cfb");
    {
        Storage root;
        ASSERT_EQ(CreateCompoundFile(path, CreateMode::Atomic, root).code(), S_OK);
        EXPECT_FALSE(fs::exists(path)) << "visible before Complete";
        // Another program puts a file there meanwhile: it is kept.
        Write(path, CreateMode::FailIfThere, "theirs");
        EXPECT_EQ(root.Complete().code(), STG_E_FILEALREADYEXISTS);
    }
    EXPECT_EQ(Read(path), "theirs");
    // The temporary file went with the last handle.
    EXPECT_EQ(Entries(), std::vector<std::string>{"atomic.cfb"});

    Write(path, CreateMode::Atomic | CreateMode::Replace, "ours");
    EXPECT_EQ(Read(path), "ours");
    EXPECT_EQ(Entries(), std::vector<std::string>{"atomic.cfb"});
}

TEST_F(FileLayerTest, AnAbandonedAtomicFileLeavesNothing)
{
    Write(Path(u8"never.cfb"), CreateMode::Atomic, "lost", false);
    EXPECT_TRUE(Entries().empty());
}

TEST_F(FileLayerTest, NonAsciiAndLongPaths)
{
    const std::string named = Path(u8"résumé-Ωмега-备份.cfb");
    Write(named, CreateMode::FailIfThere, "named");
    EXPECT_EQ(Read(named), "named");
    EXPECT_EQ(Entries(), std::vector<std::string>{fs::path(u8"résumé-Ωмега-备份.cfb").string()});

    std::u8string deep;
    for (int i = 0; i < 6; ++i) deep += u8"folder-with-a-long-name-to-pass-the-limit-" + std::u8string(1, char8_t('0' + i)) + u8"/";
    fs::create_directories(m_root / deep);
    const std::string longPath = Path(deep + u8"long.cfb");
    ASSERT_GT(longPath.size(), 260u);
    Write(longPath, CreateMode::Atomic, "long");
    EXPECT_EQ(Read(longPath), "long");
}

TEST_F(FileLayerTest, AFolderAndAMissingFolderAreToldApart)
{
    Storage root;
    fs::create_directory(m_root / "folder");
    const Result folder = OpenCompoundFile(Path(u8"folder"), root);
    EXPECT_EQ(folder.code(), STG_E_ACCESSDENIED);
    EXPECT_EQ(OpenCompoundFile(Path(u8"missing.cfb"), root).code(), STG_E_FILENOTFOUND);
    EXPECT_EQ(OpenCompoundFile(Path(u8"no-folder/missing.cfb"), root).code(), STG_E_PATHNOTFOUND);
}

} // namespace
