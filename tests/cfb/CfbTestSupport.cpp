#include "CfbTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>

namespace cfbtest {

std::string Content(std::size_t n, unsigned seed)
{
    std::string s(n, '\0');
    // The length goes into the start value, so the content for 65 bytes is not that for 64 with
    // one more byte. Unsigned arithmetic wraps, which gives the same bytes on each run.
    std::uint32_t x = seed * 2654435761u + std::uint32_t(n);
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        s[i] = char(x >> 24);
    }
    return s;
}

std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string h;
    h.reserve(bytes.size() * 2);
    // The bytes must be unsigned here: as a negative char, 0xAB would shift to a negative index
    // into digits.
    for (unsigned char c : bytes) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

std::u16string U(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string A(const std::u16string& text)
{
    std::string s;
    // Characters beyond ASCII become '?', so two such names can give the same text.
    for (char16_t c : text) s += c < 0x80 ? char(c) : '?';
    return s;
}

// Opens one path component per round: "a/b" opens "a", then "b" inside it, and an empty path gives
// root itself. The storages passed on the way go into keep, so the caller decides when they are
// released.
static cfb::Storage OpenPath(cfb::Storage& root, const std::string& path, std::vector<cfb::Storage>& keep)
{
    cfb::Storage cur = root;
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        cfb::Storage next;
        // EXPECT and not ASSERT, as ASSERT can be used only in functions that return void.
        EXPECT_EQ(cur.OpenStorage(U(path.substr(at, slash - at)), next), cfb::S_OK) << path;
        keep.push_back(cur);
        cur = next;
        at = slash + 1;
    }
    return cur;
}

void WriteModel(cfb::Storage& root, const Model& model)
{
    // std::map order puts a storage before everything below it.
    for (const auto& [path, node] : model) {
        // "A/s64" splits into the parent "A" and the name "s64"; a path without a slash belongs to
        // the root.
        std::size_t slash = path.rfind('/');
        std::string dir = slash == std::string::npos ? "" : path.substr(0, slash);
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        std::vector<cfb::Storage> keep;
        cfb::Storage parent = OpenPath(root, dir, keep);
        keep.clear();
        if (node.isStorage) {
            cfb::Storage s;
            ASSERT_EQ(parent.CreateStorage(U(name), s), cfb::S_OK) << path;
        } else {
            cfb::Stream s;
            ASSERT_EQ(parent.CreateStream(U(name), s), cfb::S_OK) << path;
            std::uint32_t done = 0;
            ASSERT_EQ(s.Write(node.data.data(), std::uint32_t(node.data.size()), &done), cfb::S_OK) << path;
            ASSERT_EQ(done, node.data.size());
            ASSERT_EQ(s.Commit(), cfb::S_OK);
        }
    }
}

// A read shorter than the buffer ends the loop. A stream of exactly 2000 bytes therefore takes
// three reads: 1000, 1000 and 0.
std::string ReadStream(cfb::Storage& storage, const std::u16string& name)
{
    cfb::Stream s;
    EXPECT_EQ(storage.OpenStream(name, s), cfb::S_OK) << A(name);
    std::string data;
    char buf[1000]; // not a sector multiple, so reads cross sector edges
    std::uint32_t n = 0;
    do {
        EXPECT_EQ(s.Read(buf, sizeof buf, &n), cfb::S_OK);
        data.append(buf, n);
    } while (n == sizeof buf);
    return data;
}

cfb::Result ReadTree(cfb::Storage& storage, const std::string& prefix, Model& out)
{
    std::vector<cfb::ElementInfo> elements;
    cfb::Result h = storage.EnumElements(elements);
    if (cfb::Failed(h)) return h;
    for (const cfb::ElementInfo& e : elements) {
        std::string path = prefix + A(e.name);
        if (e.type == cfb::ElementType::Storage) {
            out[path].isStorage = true;
            cfb::Storage sub;
            h = storage.OpenStorage(e.name, sub);
            if (cfb::Failed(h)) return h;
            h = ReadTree(sub, path + "/", out);
            if (cfb::Failed(h)) return h;
        } else {
            cfb::Stream s;
            h = storage.OpenStream(e.name, s);
            if (cfb::Failed(h)) return h;
            std::string data(std::size_t(e.size), '\0');
            std::uint32_t n = 0;
            h = s.Read(data.data(), std::uint32_t(data.size()), &n);
            if (cfb::Failed(h)) return h;
            if (n != e.size) return cfb::STG_E_READFAULT;
            out[path].data = std::move(data);
        }
    }
    return cfb::S_OK;
}

Model ReadModel(const std::string& file)
{
    Model m;
    cfb::Storage root;
    cfb::HRESULT h = cfb::OpenCompoundFile(file, root);
    EXPECT_EQ(h, cfb::S_OK) << file;
    if (cfb::Succeeded(h)) {
        EXPECT_EQ(ReadTree(root, "", m), cfb::S_OK) << file;
    }
    return m;
}

std::string SortLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // Lines are sorted by bytes, and each one ends in a newline afterwards, also a last line that
    // had none.
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// Lines come in path order with S and F mixed, so they need SortLines before they can equal
// OlefileDump's output.
std::string OlefileLines(const Model& model)
{
    std::string out;
    for (const auto& [path, node] : model)
        out += node.isStorage ? "S\t" + path + "\n" : "F\t" + path + "\t" + Hex(node.data) + "\n";
    return out;
}

std::string SourceDir() { return std::string(QUILLORY_SOURCE_DIR) + "/tests/cfb"; }

void ExpectHeldStreamReadsAndWritesOn(cfb::Stream& held, std::string& data)
{
    std::string back(data.size(), '\0');
    std::uint32_t n = 0;
    ASSERT_EQ(held.Seek(0, cfb::SeekOrigin::Begin, nullptr), cfb::S_OK);
    ASSERT_EQ(held.Read(back.data(), static_cast<std::uint32_t>(back.size()), &n), cfb::S_OK);
    EXPECT_EQ(back, data);
    ASSERT_EQ(held.Write("more", 4, nullptr), cfb::S_OK);
    data += "more";
    ASSERT_EQ(held.Release(), cfb::S_OK);
}

} // namespace cfbtest
