// Damaged and foreign bytes: every case fails with its result code, never a
// crash, a hang or a read out of bounds (the fuzz target checks the rest).
#include "CfbTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

using namespace cfb;
using namespace cfbtest;

namespace {

std::uint32_t get32(const std::string& b, std::size_t at)
{
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}
void put32(std::string& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (8 * i));
}
void put16(std::string& b, std::size_t at, std::uint16_t v)
{
    b[at] = char(v);
    b[at + 1] = char(v >> 8);
}

// The base file and where its structures lie, read from its own header.
struct Layout {
    std::string bytes;
    std::size_t SectorAt(std::uint32_t s) const { return (std::size_t(s) + 1) * 512; }
    std::uint32_t FatSector() const { return get32(bytes, 0x4C); }
    std::uint32_t DirSector() const { return get32(bytes, 0x30); }
    std::uint32_t MiniFatSector() const { return get32(bytes, 0x3C); }
    std::size_t FatEntry(std::uint32_t s) const { return SectorAt(FatSector()) + 4 * s; }
    std::size_t MiniFatEntry(std::uint32_t s) const { return SectorAt(MiniFatSector()) + 4 * s; }
    // Offset of the directory entry of that name (all entries lie in the
    // first directory sectors, which follow one another in this small file).
    std::size_t Entry(const std::u16string& name) const
    {
        std::string key;
        for (char16_t c : name) key += {char(c), '\0'};
        key += std::string(2, '\0');
        for (std::size_t at = SectorAt(DirSector()); at + 128 <= bytes.size(); at += 128)
            if (bytes.compare(at, key.size(), key) == 0) return at;
        ADD_FAILURE() << "no entry " << A(name);
        return 0;
    }
    std::size_t Root() const { return SectorAt(DirSector()); }
};

Layout MakeBase(const TempDir& dir)
{
    std::string file = dir.File("base.cfb");
    Model m;
    m["big"].data = Content(5000, 1);
    m["S"].isStorage = true;
    m["S/small"].data = Content(100, 2);
    m["S/s2"].data = Content(200, 3);
    m["pad"].data = Content(140000, 4);
    {
        Storage root;
        EXPECT_EQ(CreateCompoundFile(file, CreateMode::FailIfThere, root), S_OK);
        WriteModel(root, m);
    }
    std::ifstream in(file, std::ios::binary);
    return Layout{std::string(std::istreambuf_iterator<char>(in), {})};
}

enum class Stage { Open, Walk, Either };

struct Case {
    const char* what;
    std::function<void(std::string&, const Layout&)> damage;
    HRESULT expected;
    Stage stage;
};

// Opens the bytes and reads every element; the first failure and where.
std::pair<HRESULT, Stage> OpenAndWalk(const std::string& file)
{
    Storage root;
    HRESULT h = OpenCompoundFile(file, root);
    if (Failed(h)) return {h, Stage::Open};
    Model m;
    return {ReadTree(root, "", m), Stage::Walk};
}

} // namespace

TEST(DamagedFiles, EachDamageFailsWithItsCode)
{
    TempDir dir;
    const Layout base = MakeBase(dir);
    const std::uint32_t bigStart = get32(base.bytes, base.Entry(u"big") + 0x74);
    const std::uint32_t smallStart = get32(base.bytes, base.Entry(u"small") + 0x74);
    const Case cases[] = {
        {"empty file", [](std::string& b, const Layout&) { b.clear(); }, STG_E_INVALIDHEADER, Stage::Open},
        {"shorter than a header", [](std::string& b, const Layout&) { b.resize(300); }, STG_E_INVALIDHEADER, Stage::Open},
        {"signature", [](std::string& b, const Layout&) { b[0] = 0; }, STG_E_INVALIDHEADER, Stage::Open},
        {"byte order", [](std::string& b, const Layout&) { put16(b, 0x1C, 0xFEFF); }, STG_E_INVALIDHEADER, Stage::Open},
        {"major version", [](std::string& b, const Layout&) { put16(b, 0x1A, 5); }, STG_E_INVALIDHEADER, Stage::Open},
        {"version 3 with 4096-byte sectors", [](std::string& b, const Layout&) { put16(b, 0x1E, 12); }, STG_E_INVALIDHEADER, Stage::Open},
        {"version 4 with 512-byte sectors", [](std::string& b, const Layout&) { put16(b, 0x1A, 4); }, STG_E_INVALIDHEADER, Stage::Open},
        {"mini sector shift", [](std::string& b, const Layout&) { put16(b, 0x20, 7); }, STG_E_INVALIDHEADER, Stage::Open},
        {"mini stream cutoff", [](std::string& b, const Layout&) { put32(b, 0x38, 8192); }, STG_E_INVALIDHEADER, Stage::Open},
        {"no FAT sector", [](std::string& b, const Layout&) { put32(b, 0x2C, 0); }, STG_E_DOCFILECORRUPT, Stage::Open},
        {"more FAT sectors than the file has", [](std::string& b, const Layout&) { put32(b, 0x2C, 0xFFFFFFFF); }, STG_E_DOCFILECORRUPT, Stage::Open},
        {"FAT sector out of range", [](std::string& b, const Layout&) { put32(b, 0x4C, 100000); }, STG_E_DOCFILECORRUPT, Stage::Open},
        {"FAT sector listed twice", [](std::string& b, const Layout& l) { put32(b, 0x2C, 2); put32(b, 0x50, l.FatSector()); }, STG_E_DOCFILECORRUPT, Stage::Open},
        {"DIFAT chain loop",
         [](std::string& b, const Layout& l) {
             // 240 FAT sectors: 109 in the header, 127 in a DIFAT sector
             // whose next pointer is itself, so the walk comes back to it.
             put32(b, 0x2C, 240);
             for (std::uint32_t i = 1; i < 109; ++i) put32(b, 0x4C + 4 * i, 20 + i);
             put32(b, 0x44, 10);
             put32(b, 0x48, 3);
             for (std::uint32_t j = 0; j < 127; ++j) put32(b, l.SectorAt(10) + 4 * j, 140 + j);
             put32(b, l.SectorAt(10) + 508, 10);
         },
         STG_E_DOCFILECORRUPT, Stage::Open},
        {"directory start out of range", [](std::string& b, const Layout&) { put32(b, 0x30, 99999); }, STG_E_DOCFILECORRUPT, Stage::Open},
        {"directory chain loop", [](std::string& b, const Layout& l) { put32(b, l.FatEntry(l.DirSector()), l.DirSector()); }, STG_E_DOCFILECORRUPT, Stage::Open},
        {"directory in the FAT sector", [](std::string& b, const Layout& l) { put32(b, 0x30, l.FatSector()); }, STG_E_DOCFILECORRUPT, Stage::Open},
        {"root entry not a root", [](std::string& b, const Layout& l) { b[l.Root() + 0x42] = 1; }, STG_E_DOCFILECORRUPT, Stage::Open},
        {"root's child is the root", [](std::string& b, const Layout& l) { put32(b, l.Root() + 0x4C, 0); }, STG_E_DOCFILECORRUPT, Stage::Open},
        {"sibling loop", [](std::string& b, const Layout& l) {
             std::size_t e = l.Entry(u"small");
             put32(b, e + 0x44, std::uint32_t((e - l.Root()) / 128)); }, STG_E_DOCFILECORRUPT, Stage::Open},
        {"storage inside itself", [](std::string& b, const Layout& l) {
             std::size_t e = l.Entry(u"S");
             put32(b, e + 0x4C, std::uint32_t((e - l.Root()) / 128)); }, STG_E_DOCFILECORRUPT, Stage::Open},
        {"child id out of range", [](std::string& b, const Layout& l) { put32(b, l.Entry(u"S") + 0x4C, 5000); }, STG_E_DOCFILECORRUPT, Stage::Open},
        {"name length", [](std::string& b, const Layout& l) { put16(b, l.Entry(u"big") + 0x40, 65); }, STG_E_DOCFILECORRUPT, Stage::Open},
        {"entry type", [](std::string& b, const Layout& l) { b[l.Entry(u"big") + 0x42] = 7; }, STG_E_DOCFILECORRUPT, Stage::Open},
        {"mini FAT start out of range", [](std::string& b, const Layout&) { put32(b, 0x3C, 99999); }, STG_E_DOCFILECORRUPT, Stage::Open},
        {"mini stream larger than the file", [](std::string& b, const Layout& l) { put32(b, l.Root() + 0x78, 0x7FFFFFFF); }, STG_E_DOCFILECORRUPT, Stage::Open},
        {"stream past the end of the file", [](std::string& b, const Layout& l) { put32(b, l.Entry(u"big") + 0x78, 10000000); }, STG_E_DOCFILECORRUPT, Stage::Walk},
        {"stream start out of range", [](std::string& b, const Layout& l) { put32(b, l.Entry(u"big") + 0x74, 99999); }, STG_E_DOCFILECORRUPT, Stage::Walk},
        {"stream chain loop", [bigStart](std::string& b, const Layout& l) { put32(b, l.FatEntry(bigStart + 3), bigStart); }, STG_E_DOCFILECORRUPT, Stage::Walk},
        {"stream chain ends early", [bigStart](std::string& b, const Layout& l) { put32(b, l.FatEntry(bigStart + 3), 0xFFFFFFFE); }, STG_E_DOCFILECORRUPT, Stage::Walk},
        {"stream chain into a free sector", [bigStart](std::string& b, const Layout& l) { put32(b, l.FatEntry(bigStart + 3), 0xFFFFFFFF); }, STG_E_DOCFILECORRUPT, Stage::Walk},
        {"mini chain loop", [smallStart](std::string& b, const Layout& l) { put32(b, l.MiniFatEntry(smallStart), smallStart); }, STG_E_DOCFILECORRUPT, Stage::Walk},
        {"mini sector out of range", [](std::string& b, const Layout& l) { put32(b, l.Entry(u"small") + 0x74, 100000); }, STG_E_DOCFILECORRUPT, Stage::Walk},
        {"truncated in the middle", [](std::string& b, const Layout&) { b.resize(b.size() / 2); }, STG_E_DOCFILECORRUPT, Stage::Either},
        {"truncated to the header", [](std::string& b, const Layout&) { b.resize(512); }, STG_E_DOCFILECORRUPT, Stage::Open},
    };
    for (const Case& c : cases) {
        std::string bytes = base.bytes;
        c.damage(bytes, base);
        std::string file = dir.File("damaged.cfb");
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        auto [h, stage] = OpenAndWalk(file);
        EXPECT_EQ(h, c.expected) << c.what << ": 0x" << std::hex << std::uint32_t(h);
        if (c.stage != Stage::Either) {
            EXPECT_EQ(stage, c.stage) << c.what;
        }
    }
    // And the undamaged base reads whole.
    std::string file = dir.File("base.cfb");
    EXPECT_EQ(ReadModel(file).size(), 5u);
}

// Files the fuzzer found, and the seeds it starts from: opening and walking
// them ends with S_OK or a structured-storage error, never a crash.
TEST(DamagedFiles, FuzzRegressionsAndSeeds)
{
    int count = 0;
    for (const char* folder : {"fuzz/regressions", "fuzz/corpus"}) {
        std::filesystem::path p = std::filesystem::path(QUILLORY_SOURCE_DIR) / folder;
        if (!std::filesystem::exists(p)) continue;
        for (const auto& e : std::filesystem::directory_iterator(p)) {
            if (!e.is_regular_file() || e.path().filename().string()[0] == '.') continue;
            TempDir dir; // a copy: opening is read-write
            std::string file = dir.File("f");
            std::filesystem::copy_file(e.path(), file);
            auto [h, stage] = OpenAndWalk(file);
            ++count;
            if (std::string(folder) == "fuzz/corpus") {
                EXPECT_EQ(h, S_OK) << e.path();
            } else {
                EXPECT_TRUE(h == S_OK || (std::uint32_t(h) & 0xFFFF0000u) == 0x80030000u)
                    << e.path() << ": 0x" << std::hex << std::uint32_t(h);
            }
        }
    }
    EXPECT_GT(count, 0);
}
