// Damaged and foreign bytes: every case fails with its result code, never a
// crash, a hang or a read out of bounds (the fuzz target checks the rest).
#include "CfbTestSupport.h"
#include "cfb/internal/ByteReader.h"
#include "cfb/internal/Format.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>

using namespace cfb;
using namespace cfbtest;

namespace {

// ECMAScript patterns on every build (GoogleTest's own regular expressions
// are far smaller on some systems).
MATCHER_P(HasMatchOf, pattern, "contains a match of \"" + std::string(pattern) + "\"")
{
    // The search finds a match anywhere in the text, so patterns that must fit the whole detail
    // carry ^ and $. The pattern "." merely asks for a detail that is not empty.
    return std::regex_search(std::string(arg), std::regex(pattern));
}

namespace hf = cfb::internal::HeaderField;
namespace ef = cfb::internal::EntryField;

// The offset is not checked, so it must lie within the string. The pointer holds until the string
// is resized.
std::uint8_t* At(std::string& b, std::size_t at) { return reinterpret_cast<std::uint8_t*>(b.data()) + at; }
// Reads with the library's own ByteReader, so that tests and library agree on the byte order.
std::uint32_t get32(const std::string& b, std::size_t at)
{
    return internal::ByteReader(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()).U32(at);
}
// Overwrites four bytes in place; the size of the file does not change.
void put32(std::string& b, std::size_t at, std::uint32_t v) { internal::put32(At(b, at), v); }
void put16(std::string& b, std::size_t at, std::uint16_t v) { internal::put16(At(b, at), v); }
// Gives the entry at entry another name of the same length in code units.
void rename(std::string& b, std::size_t entry, const std::u16string& name)
{
    // Writes the code units alone, neither a terminating null nor the length field. For a name of
    // another length the caller sets kNameLength too.
    for (std::size_t i = 0; i < name.size(); ++i) put16(b, entry + ef::kName + 2 * i, name[i]);
}

// The base file is version 3: 512-byte sectors.
constexpr std::size_t kSector = 512;
// 128 bytes in the format, so a sector of the base file holds four entries.
constexpr std::size_t kEntry = internal::kDirEntrySize;

// The base file and where its structures lie, read from its own header.
struct Layout {
    // Stays undamaged: the cases change a copy and take their offsets from here, so a place can
    // still be found after its name or link has been overwritten in the copy.
    std::string bytes;
    // The header fills the first 512 bytes and sector 0 follows it, hence the one added: sector 0
    // is at 512, sector 10 at 5632.
    std::size_t SectorAt(std::uint32_t s) const { return (std::size_t(s) + 1) * kSector; }
    // The first number in the header's DIFAT, that is the first FAT sector and not the whole
    // table.
    std::uint32_t FatSector() const { return get32(bytes, hf::kDifat); }
    std::uint32_t DirSector() const { return get32(bytes, hf::kFirstDirSector); }
    std::uint32_t MiniFatSector() const { return get32(bytes, hf::kFirstMiniFatSector); }
    // Four bytes per entry, counted from the first FAT sector, whose 128 entries describe sectors
    // 0 to 127. A larger number would need the next FAT sector to lie right behind it.
    std::size_t FatEntry(std::uint32_t s) const { return SectorAt(FatSector()) + 4 * s; }
    // The same for mini sectors: the first mini FAT sector describes 128 of them, far more than
    // the six that the two small streams take.
    std::size_t MiniFatEntry(std::uint32_t s) const { return SectorAt(MiniFatSector()) + 4 * s; }
    // Offset of the directory entry of that name (searched from the first
    // directory sector on: the directory lies there and after it).
    std::size_t Entry(const std::u16string& name) const
    {
        // The name as the entry stores it, two bytes per character with the low byte first, which
        // suits ASCII names. The two zero bytes at the end are its terminating null and keep S
        // from matching a longer name that starts with S.
        std::string key;
        for (char16_t c : name) key += {char(c), '\0'};
        key += std::string(2, '\0');
        // A sector is a whole number of entries, so steps of one entry stay aligned across
        // sectors, even where other data lies between those of the directory.
        for (std::size_t at = SectorAt(DirSector()); at + kEntry <= bytes.size(); at += kEntry)
            if (bytes.compare(at, key.size(), key) == 0) return at;
        // ASSERT cannot be used in a function that returns a value. The test is marked as failed
        // and goes on with offset 0, which lies in the header.
        ADD_FAILURE() << "no entry " << A(name);
        return 0;
    }
    std::size_t Root() const { return SectorAt(DirSector()); }
    // The id of that entry: its place along the directory's chain.
    std::uint32_t Id(const std::u16string& name) const
    {
        const std::size_t at = Entry(name);
        std::uint32_t index = 0;
        // Follows the directory's links through the FAT while index counts the sectors passed. An
        // entry 128 bytes into the second sector of the chain gets 1 * 4 + 1 = 5, wherever that
        // sector lies in the file.
        for (std::uint32_t s = DirSector(); s != internal::ENDOFCHAIN; s = get32(bytes, FatEntry(s)), ++index)
            if (at >= SectorAt(s) && at < SectorAt(s) + kSector)
                return std::uint32_t(index * (kSector / kEntry) + (at - SectorAt(s)) / kEntry);
        ADD_FAILURE() << "entry " << A(name) << " not on the directory's chain";
        return 0;
    }
};

// Returns a value, so it checks with EXPECT; a failure here marks the test and does not stop it.
Layout MakeBase(const CTempDir& dir)
{
    std::string file = dir.Path("base.cfb");
    Model m;
    // Above the cutoff and ten sectors long, so its chain has a fourth sector whose link the cases
    // can change. The two streams in S are small and go to the mini stream.
    m["big"].data = Content(5000, 1);
    m["S"].isStorage = true;
    m["S/small"].data = Content(100, 2);
    m["S/s2"].data = Content(200, 3);
    // Takes 274 sectors. The DIFAT case claims 240 FAT sectors and names sectors up to 266; in a
    // smaller file those numbers would be refused first, and the loop would not be reached.
    m["pad"].data = Content(140000, 4);
    {
        // The scope releases the file before its bytes are read below.
        Storage root;
        EXPECT_EQ(CreateCompoundFile(file, CreateMode::FailIfThere, root), S_OK);
        WriteModel(root, m);
    }
    std::ifstream in(file, std::ios::binary);
    return Layout{std::string(std::istreambuf_iterator<char>(in), {})};
}

// Where a damage shows. Opening checks the header, the FAT's sector list, the directory and the
// start of the mini FAT; the chain of a stream is followed when the stream is read. Either is for
// damage that may hit both.
enum class Stage { Open, Walk, Either };

struct Case {
    const char* what;
    // Gets the copy to change and the undamaged layout to find places in.
    std::function<void(std::string&, const Layout&)> damage;
    HRESULT expected;
    Stage stage;
    // What the failure's detail says, as a regular expression.
    std::string detail;
};

// Opens the bytes and reads every element; the first failure, where, and
// the library's detail of it.
struct Outcome {
    // S_OK if the whole walk succeeded; the stage is then Walk and the detail empty.
    HRESULT h;
    Stage stage;
    std::string detail;
};
// The walk starts only after a successful open, so the stage tells which of the two refused the
// file. The root is local, and the file is free again when the function returns.
Outcome OpenAndWalk(const std::string& file)
{
    Storage root;
    const Result opened = OpenCompoundFile(file, root);
    if (Failed(opened)) return {opened, Stage::Open, opened.detail()};
    Model m;
    const Result walked = ReadTree(root, "", m);
    return {walked, Stage::Walk, walked.detail()};
}

} // namespace

TEST(DamagedFiles, EachDamageFailsWithItsCodeAndSaysWhatAndWhere)
{
    CTempDir dir;
    const Layout base = MakeBase(dir);
    // The start sectors and ids are read once from the undamaged base, for the lambdas that
    // capture them and for the numbers in the expected details.
    const std::uint32_t bigStart = get32(base.bytes, base.Entry(u"big") + ef::kStartSector);
    const std::uint32_t smallStart = get32(base.bytes, base.Entry(u"small") + ef::kStartSector);
    const std::string big = std::to_string(base.Id(u"big")), small = std::to_string(base.Id(u"small"));
    const std::string S = std::to_string(base.Id(u"S"));
    const std::string bigChain = "directory entry " + big + ": stream: chain from ";
    const std::string smallChain = "directory entry " + small + ": stream in the mini stream: chain from ";
    // Links are counted from 0, so the sector bigStart + 3 is link 3, given that the stream lies
    // in consecutive sectors. Its FAT entry leads to link 4: a loop or an early end is reported
    // there, but a free sector at link 3, because the mark is on that sector itself.
    const std::string bigLink3 = bigChain + std::to_string(bigStart) + ", link ";
    // Leaves both entry numbers open, since which of the two is met second depends on the shape of
    // the sibling tree.
    const std::string sameName = "directory entry [0-9]+: the name of entry [0-9]+ again in storage " + S;
    // Each case makes one kind of damage and expects a detail with the place and the numbers put
    // in. A size of 10000000, for example, needs 19531.25 sectors of 512 bytes and is reported as
    // 19532.
    const Case cases[] = {
        {"empty file", [](std::string& b, const Layout&) { b.clear(); }, STG_E_INVALIDHEADER, Stage::Open,
         "^file of 0 bytes, shorter than a header$"},
        {"shorter than a header", [](std::string& b, const Layout&) { b.resize(300); }, STG_E_INVALIDHEADER, Stage::Open,
         "^file of 300 bytes"},
        {"signature", [](std::string& b, const Layout&) { b[hf::kSignature] = 0; }, STG_E_INVALIDHEADER, Stage::Open,
         "^header: no compound-file signature$"},
        {"byte order", [](std::string& b, const Layout&) { put16(b, hf::kByteOrder, 0xFEFF); }, STG_E_INVALIDHEADER,
         Stage::Open, "^header: byte order 0xFEFF$"},
        {"major version", [](std::string& b, const Layout&) { put16(b, hf::kMajorVersion, 5); }, STG_E_INVALIDHEADER,
         Stage::Open, "^header: version 5 with sector shift 9$"},
        {"version 3 with 4096-byte sectors", [](std::string& b, const Layout&) { put16(b, hf::kSectorShift, 12); },
         STG_E_INVALIDHEADER, Stage::Open, "^header: version 3 with sector shift 12$"},
        {"version 4 with 512-byte sectors", [](std::string& b, const Layout&) { put16(b, hf::kMajorVersion, 4); },
         STG_E_INVALIDHEADER, Stage::Open, "^header: version 4 with sector shift 9$"},
        {"mini sector shift", [](std::string& b, const Layout&) { put16(b, hf::kMiniSectorShift, 7); },
         STG_E_INVALIDHEADER, Stage::Open, "^header: mini sector shift 7$"},
        {"mini stream cutoff", [](std::string& b, const Layout&) { put32(b, hf::kMiniStreamCutoff, 8192); },
         STG_E_INVALIDHEADER, Stage::Open, "^header: mini stream cutoff 8192$"},
        {"no FAT sector", [](std::string& b, const Layout&) { put32(b, hf::kNumFatSectors, 0); }, STG_E_DOCFILECORRUPT,
         Stage::Open, "^header: FAT sector count 0, the file has [0-9]+ sectors$"},
        {"more FAT sectors than the file has",
         [](std::string& b, const Layout&) { put32(b, hf::kNumFatSectors, 0xFFFFFFFF); }, STG_E_DOCFILECORRUPT,
         Stage::Open, "^header: FAT sector count 4294967295, "},
        {"FAT sector out of range", [](std::string& b, const Layout&) { put32(b, hf::kDifat, 100000); },
         STG_E_DOCFILECORRUPT, Stage::Open, "^FAT sector 100000 out of range, the file has [0-9]+ sectors$"},
        {"FAT sector listed twice",
         [](std::string& b, const Layout& l) {
             // The count has to go up as well, or the second DIFAT slot would lie beyond the FAT
             // sectors to be read.
             put32(b, hf::kNumFatSectors, 2);
             put32(b, hf::kDifat + 4, l.FatSector());
         },
         STG_E_DOCFILECORRUPT, Stage::Open, "^FAT sector [0-9]+ used twice$"},
        {"DIFAT chain loop",
         [](std::string& b, const Layout& l) {
             // 240 FAT sectors: 109 in the header, 127 in a DIFAT sector
             // whose next pointer is itself, so the walk comes back to it.
             put32(b, hf::kNumFatSectors, 240);
             // Slot 0 keeps the real FAT sector; slots 1 to 108 get the numbers 21 to 128.
             for (std::uint32_t i = 1; i < 109; ++i) put32(b, hf::kDifat + 4 * i, 20 + i);
             put32(b, hf::kFirstDifatSector, 10);
             // The header's 109 and the 127 of one DIFAT sector make 236, four short of 240, so
             // the walk has to go on to a next DIFAT sector.
             put32(b, hf::kNumDifatSectors, 3);
             // The sector has 128 slots: 127 numbers, here 140 to 266, which repeat none of those
             // put in the header, and the pointer to the next DIFAT sector in the last four bytes.
             for (std::uint32_t j = 0; j < 127; ++j) put32(b, l.SectorAt(10) + 4 * j, 140 + j);
             put32(b, l.SectorAt(10) + kSector - 4, 10); // the next DIFAT sector
         },
         STG_E_DOCFILECORRUPT, Stage::Open, "^DIFAT sector 10 used twice$"},
        {"directory start out of range", [](std::string& b, const Layout&) { put32(b, hf::kFirstDirSector, 99999); },
         STG_E_DOCFILECORRUPT, Stage::Open, "^directory: chain from 99999, link 0: sector 99999 out of range$"},
        {"directory chain loop",
         [](std::string& b, const Layout& l) { put32(b, l.FatEntry(l.DirSector()), l.DirSector()); },
         STG_E_DOCFILECORRUPT, Stage::Open, "^directory: chain from ([0-9]+), link 1: sector [0-9]+ again: a loop$"},
        {"directory in the FAT sector", [](std::string& b, const Layout& l) { put32(b, hf::kFirstDirSector, l.FatSector()); },
         STG_E_DOCFILECORRUPT, Stage::Open, "^directory: chain from [0-9]+, link 0: sector [0-9]+ links to a FAT sector$"},
        {"root entry not a root", [](std::string& b, const Layout& l) { b[l.Root() + ef::kType] = 1; },
         STG_E_DOCFILECORRUPT, Stage::Open, "^directory entry 0: type 1, not the root$"},
        {"root's child is the root", [](std::string& b, const Layout& l) { put32(b, l.Root() + ef::kChild, 0); },
         STG_E_DOCFILECORRUPT, Stage::Open, "^directory entry 0: child 0 reached twice$"},
        {"sibling loop",
         [](std::string& b, const Layout& l) { put32(b, l.Entry(u"small") + ef::kLeft, l.Id(u"small")); },
         STG_E_DOCFILECORRUPT, Stage::Open, "^directory entry ([0-9]+): left sibling [0-9]+ reached twice$"},
        {"storage inside itself", [](std::string& b, const Layout& l) { put32(b, l.Entry(u"S") + ef::kChild, l.Id(u"S")); },
         STG_E_DOCFILECORRUPT, Stage::Open, ("^directory entry " + S + ": child " + S + " reached twice$")},
        {"child id out of range", [](std::string& b, const Layout& l) { put32(b, l.Entry(u"S") + ef::kChild, 5000); },
         STG_E_DOCFILECORRUPT, Stage::Open, ("^directory entry " + S + ": child 5000 out of range$")},
        {"name length", [](std::string& b, const Layout& l) { put16(b, l.Entry(u"big") + ef::kNameLength, 65); },
         STG_E_DOCFILECORRUPT, Stage::Open, ("^directory entry " + big + ": name length 65$")},
        {"entry type", [](std::string& b, const Layout& l) { b[l.Entry(u"big") + ef::kType] = 7; }, STG_E_DOCFILECORRUPT,
         Stage::Open, ("^directory entry " + big + ": type 7$")},
        {"two entries of one name in a storage",
         [](std::string& b, const Layout& l) {
             // Five letters and the terminating null, two bytes each: 12 instead of the 6 of "s2".
             put16(b, l.Entry(u"s2") + ef::kNameLength, 12);
             // The lookup goes to the undamaged layout, so "s2" is still found there whatever the
             // copy holds by now.
             rename(b, l.Entry(u"s2"), u"small");
         },
         STG_E_DOCFILECORRUPT, Stage::Open, sameName},
        {"two names equal but for case",
         [](std::string& b, const Layout& l) {
             // The same length as for "small"; this time the spellings differ in each letter and
             // are equal only when compared without case.
             put16(b, l.Entry(u"s2") + ef::kNameLength, 12);
             rename(b, l.Entry(u"s2"), u"SMALL");
         },
         STG_E_DOCFILECORRUPT, Stage::Open, sameName},
        {"two names equal but for the case of a letter beyond ASCII",
         [](std::string& b, const Layout& l) {
             // The new name has five letters like the old one, so this entry's length field stays
             // right.
             rename(b, l.Entry(u"small"), u"sm\u00e4ll");
             put16(b, l.Entry(u"s2") + ef::kNameLength, 12);
             // U+00C4 is the upper-case form of U+00E4; a comparison that folds ASCII letters
             // alone would take the two names for different.
             rename(b, l.Entry(u"s2"), u"SM\u00c4LL");
         },
         STG_E_DOCFILECORRUPT, Stage::Open, sameName},
        {"mini FAT start out of range", [](std::string& b, const Layout&) { put32(b, hf::kFirstMiniFatSector, 99999); },
         STG_E_DOCFILECORRUPT, Stage::Open, "^mini FAT: chain from 99999, link 0: sector 99999 out of range$"},
        {"mini stream larger than the file",
         [](std::string& b, const Layout& l) { put32(b, l.Root() + ef::kSize, 0x7FFFFFFF); }, STG_E_DOCFILECORRUPT,
         Stage::Open, "^mini stream: 2147483647 bytes, more than the file holds$"},
        {"stream past the end of the file",
         [](std::string& b, const Layout& l) { put32(b, l.Entry(u"big") + ef::kSize, 10000000); }, STG_E_DOCFILECORRUPT,
         Stage::Walk, ("^directory entry " + big + ": stream: 19532 sectors, more than the [0-9]+ in use$")},
        {"stream start out of range",
         [](std::string& b, const Layout& l) { put32(b, l.Entry(u"big") + ef::kStartSector, 99999); },
         STG_E_DOCFILECORRUPT, Stage::Walk, ("^" + bigChain + "99999, link 0: sector 99999 out of range$")},
        {"stream chain loop", [bigStart](std::string& b, const Layout& l) { put32(b, l.FatEntry(bigStart + 3), bigStart); },
         STG_E_DOCFILECORRUPT, Stage::Walk, ("^" + bigLink3 + "4: sector " + std::to_string(bigStart) + " again: a loop$")},
        {"stream chain ends early",
         [bigStart](std::string& b, const Layout& l) { put32(b, l.FatEntry(bigStart + 3), internal::ENDOFCHAIN); },
         STG_E_DOCFILECORRUPT, Stage::Walk, ("^" + bigLink3 + "4: the chain ends early$")},
        {"stream chain into a free sector",
         [bigStart](std::string& b, const Layout& l) { put32(b, l.FatEntry(bigStart + 3), internal::FREESECT); },
         STG_E_DOCFILECORRUPT, Stage::Walk,
         ("^" + bigLink3 + "3: sector " + std::to_string(bigStart + 3) + " links to a free sector$")},
        {"mini chain loop",
         [smallStart](std::string& b, const Layout& l) { put32(b, l.MiniFatEntry(smallStart), smallStart); },
         STG_E_DOCFILECORRUPT, Stage::Walk, ("^" + smallChain + "[0-9]+, link 1: sector [0-9]+ again: a loop$")},
        {"mini sector out of range",
         [](std::string& b, const Layout& l) { put32(b, l.Entry(u"small") + ef::kStartSector, 100000); },
         STG_E_DOCFILECORRUPT, Stage::Walk, ("^" + smallChain + "100000, link 0: sector 100000 out of range$")},
        {"truncated in the middle", [](std::string& b, const Layout&) { b.resize(b.size() / 2); }, STG_E_DOCFILECORRUPT,
         Stage::Either, "."},
        {"truncated to the header", [](std::string& b, const Layout&) { b.resize(internal::kHeaderSize); }, STG_E_DOCFILECORRUPT,
         Stage::Open, "^header: FAT sector count [0-9]+, the file has 0 sectors$"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that damages do not add up.
        std::string bytes = base.bytes;
        c.damage(bytes, base);
        std::string file = dir.Path("damaged.cfb");
        // The same path is used again and truncated, which matters for the cases that make the
        // file shorter. The temporary stream closes the file before it is opened below.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        const Outcome o = OpenAndWalk(file);
        EXPECT_EQ(o.h, c.expected) << c.what << ": 0x" << std::hex << std::uint32_t(o.h);
        // For the file cut in the middle, the stage depends on which structures lay in the lost
        // half.
        if (c.stage != Stage::Either) {
            EXPECT_EQ(o.stage, c.stage) << c.what;
        }
        EXPECT_THAT(o.detail, HasMatchOf(c.detail)) << c.what;
    }
    // And the undamaged base reads whole, with nothing to say.
    std::string file = dir.Path("base.cfb");
    // big, S with its two streams, and pad. This also shows that the failures above come from the
    // damage and not from the base.
    EXPECT_EQ(ReadModel(file).size(), 5u);
    EXPECT_EQ(OpenAndWalk(file).detail, "");
}

// Files the fuzzer found, and the seeds it starts from: opening and walking
// them ends with S_OK or a structured-storage error, never a crash.
TEST(DamagedFiles, FuzzRegressionsAndSeeds)
{
    // Counts the files tried, so that the test cannot pass by finding none.
    int count = 0;
    for (const char* folder : {"fuzz/regressions/cfb", "fuzz/corpus"}) {
        std::filesystem::path p = std::filesystem::path(QUILLORY_SOURCE_DIR) / folder;
        // One of the folders may be missing; the count at the end asks for at least one file from
        // the two together.
        if (!std::filesystem::exists(p)) continue;
        for (const auto& e : std::filesystem::directory_iterator(p)) {
            // Leaves out subfolders and files whose name starts with a dot.
            if (!e.is_regular_file() || e.path().filename().string()[0] == '.') continue;
            CTempDir dir; // a copy: opening is read-write
            std::string file = dir.Path("f");
            std::filesystem::copy_file(e.path(), file);
            const HRESULT h = OpenAndWalk(file).h;
            ++count;
            // The seeds are whole files and must be read to the end without an error; the files
            // from the regressions folder may be refused.
            if (std::string(folder) == "fuzz/corpus") {
                EXPECT_EQ(h, S_OK) << e.path();
            } else {
                // The upper half 0x8003 is the failure bit with the storage facility.
                // STG_E_DOCFILECORRUPT, 0x80030109, passes; a general error such as E_POINTER,
                // 0x80004003, does not.
                EXPECT_TRUE(h == S_OK || (std::uint32_t(h) & 0xFFFF0000u) == 0x80030000u)
                    << e.path() << ": 0x" << std::hex << std::uint32_t(h);
            }
        }
    }
    EXPECT_GT(count, 0);
}
