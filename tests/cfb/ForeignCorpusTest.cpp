// Compound files written by other programs (the corpus beside the
// repository): each is opened read-only and walked, and what we list and read
// is compared with the listing an independent reader gave for it. A sound
// file must list exactly those storages and streams with exactly those bytes;
// a damaged one may be refused, as a whole or stream by stream, with an error
// that says what was found, but nothing we hand back may differ from the
// listing.
#include "CfbTestSupport.h"
#include "cfb/internal/ByteReader.h"
#include "cfb/internal/Format.h"
#include "platform/Sha256.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

using namespace cfb;
using namespace cfbtest;

namespace {

const std::filesystem::path kCorpus = QUILLORY_CFB_CORPUS;

using Path = std::vector<std::u16string>;

struct Entry {
    bool stream = false;
    std::uint64_t size = 0;
    std::string sha256; // hex, streams only
    bool operator==(const Entry&) const = default;
};
using Listing = std::map<Path, Entry>;

struct Expected {
    bool sound = false;
    bool readable = false;
    Listing entries;
};

std::u16string FromUtf8(const std::string& s)
{
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const std::size_t extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        std::uint32_t cp = extra == 0 ? c : c & (0x3Fu >> extra);
        for (std::size_t k = 1; k <= extra && i + k < s.size(); ++k)
            cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
        i += extra + 1;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

// A path for messages: printable ASCII as is, everything else as \uXXXX.
std::string Show(const Path& path)
{
    std::string out;
    for (const std::u16string& name : path) {
        if (!out.empty()) out += '/';
        for (char16_t c : name) {
            if (c >= 0x20 && c < 0x7F) {
                out += char(c);
            } else {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
                out += buf;
            }
        }
    }
    return out;
}

std::string Show(const Entry& e)
{
    return e.stream ? "stream of " + std::to_string(e.size) + " bytes, sha256 " + e.sha256 : "storage";
}

Expected ReadExpected(const std::filesystem::path& json)
{
    std::ifstream in(json);
    const nlohmann::json j = nlohmann::json::parse(in);
    Expected x;
    x.sound = j.at("sound").get<bool>();
    x.readable = j.at("readable").get<bool>();
    if (!x.readable) return x;
    for (const nlohmann::json& e : j.at("entries")) {
        Path path;
        // A name ends at its first U+0000; the other reader also keeps what
        // the length field covers after it, which only damaged entries have.
        for (const nlohmann::json& name : e.at("path")) {
            std::u16string n = FromUtf8(name.get<std::string>());
            path.push_back(n.substr(0, n.find(u'\0')));
        }
        Entry entry;
        entry.stream = e.at("stream").get<bool>();
        if (entry.stream) {
            entry.size = e.at("size").get<std::uint64_t>();
            entry.sha256 = e.at("sha256").get<std::string>();
        }
        x.entries[path] = entry;
    }
    return x;
}

// What the library said when it refused something: its result and detail.
std::string Refusal(const Result& h)
{
    std::ostringstream out;
    out << "0x" << std::hex << std::uint32_t(h.code()) << std::dec << " (" << DescribeError(h) << ")";
    const std::string& detail = h.detail();
    const std::string& reason = h.file().reason;
    if (!detail.empty()) out << ": " << detail;
    if (!reason.empty()) out << " [" << reason << "]";
    return out.str();
}

// A refusal says what it found: a damaged file's detail, or the reason of a
// file failure.
bool Explained(const Result& h) { return !h.detail().empty() || !h.file().reason.empty(); }

struct Walk {
    Listing entries;                      // what was listed and, for streams, read whole
    std::vector<std::string> errors;      // "path: refusal"
    std::vector<std::string> unexplained; // refusals without a word of why
};

void Refused(Walk& w, const Path& path, const Result& h)
{
    const std::string line = (path.empty() ? std::string("(root)") : Show(path)) + ": " + Refusal(h);
    w.errors.push_back(line);
    if (!Explained(h)) w.unexplained.push_back(line);
}

void ReadStreamInto(Storage& parent, const ElementInfo& info, const Path& path, Walk& w)
{
    // Opened by its directory entry, as a walk of a large storage does.
    Stream s;
    Result h = parent.OpenStreamAt(info.entry, s);
    if (Failed(h)) return Refused(w, path, h);
    platform::CSha256 sha;
    std::vector<std::uint8_t> buf(70000); // not a sector multiple
    std::uint64_t total = 0;
    for (;;) {
        std::uint32_t n = 0;
        h = s.Read(buf.data(), std::uint32_t(buf.size()), &n);
        if (Failed(h)) return Refused(w, path, h);
        if (n == 0) break;
        total += n;
        // A stream never reads past its size: a runaway read stops here.
        if (total > info.size) break;
        sha.Update(std::span<const std::uint8_t>(buf.data(), n));
    }
    if (total != info.size) {
        w.errors.push_back(Show(path) + ": read " + std::to_string(total) + " bytes of a stream of " +
                           std::to_string(info.size));
        w.unexplained.push_back(w.errors.back());
        return;
    }
    const std::array<std::uint8_t, 32> digest = sha.Final();
    w.entries[path] = Entry{true, total, Hex(std::string(digest.begin(), digest.end()))};
}

void WalkStorage(Storage& storage, const Path& prefix, Walk& w)
{
    std::vector<ElementInfo> elements;
    Result h = storage.EnumElements(elements);
    if (Failed(h)) return Refused(w, prefix, h);
    // The walk one element at a time gives the same elements in the same order.
    std::vector<std::pair<std::u16string, std::uint32_t>> listed, walked;
    for (const ElementInfo& e : elements) listed.emplace_back(e.name, e.entry);
    h = storage.ForEachElement([&walked](const ElementInfo& e) {
        walked.emplace_back(e.name, e.entry);
        return true;
    });
    if (Failed(h) || walked != listed) {
        w.errors.push_back((prefix.empty() ? std::string("(root)") : Show(prefix)) +
                           ": the walk of its elements differs from their list");
        w.unexplained.push_back(w.errors.back());
    }
    for (const ElementInfo& e : elements) {
        Path path = prefix;
        path.push_back(e.name);
        if (e.type == ElementType::Storage) {
            w.entries[path] = Entry{};
            Storage sub;
            h = storage.OpenStorage(e.name, sub);
            if (Failed(h)) {
                Refused(w, path, h);
                continue;
            }
            WalkStorage(sub, path, w);
        } else if (e.type == ElementType::Stream) {
            ReadStreamInto(storage, e, path, w);
        } else {
            w.errors.push_back(Show(path) + ": an element of type " + std::to_string(int(e.type)) + " below the root");
            w.unexplained.push_back(w.errors.back());
        }
    }
}

// Opens file read-only and walks it; a refusal of the open goes to
// openRefusal (and, without a cause, to the walk's unexplained ones).
Walk WalkFile(const std::string& file, std::string& openRefusal)
{
    Walk w;
    Storage root;
    const Result h = OpenCompoundFile(file, root, OpenMode::ReadOnly);
    if (Failed(h)) {
        openRefusal = Refusal(h);
        if (!Explained(h)) w.unexplained.push_back(openRefusal);
        return w;
    }
    WalkStorage(root, {}, w);
    return w;
}

std::string Lines(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines) out += "  " + l + "\n";
    return out;
}

// The entries of one listing that the other lacks or holds otherwise.
std::vector<std::string> Differences(const Listing& got, const Listing& want)
{
    std::vector<std::string> out;
    for (const auto& [path, e] : want) {
        auto it = got.find(path);
        if (it == got.end())
            out.push_back("missing: " + Show(path) + " (" + Show(e) + ")");
        else if (!(it->second == e))
            out.push_back("differs: " + Show(path) + ": " + Show(it->second) + ", expected " + Show(e));
    }
    for (const auto& [path, e] : got)
        if (!want.count(path)) out.push_back("not listed: " + Show(path) + " (" + Show(e) + ")");
    return out;
}

// The corpus as its sources table names it (one file a line after the
// heading), so a file lost from the copy fails rather than goes unnoticed.
std::vector<std::string> CorpusFiles()
{
    std::vector<std::string> names;
    std::ifstream in(kCorpus / "sources.tsv");
    std::string line;
    std::getline(in, line); // the heading
    while (std::getline(in, line))
        if (!line.empty()) names.push_back(line.substr(0, line.find('\t')));
    return names;
}

std::string TestName(const testing::TestParamInfo<std::string>& info)
{
    std::string name;
    for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

} // namespace

// A FAT sector holds more entries than a small file has sectors. Writers
// fill the entries past the file's end with "free", with "end of chain" or
// leave zeros there: nothing links to them, so they are capacity whatever
// they hold. A chain that does run past the end still means a cut file.
TEST(ForeignLayouts, FatEntriesPastTheEndOfTheFileAreCapacity)
{
    CTempDir dir;
    Model model;
    model["big"].data = Content(5000, 1);
    model["S"].isStorage = true;
    model["S/small"].data = Content(300, 2);
    const std::string written = dir.Path("written.cfb");
    {
        Storage root;
        ASSERT_EQ(CreateCompoundFile(written, CreateMode::FailIfThere, root), S_OK);
        WriteModel(root, model);
    }
    const std::string bytes = FileBytes(written);
    ASSERT_EQ(bytes.size() % 512, 0u);
    const std::uint32_t sectors = std::uint32_t(bytes.size() / 512 - 1);
    ASSERT_LT(sectors, 128u) << "the file must end inside its one FAT sector";
    auto get32 = [](const std::string& b, std::size_t at) {
        return internal::ByteReader(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()).U32(at);
    };
    const std::size_t fat = (std::size_t(get32(bytes, internal::HeaderField::kDifat)) + 1) * 512;

    for (const std::uint32_t filler : {internal::ENDOFCHAIN, 0u, 5u, 0xDEADu}) {
        SCOPED_TRACE("entries past the end hold " + std::to_string(filler));
        std::string b = bytes;
        for (std::uint32_t s = sectors; s < 128; ++s)
            internal::put32(reinterpret_cast<std::uint8_t*>(b.data()) + fat + 4 * s, filler);
        const std::string file = dir.Write("foreign.cfb", b);
        EXPECT_EQ(ReadModel(file), model);
        // Changed and grown past its old end, it reads back whole: the
        // entries taken for capacity were never handed out as links.
        {
            Storage root;
            ASSERT_EQ(OpenCompoundFile(file, root), S_OK);
            Stream s;
            ASSERT_EQ(root.CreateStream(u"more", s), S_OK);
            const std::string more = Content(20000, 3);
            ASSERT_EQ(s.Write(more.data(), std::uint32_t(more.size()), nullptr), S_OK);
            ASSERT_EQ(root.Commit(), S_OK);
        }
        Model grown = model;
        grown["more"].data = Content(20000, 3);
        EXPECT_EQ(ReadModel(file), grown);
    }

    // The file's last sector cut off: the chain that went on into it now
    // links past the end.
    Storage root;
    const std::string cut = dir.Write("cut.cfb", bytes.substr(0, bytes.size() - 512));
    const Result r = OpenCompoundFile(cut, root, OpenMode::ReadOnly);
    EXPECT_EQ(r, STG_E_DOCFILECORRUPT);
    EXPECT_EQ(r.file().reason, "truncated");
}

TEST(ForeignCorpus, IsThereWithAListingForEveryFile)
{
    ASSERT_TRUE(std::filesystem::is_directory(kCorpus / "files"))
        << "the corpus of foreign compound files is missing: " << kCorpus
        << " (the repository's checkout needs the shared folder beside it)";
    const std::vector<std::string> names = CorpusFiles();
    ASSERT_FALSE(names.empty()) << kCorpus / "sources.tsv" << " lists no files";
    std::set<std::string> onDisk;
    for (const auto& e : std::filesystem::directory_iterator(kCorpus / "files")) onDisk.insert(e.path().filename().string());
    for (const std::string& name : names) {
        EXPECT_TRUE(onDisk.erase(name)) << name << " is listed in sources.tsv but not in files/";
        EXPECT_TRUE(std::filesystem::is_regular_file(kCorpus / "expected" / (name + ".json")))
            << name << " has no expected listing";
    }
    EXPECT_TRUE(onDisk.empty()) << onDisk.size() << " files in files/ are not in sources.tsv, e.g. "
                                << (onDisk.empty() ? "" : *onDisk.begin());
}

class ForeignFile : public testing::TestWithParam<std::string> {};

TEST_P(ForeignFile, ReadsAsListedOrIsRefusedWithACause)
{
    const std::string file = (kCorpus / "files" / GetParam()).string();
    const Expected expected = ReadExpected(kCorpus / "expected" / (GetParam() + ".json"));

    std::string openRefusal;
    const Walk w = WalkFile(file, openRefusal);
    {
        // Read again with caches of a few table sectors, so that every table
        // page is read back from the file: the same answer, to the letter.
        TinyCaches tiny;
        std::string tinyRefusal;
        const Walk again = WalkFile(file, tinyRefusal);
        EXPECT_EQ(tinyRefusal, openRefusal) << "with tiny caches";
        EXPECT_EQ(again.errors, w.errors) << "with tiny caches";
        EXPECT_TRUE(again.entries == w.entries) << "with tiny caches:\n" << Lines(Differences(again.entries, w.entries));
    }
    if (!openRefusal.empty()) {
        EXPECT_FALSE(expected.sound) << "a sound file is refused: " << openRefusal;
        EXPECT_TRUE(w.unexplained.empty()) << "refused without a cause: " << openRefusal;
        return;
    }
    EXPECT_TRUE(w.unexplained.empty()) << "refusals without a cause:\n" << Lines(w.unexplained);

    if (expected.sound) {
        EXPECT_TRUE(w.errors.empty()) << "parts of a sound file are refused:\n" << Lines(w.errors);
        const std::vector<std::string> diff = Differences(w.entries, expected.entries);
        EXPECT_TRUE(diff.empty()) << Lines(diff);
        return;
    }
    // The other reader refused it whole: there is no listing to compare
    // with. What we read of it was read whole, every stream as long as its
    // size, and the same with tiny caches (above).
    if (!expected.readable) return;
    // Damaged: what is read must be as listed; only a refusal may leave
    // listed entries out.
    std::vector<std::string> diff = Differences(w.entries, expected.entries);
    if (!w.errors.empty()) std::erase_if(diff, [](const std::string& d) { return d.starts_with("missing: "); });
    EXPECT_TRUE(diff.empty()) << Lines(diff) << (w.errors.empty() ? "" : "refused:\n" + Lines(w.errors));
}

INSTANTIATE_TEST_SUITE_P(Corpus, ForeignFile, testing::ValuesIn(CorpusFiles()), TestName);
// Without the corpus there is nothing to instantiate with; the test above
// fails then.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ForeignFile);
