// Behaviours of the API seen through POSIX: another process's lock, the mode
// bits of a new file, an atomic file without a name until it is complete, and
// a file read by a second opener while it is being written. Windows names its
// temporary file and lets no one read a file being written.
#include "CfbTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using namespace cfb;
using namespace cfbtest;

TEST(CompoundFile, AnotherProcessIsRefusedWhileTheFileIsOpen)
{
    CTempDir dir;
    std::string file = dir.Path("l.cfb");
    Storage root, other;
    ASSERT_EQ(CreateCompoundFile(file, CreateMode::FailIfThere, root), S_OK);
    ASSERT_EQ(root.Commit(), S_OK);
    int status = 0;
    RunCommand("/usr/bin/python3 -c \"import fcntl,sys; f=open(sys.argv[1],'rb'); "
        "fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\" " + Quote(file) + " 2>/dev/null", &status);
    EXPECT_NE(status, 0);
    root.Release();
    // Released, the file is free again for the same command.
    RunCommand("/usr/bin/python3 -c \"import fcntl,sys; f=open(sys.argv[1],'rb'); "
        "fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\" " + Quote(file) + " 2>/dev/null", &status);
    EXPECT_EQ(status, 0);
}

TEST(CompoundFile, FilesAreCreatedReadableByTheOwnerOnly)
{
    CTempDir dir;
    std::string replaced = dir.Path("old.cfb");
    std::ofstream(replaced, std::ios::binary) << "old";
    ::chmod(replaced.c_str(), 0644);
    const std::pair<std::string, unsigned> cases[] = {
        {dir.Path("new.cfb"), CreateMode::FailIfThere},
        {replaced, CreateMode::Replace},
        {dir.Path("atomic.cfb"), CreateMode::Atomic},
    };
    for (const auto& [path, mode] : cases) {
        Storage root;
        ASSERT_EQ(CreateCompoundFile(path, mode, root), S_OK) << path;
        ASSERT_EQ(root.Complete(), S_OK);
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    }
}

TEST(CompoundFile, AtomicFileAppearsOnlyWhenCompleted)
{
    CTempDir dir;
    std::string target = dir.Path("backup.cfb");
    auto folderEntries = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.Root())) names.push_back(e.path().filename().string());
        return names;
    };
    // Released without Complete: nothing stays behind.
    {
        Storage root;
        ASSERT_EQ(CreateCompoundFile(target, CreateMode::Atomic, root), S_OK);
        Stream s;
        ASSERT_EQ(root.CreateStream(u"part", s), S_OK);
        ASSERT_EQ(s.Write("half", 4, nullptr), S_OK);
        ASSERT_EQ(root.Commit(), S_OK);
        // The file being written has no name in the folder.
        EXPECT_TRUE(folderEntries().empty());
    }
    EXPECT_TRUE(folderEntries().empty());

    // Completed: the target holds everything, later commits go to it too.
    {
        Storage root;
        ASSERT_EQ(CreateCompoundFile(target, CreateMode::Atomic, root), S_OK);
        Stream s;
        ASSERT_EQ(root.CreateStream(u"one", s), S_OK);
        ASSERT_EQ(s.Write("1", 1, nullptr), S_OK);
        s.Release();
        ASSERT_EQ(root.Complete(), S_OK);
        EXPECT_EQ(folderEntries(), std::vector<std::string>{"backup.cfb"});
        ASSERT_EQ(root.CreateStream(u"two", s), S_OK);
        ASSERT_EQ(s.Write("2", 1, nullptr), S_OK);
    }
    Model expected;
    expected["one"].data = "1";
    expected["two"].data = "2";
    EXPECT_EQ(ReadModel(target), expected);

    // Without Replace an existing target fails at once; with it the old file
    // stays as it was until Complete.
    Storage root;
    EXPECT_EQ(CreateCompoundFile(target, CreateMode::Atomic, root), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(CreateCompoundFile(dir.Path("none/x.cfb"), CreateMode::Atomic, root), STG_E_PATHNOTFOUND);
    const std::string oldBytes = FileBytes(target);
    ASSERT_EQ(CreateCompoundFile(target, CreateMode::Atomic | CreateMode::Replace, root), S_OK);
    Stream s;
    ASSERT_EQ(root.CreateStream(u"three", s), S_OK);
    s.Release();
    ASSERT_EQ(root.Commit(), S_OK);
    EXPECT_EQ(FileBytes(target), oldBytes);
    Storage other; // the file being replaced stays locked meanwhile
    EXPECT_EQ(OpenCompoundFile(target, other), STG_E_SHAREVIOLATION);
    root.Release();
    EXPECT_EQ(ReadModel(target), expected);
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"backup.cfb"});

    ASSERT_EQ(CreateCompoundFile(target, CreateMode::Atomic | CreateMode::Replace, root), S_OK);
    ASSERT_EQ(root.CreateStream(u"three", s), S_OK);
    s.Release();
    ASSERT_EQ(root.Complete(), S_OK);
    root.Release();
    Model three;
    three["three"].data = "";
    EXPECT_EQ(ReadModel(target), three);
}

// A file stays version 3 up to 2 GB, and a stream that takes it past that
// makes it version 4 (the data is sparse, and the file small when it turns).
TEST(CompoundFile, TwoGigabyteLimitOfVersion3)
{
    CTempDir dir;
    auto version = [](const std::string& f) {
        std::ifstream in(f, std::ios::binary);
        char head[0x1B] = {};
        in.read(head, sizeof head);
        return int(std::uint8_t(head[0x1A]));
    };
    std::string nearFile = dir.Path("near.cfb");
    Storage root;
    Stream big;
    ASSERT_EQ(CreateCompoundFile(nearFile, CreateMode::FailIfThere, root), S_OK);
    ASSERT_EQ(root.CreateStream(u"big", big), S_OK);
    const std::uint64_t nearly = 0x80000000ull - 0x1200000;
    ASSERT_EQ(big.SetSize(nearly), S_OK);
    ASSERT_EQ(big.Release(), S_OK);
    ASSERT_EQ(root.Release(), S_OK);
    EXPECT_EQ(version(nearFile), 3);
    EXPECT_LE(std::filesystem::file_size(nearFile), 0x80000000ull);
    std::filesystem::remove(nearFile);

    std::string file = dir.Path("big.cfb");
    ASSERT_EQ(CreateCompoundFile(file, CreateMode::FailIfThere, root), S_OK);
    ASSERT_EQ(root.CreateStream(u"big", big), S_OK);
    ASSERT_EQ(big.Write("head", 4, nullptr), S_OK);
    ASSERT_EQ(root.Commit(), S_OK);
    EXPECT_EQ(version(file), 3);
    ASSERT_EQ(big.SetSize(0x80000000ull), S_OK);
    ASSERT_EQ(big.Seek(0x7FFFFFFF, SeekOrigin::Begin, nullptr), S_OK);
    ASSERT_EQ(big.Write("xy", 2, nullptr), S_OK);
    big.Release();
    root.Release();
    EXPECT_EQ(version(file), 4);

    ASSERT_EQ(OpenCompoundFile(file, root), S_OK);
    ASSERT_EQ(root.OpenStream(u"big", big), S_OK);
    std::uint64_t size = 0;
    ASSERT_EQ(big.Size(size), S_OK);
    EXPECT_EQ(size, 0x80000001ull);
    char buf[8];
    std::uint32_t n = 0;
    ASSERT_EQ(big.Read(buf, 4, &n), S_OK);
    EXPECT_EQ(std::string(buf, n), "head");
    ASSERT_EQ(big.Seek(-4, SeekOrigin::End, nullptr), S_OK);
    ASSERT_EQ(big.Read(buf, 8, &n), S_OK);
    EXPECT_EQ(std::string(buf, n), std::string(2, '\0') + "xy");
}
