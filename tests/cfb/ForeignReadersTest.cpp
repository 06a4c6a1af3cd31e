// Independent readers (python3-olefile, gsf, 7-Zip) read what we write, and
// our reader reads files that others wrote (gsf createole, a version 4 file).
#include "CfbTestSupport.h"
#include "cfb/internal/Format.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>

using namespace cfb;
using namespace cfbtest;

namespace {

// The tests make the same changes twice, once to a compound file and once to a Model, a map from
// slash-separated paths to either a storage or a stream's bytes, and then demand that both agree.
// Files are judged by the lines of OlefileDump, by 7zz and gsf run as shell commands, and by
// ReadModel, in whatever mix suits the test. Helpers at the top build a sample model, write it out
// and run 7zz. Where a test has its handles in a block of their own, the block ends before the
// file is read, so the readers see what closing left on disk. The exceptions copy the file or read
// its header while it is open, to look at the state after a commit.
const std::size_t kBoundarySizes[] = {0, 63, 64, 65, 511, 512, 513, 4095, 4096, 4097};

Model MixedModel()
{
    // Each stream gets its own seed, so that two of equal size are not built from the same one:
    // s64 is made with seed 12, Unit/u64 with 23. The sizes sit on both sides of the format's
    // limits: 64 bytes for a mini sector, 512 for a version 3 sector, and 4096, from which a
    // stream leaves the mini stream for sectors of its own.
    Model m;
    unsigned seed = 10;
    for (std::size_t n : kBoundarySizes) m["s" + std::to_string(n)].data = Content(n, seed++);
    m["Unit"].isStorage = true;
    m["Unit/Deeper"].isStorage = true;
    m["Unit/Deeper/Deepest"].isStorage = true;
    m["Unit/Deeper/Deepest/leaf"].data = Content(300, seed++);
    m["Unit/Empty"].isStorage = true;
    for (std::size_t n : kBoundarySizes) m["Unit/u" + std::to_string(n)].data = Content(n, seed++);
    m["Unit/Deeper/big"].data = Content(70000, seed++);
    return m;
}

std::string WriteFile(const CTempDir& dir, const std::string& name, const Model& model)
{
    // The checks here are EXPECT because ASSERT returns without a value and does not compile in a
    // function that returns one. After a failed creation the code therefore runs on, and the
    // caller still gets the name. root is destroyed on return, so no handle from here is open when
    // other programs read the file.
    std::string file = dir.Path(name);
    Storage root;
    EXPECT_EQ(CreateCompoundFile(file, CreateMode::FailIfThere, root), S_OK);
    WriteModel(root, model);
    return file;
}

std::string Slurp(const std::filesystem::path& p)
{
    // Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string
    // and no error, because the iterator is at its end at once.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// 7-Zip extracts every stream; the folder must hold exactly the model's streams.
void ExpectSevenZipExtracts(const std::string& file, const Model& model, const CTempDir& dir)
{
    // The folder is removed again at the end, since leftovers from an earlier call in the same
    // directory would appear in got as extra entries.
    std::filesystem::path out = dir.Root() / "x7";
    int status = 0;
    // 7-Zip wants the folder joined to -o without a space. -y answers its questions, which nobody
    // could do here, and 2>&1 brings its error messages into the log shown on failure.
    std::string log = RunCommand("7zz x -y -bd -o" + Quote(out.string()) + " " + Quote(file) + " 2>&1", &status);
    // A failed ASSERT leaves only this helper; the test that called it goes on with its next
    // statement.
    ASSERT_EQ(status, 0) << log;
    Model got;
    // Relative paths have the form of the model's keys: x7/Unit/Deeper/big becomes
    // Unit/Deeper/big. Directories are entered too, so an empty storage such as Unit/Empty must
    // come out as a folder for the maps to be equal.
    for (const auto& e : std::filesystem::recursive_directory_iterator(out)) {
        std::string rel = std::filesystem::relative(e.path(), out).string();
        if (e.is_directory())
            got[rel].isStorage = true;
        else
            got[rel].data = Slurp(e.path());
    }
    EXPECT_EQ(got, model);
    std::filesystem::remove_all(out);
}

void ExpectSevenZipTestPasses(const std::string& file)
{
    int status = 0;
    std::string log = RunCommand("7zz t -bd " + Quote(file) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << log;
    EXPECT_NE(log.find("Everything is Ok"), std::string::npos) << log;
}

} // namespace

TEST(ForeignReaders, OlefileReadsEveryElementAndByteAndFindsRedBlackTrees)
{
    CTempDir dir;
    Model model = MixedModel();
    std::string file = WriteFile(dir, "mixed.cfb", model);
    // The expected lines are sorted, so the order of the model's map does not matter. TREES OK has
    // to be among them: a dump with the right elements but without that line fails.
    EXPECT_EQ(OlefileDump(file), SortLines(OlefileLines(model) + "TREES OK\n"));
}

TEST(ForeignReaders, GsfListsAndCatsEveryStream)
{
    CTempDir dir;
    Model model = MixedModel();
    std::string file = WriteFile(dir, "mixed.cfb", model);
    int status = 0;
    std::string list = RunCommand("gsf list " + Quote(file), &status);
    ASSERT_EQ(status, 0) << list;
    for (const auto& [path, node] : model) {
        // gsf shows an empty storage as a file, so only names are compared for storages.
        if (node.isStorage) {
            // The space before and the line end after pin down the whole path: " Unit\n" is not
            // found in a line that ends in " Unit/Empty".
            EXPECT_NE(list.find(" " + path + "\n"), std::string::npos) << path;
            continue;
        }
        // The size is matched together with its path, as in " 64 s64\n", and the leading space
        // keeps 64 from matching the end of a longer number.
        EXPECT_NE(list.find(" " + std::to_string(node.data.size()) + " " + path + "\n"), std::string::npos)
            << path << "\n" << list;
        // Error output is not joined in here, unlike in the other commands, because the result is
        // compared byte for byte and a message in it would count as data.
        std::string data = RunCommand("gsf cat " + Quote(file) + " " + Quote(path), &status);
        EXPECT_EQ(status, 0) << path;
        EXPECT_EQ(data, node.data) << path;
    }
}

TEST(ForeignReaders, SevenZipTestsAndExtractsEverything)
{
    CTempDir dir;
    Model model = MixedModel();
    std::string file = WriteFile(dir, "mixed.cfb", model);
    ExpectSevenZipTestPasses(file);
    ExpectSevenZipExtracts(file, model, dir);
}

// Direct mode: while the file is still open, every commit leaves a complete file.
TEST(ForeignReaders, EveryCommitLeavesAValidFile)
{
    CTempDir dir;
    std::string file = dir.Path("direct.cfb");
    Storage root, unit;
    ASSERT_EQ(CreateCompoundFile(file, CreateMode::FailIfThere, root), S_OK);
    ASSERT_EQ(root.CreateStorage(u"Unit", unit), S_OK);
    Model model;
    model["Unit"].isStorage = true;
    // Streams below 4096 bytes, which live in the mini stream, alternate with larger ones, so
    // successive commits have to complete both kinds of allocation.
    const std::size_t sizes[] = {10, 5000, 64, 4096, 130, 9000};
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        std::string name = "e" + std::to_string(i);
        Stream s;
        ASSERT_EQ(unit.CreateStream(U(name), s), S_OK);
        std::string data = Content(sizes[i], unsigned(i));
        ASSERT_EQ(s.Write(data.data(), std::uint32_t(data.size()), nullptr), S_OK);
        // The commit is made on the inner storage while s is still open, and root is never
        // committed. The copy below must nevertheless be complete.
        ASSERT_EQ(unit.Commit(), S_OK);
        model["Unit/" + name].data = data;
        // Readers get a copy because the original stays open for the next rounds. The copy has the
        // same name each time, hence overwrite_existing.
        std::filesystem::copy_file(file, dir.Path("copy.cfb"), std::filesystem::copy_options::overwrite_existing);
        EXPECT_EQ(OlefileDump(dir.Path("copy.cfb")), SortLines(OlefileLines(model) + "TREES OK\n")) << i;
        ExpectSevenZipTestPasses(dir.Path("copy.cfb"));
    }
}

// Random creation and removal keep each storage a valid red-black tree on disk.
TEST(ForeignReaders, TreesStayRedBlackThroughInsertsAndRemovals)
{
    CTempDir dir;
    std::string file = dir.Path("rb.cfb");
    Model model;
    model["S"].isStorage = true;
    // The standard fixes the sequence mt19937 gives for a seed, so a failure comes back with the
    // same operations on the next run.
    std::mt19937 rng(42);
    {
        // No commit is made in this block: what the readers find below was put there by the writes
        // and by closing. s is declared after root and so is destroyed before it.
        Storage root, s;
        ASSERT_EQ(CreateCompoundFile(file, CreateMode::FailIfThere, root), S_OK);
        ASSERT_EQ(root.CreateStorage(u"S", s), S_OK);
        std::vector<std::string> names;
        for (int i = 0; i < 3000; ++i) {
            // About one round in three removes an element, so the storage grows on balance while
            // removals hit it at random places.
            if (!names.empty() && rng() % 3 == 0) {
                std::size_t k = rng() % names.size();
                ASSERT_EQ(s.DestroyElement(U(names[k])), S_OK);
                model.erase("S/" + names[k]);
                names.erase(names.begin() + std::ptrdiff_t(k));
                continue;
            }
            std::string name = "n" + std::to_string(rng() % 100000);
            // A name drawn twice is skipped, so names holds each one once. With a second copy, a
            // later round could pick a name that is already destroyed, and DestroyElement would
            // not return S_OK.
            if (model.count("S/" + name)) continue;
            Stream st;
            ASSERT_EQ(s.CreateStream(U(name), st), S_OK);
            std::string data = Content(rng() % 50, unsigned(i));
            ASSERT_EQ(st.Write(data.data(), std::uint32_t(data.size()), nullptr), S_OK);
            model["S/" + name].data = data;
            names.push_back(name);
        }
    }
    EXPECT_EQ(OlefileDump(file), SortLines(OlefileLines(model) + "TREES OK\n"));
    EXPECT_EQ(ReadModel(file), model);
}

// With caches of a few sectors, every tree change (rotations included)
// reads back entries that were dropped from memory and changes them on disk:
// creations, replacements and removals in several storages, a storage
// removed with what it holds, regular and mini streams, commits now and
// then, and a second session on the reopened file.
TEST(ForeignReaders, TreesStayRedBlackWhenTheCachesHoldAFewSectors)
{
    // Declared first, so it stays in force until the test ends, for both sessions and the reads
    // between and after them.
    TinyCaches tiny;
    CTempDir dir;
    std::string file = dir.Path("paged.cfb");
    Model model;
    const std::string storages[] = {"A", "B", "C"};
    std::mt19937 rng(7);
    // model and rng are captured by reference, so the second session carries on from the first
    // one's contents and random sequence. A failed ASSERT inside leaves the lambda, not the test.
    auto session = [&](Storage& root, int ops) {
        std::vector<Storage> open;
        for (const std::string& s : storages) {
            open.emplace_back();
            // The model decides between opening and creating: the first session finds no A, B or C
            // in it and creates them, the second opens what the first left in the file.
            ASSERT_EQ(model.count(s) ? root.OpenStorage(U(s), open.back()) : root.CreateStorage(U(s), open.back()),
                      S_OK);
            model[s].isStorage = true;
        }
        for (int i = 0; i < ops; ++i) {
            const std::size_t k = rng() % std::size(storages);
            Storage& st = open[k];
            const std::string name = "u" + std::to_string(rng() % 1500);
            const std::string path = storages[k] + "/" + name;
            // Two draws in ten remove the element if it exists, one makes a storage, and the rest
            // make a stream. A removal drawn for a path that is not there falls through to the
            // stream branch, so that round still changes the file.
            const auto what = rng() % 10;
            if (what < 2 && model.count(path)) {
                ASSERT_EQ(st.DestroyElement(U(name)), S_OK) << path;
                // Destroying a storage takes its contents along, so the model must drop them too.
                // Keys with a common prefix are neighbours in the sorted map, and the loop stops
                // at the first without it. The slash matters: with path A/u1 it takes A/u1/s0 but
                // leaves A/u10/s0 alone.
                for (auto it = model.lower_bound(path + "/"); it != model.end() && it->first.rfind(path + "/", 0) == 0;)
                    it = model.erase(it);
                model.erase(path);
            } else if (what == 2) {
                // A storage of a few streams, replacing whatever had the name.
                for (auto it = model.lower_bound(path + "/"); it != model.end() && it->first.rfind(path + "/", 0) == 0;)
                    it = model.erase(it);
                Storage sub;
                ASSERT_EQ(st.CreateStorage(U(name), sub), S_OK) << path;
                // The whole node is assigned, not just the flag, so that the bytes of a stream
                // that had this name do not stay in the model.
                model[path] = Node{true, ""};
                for (int j = 0; j < 3; ++j) {
                    Stream s;
                    // 5000 bytes go to regular sectors, 100 to the mini stream. The seeds i * 3 +
                    // j do not repeat within a session: operation 2 uses 6, 7 and 8.
                    const std::string data = Content(rng() % 2 ? 5000 : 100, unsigned(i * 3 + j));
                    ASSERT_EQ(sub.CreateStream(U("s" + std::to_string(j)), s), S_OK);
                    ASSERT_EQ(s.Write(data.data(), std::uint32_t(data.size()), nullptr), S_OK);
                    model[path + "/s" + std::to_string(j)].data = data;
                }
            } else {
                // The name may belong to a storage that this stream replaces, so its children
                // leave the model first.
                for (auto it = model.lower_bound(path + "/"); it != model.end() && it->first.rfind(path + "/", 0) == 0;)
                    it = model.erase(it);
                Stream s;
                // Two times in three the stream has 5120 bytes, exactly ten sectors of 512;
                // otherwise it has 0 to 599 bytes and stays in the mini stream, empty ones
                // included.
                const std::string data = Content(rng() % 3 ? 5120 : rng() % 600, unsigned(i));
                ASSERT_EQ(st.CreateStream(U(name), s), S_OK) << path;
                ASSERT_EQ(s.Write(data.data(), std::uint32_t(data.size()), nullptr), S_OK);
                model[path] = Node{false, data};
            }
            if (i % 97 == 0) {
                ASSERT_EQ(root.Commit(), S_OK);
            }
        }
        // With 4000 operations the last commit in the loop comes at i = 3977, so this one covers
        // the remaining 22.
        ASSERT_EQ(root.Commit(), S_OK);
    };
    {
        Storage root;
        ASSERT_EQ(CreateCompoundFile(file, CreateMode::FailIfThere, root), S_OK);
        session(root, 4000);
    }
    EXPECT_EQ(OlefileDump(file), SortLines(OlefileLines(model) + "TREES OK\n"));
    {
        Storage root;
        ASSERT_EQ(OpenCompoundFile(file, root), S_OK);
        session(root, 1500);
    }
    EXPECT_EQ(OlefileDump(file), SortLines(OlefileLines(model) + "TREES OK\n"));
    EXPECT_EQ(ReadModel(file), model);
}

// A backup puts all units of a type into one storage.
TEST(ForeignReaders, TenThousandSiblingsInOneStorage)
{
    CTempDir dir;
    std::string file = dir.Path("many.cfb");
    Model model;
    model["Units"].isStorage = true;
    {
        Storage root, units;
        ASSERT_EQ(CreateCompoundFile(file, CreateMode::FailIfThere, root), S_OK);
        ASSERT_EQ(root.CreateStorage(u"Units", units), S_OK);
        for (int i = 0; i < 10000; ++i) {
            // 10007 is prime and i stays below it, so the products leave 10000 different
            // remainders and no name replaces another. They come out of order, 0, 7919, 5831 and
            // so on, so siblings are not inserted sorted. The largest product, about 79 million,
            // fits an int.
            std::string name = "{" + std::to_string(i * 7919 % 10007) + "-unit}";
            // Sizes run from 20 to 319 bytes, so these streams all belong in the mini stream.
            std::string data = Content(20 + i % 300, unsigned(i));
            Stream s;
            ASSERT_EQ(units.CreateStream(U(name), s), S_OK);
            ASSERT_EQ(s.Write(data.data(), std::uint32_t(data.size()), nullptr), S_OK);
            s.Release();
            ASSERT_EQ(units.Commit(), S_OK);
            model["Units/" + name].data = data;
        }
    }
    EXPECT_EQ(OlefileDump(file), SortLines(OlefileLines(model) + "TREES OK\n"));
    ExpectSevenZipTestPasses(file);
    ExpectSevenZipExtracts(file, model, dir);
    EXPECT_EQ(ReadModel(file), model);
}

// A tree of files packed by gsf createole, read by us.
TEST(ForeignFiles, ReadsWhatGsfWrote)
{
    CTempDir dir;
    std::filesystem::path src = dir.Root() / "src";
    Model model;
    unsigned seed = 100;
    for (const std::string& folder : {std::string("top"), std::string("top/inner")}) {
        std::filesystem::create_directories(src / folder);
        for (std::size_t n : kBoundarySizes) {
            std::string name = folder + "/f" + std::to_string(n);
            model[name].data = Content(n, seed++);
            // The temporary ofstream is destroyed at the end of the statement, which flushes and
            // closes the file before gsf reads it.
            std::ofstream(src / name, std::ios::binary) << model[name].data;
        }
        model[folder].isStorage = true;
    }
    std::string big = Content(300000, seed++);
    std::ofstream(src / "top" / "large", std::ios::binary) << big;
    model["top/large"].data = big;
    std::string file = dir.Path("gsf.ole");
    int status = 0;
    // The cd lets the folder be named simply top, the name the model expects at the root. file
    // must be an absolute path, since it is resolved after the cd.
    std::string log = RunCommand("cd " + Quote(src.string()) + " && gsf createole " + Quote(file) + " top 2>&1", &status);
    ASSERT_EQ(status, 0) << log;
    EXPECT_EQ(ReadModel(file), model);

    // And we can change it: a stream replaced, one added, one removed.
    {
        Storage root, top;
        ASSERT_EQ(OpenCompoundFile(file, root), S_OK);
        ASSERT_EQ(root.OpenStorage(u"top", top), S_OK);
        Stream s;
        // CreateStream on an existing name has to replace the stream: f63 held 63 bytes and must
        // read back as the 8 of "replaced", with nothing of the old ones behind them.
        ASSERT_EQ(top.CreateStream(u"f63", s), S_OK);
        ASSERT_EQ(s.Write("replaced", 8, nullptr), S_OK);
        s.Release();
        ASSERT_EQ(top.CreateStream(u"added", s), S_OK);
        ASSERT_EQ(s.Write("new", 3, nullptr), S_OK);
        s.Release();
        ASSERT_EQ(top.DestroyElement(u"f4096"), S_OK);
        ASSERT_EQ(root.Commit(), S_OK);
    }
    model["top/f63"].data = "replaced";
    model["top/added"].data = "new";
    model.erase("top/f4096");
    EXPECT_EQ(ReadModel(file), model);
    EXPECT_EQ(OlefileDump(file), SortLines(OlefileLines(model) + "TREES OK\n"));
}

TEST(ForeignFiles, ReadsAndChangesVersion4Files)
{
    CTempDir dir;
    std::string file = dir.Path("v4.cfb");
    int status = 0;
    std::string log = RunCommand("/usr/bin/python3 " + Quote(SourceDir() + "/make_v4.py") + " " + Quote(file) + " 2>&1", &status);
    ASSERT_EQ(status, 0) << log;
    // The bytes must follow the same rule as those make_v4.py writes, or the first comparison
    // fails, so the two have to be changed together. The length enters each byte: for n = 100 the
    // stream starts with 100, 131, 162, and byte 6 is 286 & 0xFF = 30.
    auto v4content = [](std::size_t n) {
        std::string s(n, '\0');
        for (std::size_t i = 0; i < n; ++i) s[i] = char((i * 31 + n) & 0xFF);
        return s;
    };
    Model model;
    model["Data"].isStorage = true;
    model["Data/Inner"].isStorage = true;
    model["Data/Inner/x"].data = v4content(100);
    for (std::size_t n : {0, 63, 64, 65, 511, 512, 513, 4095, 4096, 4097, 9000})
        model["Data/s" + std::to_string(n)].data = v4content(n);
    model["Top"].data = v4content(5000);
    EXPECT_EQ(ReadModel(file), model);

    {
        Storage root, data;
        ASSERT_EQ(OpenCompoundFile(file, root), S_OK);
        ASSERT_EQ(root.OpenStorage(u"Data", data), S_OK);
        for (int i = 0; i < 40; ++i) {
            Stream s;
            std::string name = "new" + std::to_string(i);
            ASSERT_EQ(data.CreateStream(U(name), s), S_OK);
            // Sizes go up in steps of 400, from an empty stream to 15600 bytes. new10 with 4000
            // bytes still fits the mini stream; new11 with 4400 needs sectors of its own.
            model["Data/" + name].data = Content(i * 400, unsigned(i));
            ASSERT_EQ(s.Write(model["Data/" + name].data.data(), std::uint32_t(i * 400), nullptr), S_OK);
        }
        ASSERT_EQ(root.DestroyElement(u"Top"), S_OK);
        model.erase("Top");
    }
    // Version 4 sectors have 4096 bytes and the header takes up a whole one, so after the changes
    // the file must still be a multiple of that size.
    EXPECT_EQ(std::filesystem::file_size(file) % 4096, 0u);
    EXPECT_EQ(ReadModel(file), model);
    EXPECT_EQ(OlefileDump(file), SortLines(OlefileLines(model) + "TREES OK\n"));
    ExpectSevenZipTestPasses(file);
}

// Past 109 FAT sectors (about 7 MB) the FAT is listed in DIFAT sectors.
TEST(ForeignReaders, FileWithDifatSectors)
{
    CTempDir dir;
    Model model;
    // 9 MiB are 18432 sectors of 512 bytes. With 128 entries to a FAT sector that takes at least
    // 144 of them, 35 more than the 109 the header can list. One DIFAT sector lists up to 127,
    // hence the count of 1 expected below.
    model["large"].data = Content(9 << 20, 7);
    model["S"].isStorage = true;
    model["S/after"].data = Content(5000, 8);
    std::string file = WriteFile(dir, "difat.cfb", model);
    int status = 0;
    // Header fields: first DIFAT sector, number of DIFAT sectors.
    std::istringstream fields(RunCommand("od -An -tu4 -j68 -N8 " + Quote(file), &status));
    // If od prints nothing, both values stay 0 and the check of numDifat fails. od reads numbers
    // in the machine's byte order, so the fields come out right on a little-endian host, as the
    // format is little-endian.
    std::uint32_t firstDifat = 0, numDifat = 0;
    fields >> firstDifat >> numDifat;
    EXPECT_EQ(numDifat, 1u);
    // Sector numbers in the format lie below this value. The end-of-chain mark 0xFFFFFFFE, which
    // the field holds in a file without DIFAT sectors, would fail here.
    EXPECT_LT(firstDifat, 0xFFFFFFFAu);
    ExpectSevenZipTestPasses(file);
    ExpectSevenZipExtracts(file, model, dir);
    EXPECT_EQ(OlefileDump(file), SortLines(OlefileLines(model) + "TREES OK\n"));
    EXPECT_EQ(ReadModel(file), model);
}

namespace {

// Gives the major version times 100 plus the sector shift, so one number checks both: 309 is
// version 3 with sectors of 2^9 = 512 bytes, 412 is version 4 with 2^12 = 4096. Both fields are
// little-endian. b starts zeroed, so a file that cannot be opened gives 0.
int MajorVersion(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    char b[0x20] = {};
    in.read(b, sizeof b);
    return (std::uint8_t(b[0x1A]) | std::uint8_t(b[0x1B]) << 8) * 100 + std::uint8_t(b[0x1E]);
}

} // namespace

// A file that grows past the version 3 limit is written anew as version 4 and
// goes on from there: handles open across the rewrite keep reading and
// writing, and every reader reads the result. Below the limit it stays
// version 3.
TEST(ForeignReaders, FileGrowingPastVersion3BecomesVersion4)
{
    // Direct writes a new file in place, Atomic replaces an existing file and ends with Complete,
    // and Reopened grows a file that was closed and opened again. The three share the writing and
    // the final checks.
    enum class How { Direct, Atomic, Reopened };
    for (How how : {How::Direct, How::Atomic, How::Reopened}) {
        SCOPED_TRACE(int(how));
        CTempDir dir;
        // Lowers the limit for this round to 524288 bytes, so that a file of under a megabyte
        // crosses it.
        Version3Limit limit(512 * 1024);
        std::string file = dir.Path("grow.cfb");
        Model model;
        Storage root, units;
        Stream held, span;
        if (how == How::Direct) {
            ASSERT_EQ(CreateCompoundFile(file, CreateMode::FailIfThere, root), S_OK);
        } else {
            { std::ofstream(file) << "old"; }
            // Atomic must carry these permissions over from the old file it replaces. Reopened
            // removes that file and sets them again on its own, which must keep them through the
            // rewrite.
            std::filesystem::permissions(file, std::filesystem::perms(0640));
            if (how == How::Atomic) {
                ASSERT_EQ(CreateCompoundFile(file, CreateMode::Atomic | CreateMode::Replace, root), S_OK);
            } else {
                std::filesystem::remove(file);
                ASSERT_EQ(CreateCompoundFile(file, CreateMode::FailIfThere, root), S_OK);
                ASSERT_EQ(root.Release(), S_OK);
                std::filesystem::permissions(file, std::filesystem::perms(0640));
                ASSERT_EQ(OpenCompoundFile(file, root), S_OK);
            }
        }
        model["tiny"].data = Content(100, 1);
        model["held"].data = Content(6000, 2);
        ASSERT_EQ(root.CreateStream(u"tiny", span), S_OK);
        ASSERT_EQ(span.Write(model["tiny"].data.data(), 100, nullptr), S_OK);
        ASSERT_EQ(span.Release(), S_OK);
        ASSERT_EQ(root.CreateStream(u"held", held), S_OK);
        ASSERT_EQ(held.Write(model["held"].data.data(), 6000, nullptr), S_OK);
        ASSERT_EQ(root.CreateStorage(u"computer", units), S_OK);
        model["computer"].isStorage = true;
        ASSERT_EQ(root.Commit(), S_OK);
        // Both files are still small, so they must be version 3 with 512-byte sectors. The Atomic
        // file is looked at only after Complete.
        if (how != How::Atomic) {
            EXPECT_EQ(MajorVersion(file), 309);
        }

        // Units of 5,000 and 300 bytes, a commit after each, and one stream
        // written piece by piece across the limit.
        model["computer/span"].data = Content(300000, 3);
        ASSERT_EQ(units.CreateStream(u"span", span), S_OK);
        // Together the rounds write 80 streams of 5000 bytes, 40 of 300 and the 300000 of span,
        // some 712000 bytes. The limit is therefore crossed inside the loop, while root, units,
        // held and span are open.
        for (int i = 0; i < 120; ++i) {
            const std::string name = "computer/u" + std::to_string(i);
            model[name].data = Content(i % 3 ? 5000 : 300, unsigned(10 + i));
            Stream s;
            // computer/ has nine characters, so computer/u7 is created as u7 inside units.
            ASSERT_EQ(units.CreateStream(U(name.substr(9)), s), S_OK);
            ASSERT_EQ(s.Write(model[name].data.data(), std::uint32_t(model[name].data.size()), nullptr), S_OK);
            ASSERT_EQ(s.Release(), S_OK);
            // 120 pieces of 2500 bytes make up the 300000; the last starts at 297500. A changed
            // round count or piece size must keep that product, or span no longer matches the
            // model.
            ASSERT_EQ(span.Write(model["computer/span"].data.data() + 2500 * i, 2500, nullptr), S_OK);
            ASSERT_EQ(root.Commit(), S_OK);
        }
        ASSERT_EQ(span.Release(), S_OK);
        // The handle opened before the rewrite reads what it wrote, and writes on.
        ExpectHeldStreamReadsAndWritesOn(held, model["held"].data);
        ASSERT_EQ(units.Release(), S_OK);
        // Complete has to come before root is released, and the checks below expect the new file
        // under its final name after that.
        if (how == How::Atomic) {
            ASSERT_EQ(root.Complete(), S_OK);
        }
        ASSERT_EQ(root.Release(), S_OK);

        EXPECT_EQ(MajorVersion(file), 412);
        EXPECT_EQ(std::filesystem::file_size(file) % 4096, 0u);
        if (how != How::Direct) {
            // perms::all covers just the read, write and execute bits, so others do not enter the
            // comparison. Direct is left out because it never set any permissions.
            EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
                      std::filesystem::perms(0640));
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Root()), {}), 1) << "no file left behind";
        EXPECT_EQ(ReadModel(file), model);
        EXPECT_EQ(OlefileDump(file), SortLines(OlefileLines(model) + "TREES OK\n"));
        ExpectSevenZipTestPasses(file);
        int status = 0;
        std::string list = RunCommand("gsf list " + Quote(file), &status);
        EXPECT_EQ(status, 0) << list;
        // The size shows that the stream written in pieces has its full length for gsf too,
        // including the part written before the rewrite.
        EXPECT_NE(list.find(" 300000 computer/span\n"), std::string::npos) << list;
    }
}
