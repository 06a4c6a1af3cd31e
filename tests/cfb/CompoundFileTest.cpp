// Our writer read back by our reader, and the behaviours of the API.
#include "CfbTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace cfb;
using namespace cfbtest;

namespace {

// Zero, then the sizes at which the way a stream is stored changes, each with the sizes one byte
// below and above it: 64 fills a mini sector, 512 a sector, and 4096 is the cutoff from which a
// stream leaves the mini stream for sectors of its own.
const std::size_t kBoundarySizes[] = {0, 63, 64, 65, 511, 512, 513, 4095, 4096, 4097};

// Puts the ten sizes in the root, in one storage and eight storages deep, 30 streams together. The
// seed goes up with each stream, so that streams of equal size in different places can be told
// apart when the model is compared.
Model BoundaryModel()
{
    Model m;
    unsigned seed = 1;
    std::string deep;
    for (int level = 0; level < 8; ++level) {
        // Grows to level0, then level0/level1 and so on. Each prefix is entered as a storage of
        // its own, because the tree read back is compared as a whole and a storage absent here
        // would count as a difference.
        deep += (level ? "/" : "") + std::string("level") + std::to_string(level);
        m[deep].isStorage = true;
    }
    for (const std::string& dir : {std::string(), std::string("A"), deep}) {
        if (!dir.empty()) m[dir].isStorage = true;
        // Paths in the root carry no leading slash: s63 there, but A/s63 inside the storage.
        for (std::size_t n : kBoundarySizes)
            m[(dir.empty() ? "" : dir + "/") + "s" + std::to_string(n)].data = Content(n, seed++);
    }
    // A storage without children has no stream path that would reveal its loss, so it needs a node
    // of its own.
    m["A/empty storage"].isStorage = true;
    return m;
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the caller opens it.
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace

TEST(CompoundFile, BoundarySizesAndNestedStoragesRoundTrip)
{
    CTempDir dir;
    std::string file = dir.Path("a.cfb");
    Model model = BoundaryModel();
    {
        // The scope lets go of the root before ReadModel opens the file by name; a file still open
        // is refused with a sharing violation.
        Storage root;
        ASSERT_EQ(CreateCompoundFile(file, CreateMode::FailIfThere, root), S_OK);
        WriteModel(root, model);
    }
    EXPECT_EQ(ReadModel(file), model);
    EXPECT_EQ(FileBytes(file).size() % 512, 0u);
}

// Rewrites a stream from one size to another (crossing the mini-stream cutoff
// either way) between two neighbours that must keep their bytes.
TEST(CompoundFile, ResizingMovesStreamsBetweenMiniAndRegularSectors)
{
    // The pairs cross the 4096 cutoff in both directions, by one byte and by thousands, stay on
    // one side of it (9000 to 12000 in sectors, 64 to 65 from one mini sector to two), or keep the
    // size. 4095 still belongs to the mini stream, 4096 no longer does.
    const std::pair<std::size_t, std::size_t> cases[] = {
        {100, 5000}, {5000, 100}, {4096, 4095}, {4095, 4096}, {0, 4097}, {4097, 0},
        {9000, 12000}, {12000, 9000}, {64, 65}, {65, 63}, {3000, 3000},
    };
    for (auto [from, to] : cases) {
        SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
        CTempDir dir;
        std::string file = dir.Path("r.cfb");
        Model model;
        model["before"].data = Content(700, 1);
        model["x"].data = Content(from, 2);
        model["zafter"].data = Content(6000, 3);
        {
            // Written and released first, so that the resize below starts from tables read back
            // from the file.
            Storage root;
            ASSERT_EQ(CreateCompoundFile(file, CreateMode::FailIfThere, root), S_OK);
            WriteModel(root, model);
        }
        {
            Storage root;
            ASSERT_EQ(OpenCompoundFile(file, root), S_OK);
            Stream s;
            ASSERT_EQ(root.OpenStream(u"x", s), S_OK);
            ASSERT_EQ(s.SetSize(to), S_OK);
            // Seed 4 instead of the 2 of the first content: bytes left from before the resize
            // would differ from the model.
            std::string data = Content(to, 4);
            // Writing starts at the stream's position, so it is set to the start explicitly after
            // the resize. The write then covers exactly the new size and must leave it as it is.
            ASSERT_EQ(s.Seek(0, SeekOrigin::Begin, nullptr), S_OK);
            ASSERT_EQ(s.Write(data.data(), std::uint32_t(data.size()), nullptr), S_OK);
            std::uint64_t size = 0;
            ASSERT_EQ(s.Size(size), S_OK);
            EXPECT_EQ(size, to);
            model["x"].data = data;
            // Commits while the stream is still open. It was declared after the root, so it is
            // also destroyed first at the end of the scope.
            ASSERT_EQ(root.Commit(), S_OK);
        }
        EXPECT_EQ(ReadModel(file), model);
    }
}

// Growing a stream must not expose bytes of sectors that held removed data.
TEST(CompoundFile, GrowingAStreamReadsZerosNotOldData)
{
    // With 200 the removed data (400 bytes) lies in mini sectors, with 6000 (12000 bytes) in
    // regular ones. In the second round the new stream also crosses the cutoff, from 3000 bytes to
    // 6003.
    for (std::size_t size : {200u, 6000u}) {
        CTempDir dir;
        std::string file = dir.Path("z.cfb");
        Storage root;
        ASSERT_EQ(CreateCompoundFile(file, CreateMode::FailIfThere, root), S_OK);
        Stream old;
        ASSERT_EQ(root.CreateStream(u"old", old), S_OK);
        std::string junk(size * 2, '\xAB');
        ASSERT_EQ(old.Write(junk.data(), std::uint32_t(junk.size()), nullptr), S_OK);
        old.Release();
        // The junk has to be in the file before its element is removed; otherwise there might be
        // no old bytes for the new stream to pick up.
        ASSERT_EQ(root.Commit(), S_OK);
        ASSERT_EQ(root.DestroyElement(u"old"), S_OK);

        Stream s;
        ASSERT_EQ(root.CreateStream(u"new", s), S_OK);
        // The stream grows in two ways, both of which must give zeros: SetSize makes the first
        // half, and the write beyond the end makes the rest. For 200 that is bytes 0 to 99, then
        // the gap from 100 to 199 before "end" at 200.
        ASSERT_EQ(s.SetSize(size / 2), S_OK);
        ASSERT_EQ(s.Seek(std::int64_t(size), SeekOrigin::Begin, nullptr), S_OK);
        ASSERT_EQ(s.Write("end", 3, nullptr), S_OK);
        s.Release();
        ASSERT_EQ(root.Commit(), S_OK);
        EXPECT_EQ(ReadStream(root, u"new"), std::string(size, '\0') + "end") << size;
    }
}

TEST(CompoundFile, CreateReplacesAnElementOfTheSameName)
{
    CTempDir dir;
    std::string file = dir.Path("c.cfb");
    {
        Storage root, sub, inner;
        Stream s;
        ASSERT_EQ(CreateCompoundFile(file, CreateMode::FailIfThere, root), S_OK);
        ASSERT_EQ(root.CreateStorage(u"Sub", sub), S_OK);
        ASSERT_EQ(sub.CreateStorage(u"Inner", inner), S_OK);
        ASSERT_EQ(inner.CreateStream(u"deep", s), S_OK);
        ASSERT_EQ(s.Write("abc", 3, nullptr), S_OK);
        // The handles go first, from the innermost out: an element that is still open cannot be
        // replaced and the call would give STG_E_ACCESSDENIED.
        s.Release();
        inner.Release();
        sub.Release();
        // A stream replaces the storage with all below it; names compare
        // without case, so "SUB" is the same element.
        ASSERT_EQ(root.CreateStream(u"SUB", s), S_OK);
        ASSERT_EQ(s.Write("new", 3, nullptr), S_OK);
        s.Release();
        ASSERT_EQ(root.CreateStream(u"text", s), S_OK);
        ASSERT_EQ(s.Write("first", 5, nullptr), S_OK);
        s.Release();
        // The second content is shorter than the first, so reusing the old stream without cutting
        // it would read back as "2ndst".
        ASSERT_EQ(root.CreateStream(u"text", s), S_OK);
        ASSERT_EQ(s.Write("2nd", 3, nullptr), S_OK);
    }
    Model expected;
    // The key has the spelling of the later call: the old name "Sub" goes away with the old
    // element.
    expected["SUB"].data = "new";
    expected["text"].data = "2nd";
    EXPECT_EQ(ReadModel(file), expected);
}

// Removed data is given back: writing the same again does not grow the file.
TEST(CompoundFile, DestroyedElementsFreeTheirSectors)
{
    CTempDir dir;
    std::string file = dir.Path("d.cfb");
    Storage root;
    ASSERT_EQ(CreateCompoundFile(file, CreateMode::FailIfThere, root), S_OK);
    // Builds the same storage with the same sizes on each call. An ASSERT that fails in here
    // returns from the lambda alone, and the test goes on after the call.
    auto fill = [&] {
        Storage sub;
        ASSERT_EQ(root.CreateStorage(u"Data", sub), S_OK);
        for (int i = 0; i < 60; ++i) {
            Stream s;
            ASSERT_EQ(sub.CreateStream(U("s" + std::to_string(i)), s), S_OK);
            // Odd streams of 3000 bytes go to the mini stream and even ones of 7000 to regular
            // sectors, so both kinds of space have to be given back.
            std::string data = Content(i % 2 ? 3000 : 7000, unsigned(i));
            ASSERT_EQ(s.Write(data.data(), std::uint32_t(data.size()), nullptr), S_OK);
        }
        ASSERT_EQ(root.Commit(), S_OK);
    };
    fill();
    std::uint64_t size1 = std::filesystem::file_size(file);
    // Possible because the storage and stream handles were local to fill and are released by now.
    ASSERT_EQ(root.DestroyElement(u"Data"), S_OK);
    std::vector<ElementInfo> elements;
    ASSERT_EQ(root.EnumElements(elements), S_OK);
    EXPECT_TRUE(elements.empty());
    fill();
    // Equal to the byte: the second round has to find its room in what the removal freed, in the
    // tables and the directory as well.
    EXPECT_EQ(std::filesystem::file_size(file), size1);
    root.Release();
    // The storage Data and its 60 streams.
    EXPECT_EQ(ReadModel(file).size(), 61u);
}

TEST(CompoundFile, EnumerationFollowsTheDirectoryOrder)
{
    EXPECT_LT(CompareNames(u"zz", u"aaa"), 0);            // shorter first
    EXPECT_EQ(CompareNames(u"Abc", u"aBC"), 0);           // without case
    EXPECT_LT(CompareNames(u"abc", u"abd"), 0);
    EXPECT_LT(CompareNames(u"ab", u"a_"), 0);             // 'B' < '_' once upper-cased
    EXPECT_EQ(CompareNames(u"\u00e9t\u00e9", u"\u00c9T\u00c9"), 0); // beyond ASCII
    EXPECT_EQ(CompareNames(u"\u0436", u"\u0416"), 0);

    CTempDir dir;
    Storage root;
    ASSERT_EQ(CreateCompoundFile(dir.Path("e.cfb"), CreateMode::FailIfThere, root), S_OK);
    // Created out of order on purpose. Length decides first, then the upper-cased letters: A
    // before C, then AB, BB and B_, as 'B' is 0x42 and '_' is 0x5F, and the three-letter name
    // last.
    for (const char16_t* n : {u"bb", u"a", u"C", u"ab", u"B_", u"ccc"}) {
        Stream s;
        ASSERT_EQ(root.CreateStream(n, s), S_OK);
    }
    std::vector<ElementInfo> elements;
    ASSERT_EQ(root.EnumElements(elements), S_OK);
    std::vector<std::u16string> names;
    for (const auto& e : elements) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"a", u"C", u"ab", u"bb", u"B_", u"ccc"}));
}

// A walk gives what the enumeration lists, and each stream opened by its
// entry while the walk goes on reads as it does by name, with caches far
// smaller than the directory and the FAT.
TEST(CompoundFile, WalkOfElementsOpensStreamsByEntry)
{
    // Stands before the documents are opened, since the small budgets apply to those created or
    // opened while it lives. Being declared first, it is destroyed last and restores the old
    // budgets after the handles are gone.
    TinyCaches tiny;
    CTempDir dir;
    const std::string file = dir.Path("w.cfb");
    {
        Storage root, data, inner;
        ASSERT_EQ(CreateCompoundFile(file, CreateMode::FailIfThere, root), S_OK);
        ASSERT_EQ(root.CreateStorage(u"Data", data), S_OK);
        ASSERT_EQ(data.CreateStorage(u"inner", inner), S_OK);
        for (int i = 0; i < 300; ++i) {
            Stream s;
            // 7919 shares no factor with 300, so the product runs through each number from 0 to
            // 299 once, but scattered: s0, s119, s238, s57. No stream replaces another, and the
            // directory is not filled in sorted order.
            ASSERT_EQ(data.CreateStream(U("s" + std::to_string(i * 7919 % 300)), s), S_OK);
            const std::string bytes = Content(i % 3 ? 900 : 5000, unsigned(i));
            ASSERT_EQ(s.Write(bytes.data(), std::uint32_t(bytes.size()), nullptr), S_OK);
        }
        ASSERT_EQ(root.Commit(), S_OK);
    }
    Storage root, data;
    ASSERT_EQ(OpenCompoundFile(file, root, OpenMode::ReadOnly), S_OK);
    ASSERT_EQ(root.OpenStorage(u"Data", data), S_OK);
    std::vector<ElementInfo> listed;
    ASSERT_EQ(data.EnumElements(listed), S_OK);
    // The 300 streams and the storage inner.
    ASSERT_EQ(listed.size(), 301u);

    std::vector<ElementInfo> walked;
    ASSERT_EQ(data.ForEachElement([&](const ElementInfo& e) {
        walked.push_back(e);
        if (e.type == ElementType::Stream) {
            Stream s;
            EXPECT_EQ(data.OpenStreamAt(e.entry, s), S_OK) << A(e.name);
            std::string bytes(std::size_t(e.size), '\0');
            std::uint32_t n = 0;
            EXPECT_EQ(s.Read(bytes.data(), std::uint32_t(bytes.size()), &n), S_OK);
            // Released before ReadStream opens the same stream by name; a stream that is open is
            // refused a second time.
            s.Release();
            EXPECT_EQ(bytes, ReadStream(data, e.name)) << A(e.name);
        }
        // True asks for the next element.
        return true;
    }), S_OK);
    ASSERT_EQ(walked.size(), listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(walked[i].name, listed[i].name);
        EXPECT_EQ(walked[i].entry, listed[i].entry);
        EXPECT_EQ(walked[i].size, listed[i].size);
    }

    // The count goes up before it is compared, so the calls return true for 1 to 4 and false for
    // 5. The fifth element has then been handed over already, and stopping early still counts as
    // S_OK.
    std::size_t told = 0;
    ASSERT_EQ(data.ForEachElement([&](const ElementInfo&) { return ++told < 5; }), S_OK);
    EXPECT_EQ(told, 5u);

    // What is no stream of the file is not opened; an open stream not twice.
    const ElementInfo& stream = listed.back().type == ElementType::Stream ? listed.back() : listed.front();
    std::uint32_t storageEntry = 0;
    // Finds inner, the one storage in Data. Its five letters are more than those of s299, so it is
    // listed last and the stream chosen above is the first one, s0.
    for (const ElementInfo& e : listed)
        if (e.type == ElementType::Storage) storageEntry = e.entry;
    Stream s, again;
    EXPECT_EQ(data.OpenStreamAt(storageEntry, s), STG_E_FILENOTFOUND);
    // Entry 0 is the root of the directory, and 1000000 lies far beyond its end.
    EXPECT_EQ(data.OpenStreamAt(0, s), STG_E_FILENOTFOUND);
    EXPECT_EQ(data.OpenStreamAt(1000000, s), STG_E_FILENOTFOUND);
    EXPECT_FALSE(s);
    ASSERT_EQ(data.OpenStreamAt(stream.entry, s), S_OK);
    EXPECT_EQ(data.OpenStreamAt(stream.entry, again), STG_E_ACCESSDENIED);
    s.Release();
    // The file is opened again below, this time for writing, because removing an element needs it;
    // the handles of the read-only document go first.
    root.Release();
    data.Release();

    // An entry whose stream was removed is no stream any more.
    ASSERT_EQ(OpenCompoundFile(file, root), S_OK);
    ASSERT_EQ(root.OpenStorage(u"Data", data), S_OK);
    // The name and the entry number come from the list taken earlier, which does not depend on the
    // released handles.
    ASSERT_EQ(data.DestroyElement(stream.name), S_OK);
    EXPECT_EQ(data.OpenStreamAt(stream.entry, s), STG_E_FILENOTFOUND);
}

TEST(CompoundFile, RefusesInvalidNamesWithoutCuttingThem)
{
    CTempDir dir;
    Storage root;
    ASSERT_EQ(CreateCompoundFile(dir.Path("n.cfb"), CreateMode::FailIfThere, root), S_OK);
    // Empty, one unit too long, the four forbidden characters, and an embedded null. The name
    // field of an entry has 32 code units including the terminating null, so 31 is the longest
    // name. The last one is given its length, as the literal alone would end at the null.
    const std::u16string bad[] = {u"", std::u16string(32, u'x'), u"a/b", u"a\\b", u"a:b", u"a!b",
                                  std::u16string(u"a\0b", 3)};
    for (const auto& name : bad) {
        Stream s;
        Storage t;
        EXPECT_EQ(root.CreateStream(name, s), STG_E_INVALIDNAME) << A(name);
        EXPECT_EQ(root.CreateStorage(name, t), STG_E_INVALIDNAME) << A(name);
        EXPECT_FALSE(s);
    }
    // The refused calls must not have left an entry behind.
    std::vector<ElementInfo> elements;
    ASSERT_EQ(root.EnumElements(elements), S_OK);
    EXPECT_TRUE(elements.empty());
    Stream s;
    std::u16string longest(31, u'y');
    ASSERT_EQ(root.CreateStream(longest, s), S_OK);
    s.Release();
    // Opening by the full 31 characters shows that the name was stored uncut.
    ASSERT_EQ(root.OpenStream(longest, s), S_OK);
}

TEST(CompoundFile, ResultCodesOfFilesAndElements)
{
    CTempDir dir;
    std::string file = dir.Path("f.cfb");
    Storage root;
    EXPECT_EQ(OpenCompoundFile(dir.Path("missing.cfb"), root), STG_E_FILENOTFOUND);
    EXPECT_EQ(OpenCompoundFile(dir.Path("no/such/folder.cfb"), root), STG_E_PATHNOTFOUND);
    EXPECT_EQ(CreateCompoundFile(dir.Path("no/such/folder.cfb"), CreateMode::FailIfThere, root), STG_E_PATHNOTFOUND);
    EXPECT_EQ(CreateCompoundFile(dir.Path("no/such/folder.cfb"), CreateMode::Replace, root), STG_E_PATHNOTFOUND);
    EXPECT_EQ(OpenCompoundFile(dir.Root().string(), root), STG_E_ACCESSDENIED);
    // 2000 bytes are more than a header needs, so the refusal comes from the content and not from
    // the length.
    WriteBytes(dir.Path("text.txt"), std::string(2000, 'x'));
    EXPECT_EQ(OpenCompoundFile(dir.Path("text.txt"), root), STG_E_INVALIDHEADER);
    EXPECT_FALSE(root);

    ASSERT_EQ(CreateCompoundFile(file, CreateMode::FailIfThere, root), S_OK);
    Storage sub, sub2;
    Stream s, s2;
    ASSERT_EQ(root.CreateStorage(u"Sub", sub), S_OK);
    ASSERT_EQ(root.CreateStream(u"str", s), S_OK);
    EXPECT_EQ(root.OpenStream(u"nothing", s2), STG_E_FILENOTFOUND);
    // An element of the other kind counts as not found, in both directions.
    EXPECT_EQ(root.OpenStream(u"Sub", s2), STG_E_FILENOTFOUND);
    EXPECT_EQ(root.OpenStorage(u"str", sub2), STG_E_FILENOTFOUND);
    EXPECT_EQ(root.DestroyElement(u"nothing"), STG_E_FILENOTFOUND);
    // Elements are opened exclusively: not twice, not removed while open.
    EXPECT_EQ(root.OpenStorage(u"Sub", sub2), STG_E_ACCESSDENIED);
    EXPECT_EQ(root.OpenStream(u"str", s2), STG_E_ACCESSDENIED);
    EXPECT_EQ(root.DestroyElement(u"Sub"), STG_E_ACCESSDENIED);
    EXPECT_EQ(root.CreateStream(u"str", s2), STG_E_ACCESSDENIED);
    // Default-made handles refer to nothing, and their calls report that as a result code.
    EXPECT_EQ(Stream().Write("x", 1, nullptr), E_POINTER);
    EXPECT_EQ(Storage().Commit(), E_POINTER);
    s.Release();
    EXPECT_EQ(root.OpenStream(u"str", s2), S_OK);
    s2.Release();
    // Completing belongs to the root; a storage below it is refused.
    EXPECT_EQ(sub.Complete(), STG_E_INVALIDFUNCTION);
    // The root goes before its child here, so releasing the child has to work after it. Both must
    // be gone before the file is created anew below.
    root.Release();
    sub.Release();

    EXPECT_EQ(CreateCompoundFile(file, CreateMode::FailIfThere, root), STG_E_FILEALREADYEXISTS);
    // 8 is no mode the call accepts, and it is refused before the existing file comes into
    // question.
    EXPECT_EQ(CreateCompoundFile(file, 8, root), STG_E_INVALIDFLAG);
    // Replacing leaves nothing of the old file.
    ASSERT_EQ(CreateCompoundFile(file, CreateMode::Replace, root), S_OK);
    root.Release();
    EXPECT_TRUE(ReadModel(file).empty());
}

TEST(CompoundFile, SecondOpenerIsRefusedWhileTheFileIsOpen)
{
    CTempDir dir;
    std::string file = dir.Path("l.cfb");
    Storage root, other;
    ASSERT_EQ(CreateCompoundFile(file, CreateMode::FailIfThere, root), S_OK);
    Stream s;
    ASSERT_EQ(root.CreateStream(u"keep", s), S_OK);
    ASSERT_EQ(s.Write("data", 4, nullptr), S_OK);
    s.Release();
    ASSERT_EQ(root.Commit(), S_OK);
    EXPECT_EQ(OpenCompoundFile(file, other), STG_E_SHAREVIOLATION);
    EXPECT_EQ(CreateCompoundFile(file, CreateMode::Replace, other), STG_E_SHAREVIOLATION);
    // Both ways of replacing are refused as well, and the read at the end shows that the attempts
    // left the content alone.
    EXPECT_EQ(CreateCompoundFile(file, CreateMode::Replace | CreateMode::Atomic, other), STG_E_SHAREVIOLATION);
    root.Release();
    ASSERT_EQ(OpenCompoundFile(file, other), S_OK);
    EXPECT_EQ(ReadStream(other, u"keep"), "data");
}

