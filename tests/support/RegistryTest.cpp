/*
 * Writes registry files in regedit's export format and reads them back through the Windows-style
 * open, query and close calls. The fixture points QUILLORY_REGISTRY at a path in a temporary
 * directory, and a test normally writes the file with WriteBytes before it opens a key. Read wraps
 * the usual sequence of open, size query, data query and close, and hands back the first failing
 * status. One shared export with a table of expected values covers the value forms in several
 * encodings; other tests use small files of their own for malformed input, deletions and changes
 * on disk.
 */
#include "support/Registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/TempDir.h"
#include "common/Utf16Le.h"
#include "support/Text.h"

using namespace torva::registry;

namespace {

// A registry string value's data: UTF-16LE with its terminator.
std::vector<uint8_t> utf16z(std::u16string_view text)
{
    // The two zero bytes are the UTF-16 terminator, which counts as part of the data: the 12
    // characters of "lds1.example" give 26 bytes.
    const std::string bytes = testcommon::Utf16LeBytes(text) + std::string(2, '\0');
    return {bytes.begin(), bytes.end()};
}

std::string utf16le_with_bom(const std::string& utf8)
{
    // FF FE is the byte order mark of little-endian UTF-16, by which the reader can tell this
    // encoding from UTF-8.
    return "\xFF\xFE" + testcommon::Utf16LeBytes(torva::from_utf8(utf8));
}

// Points QUILLORY_REGISTRY at a file of its own for the duration of a test.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Just the path is set here. No file exists until a test calls WriteBytes, which the test
        // of a missing file relies on.
        m_path = m_dir.Path("registry.reg");
        ::setenv("QUILLORY_REGISTRY", m_path.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("QUILLORY_REGISTRY");
    }
    void WriteBytes(const std::string& bytes)
    {
        // The stream is a temporary that closes at the end of the statement, so the bytes are in
        // the file before the next call opens it. Truncation removes what an earlier call wrote.
        std::ofstream(m_path, std::ios::binary | std::ios::trunc) << bytes;
    }

    // The outcome of one read. When the key cannot be opened, type is 0 and data is empty; when
    // the value is missing, status holds the error of the query.
    struct TRead {
        long status;
        uint32_t type;
        std::vector<uint8_t> data;
    };
    // Opens key and reads one value with a buffer of exactly the size asked.
    static TRead Read(const std::u16string& key, const std::u16string& name)
    {
        HKEY h = nullptr;
        long status = RegOpenKeyEx(key, KEY_READ, &h);
        // A failed open leaves no handle, so there is nothing to query or close.
        if (status != ERROR_SUCCESS) return {status, 0, {}};
        uint32_t type = 0, size = 0;
        // With a null buffer the query reports the type and the size in bytes, which then sizes
        // the vector for the real read.
        status = RegQueryValueEx(h, name, &type, nullptr, &size);
        std::vector<uint8_t> data(size);
        // Skipped after a failed size query, so that its status is what the caller sees. For an
        // empty value the size is 0 and the buffer pointer may be null, which makes this a second
        // size query that succeeds as well.
        if (status == ERROR_SUCCESS) status = RegQueryValueEx(h, name, &type, data.data(), &size);
        EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
        return {status, type, data};
    }

    testcommon::CTempDir m_dir{"registry"};
    std::string m_path;
};

// What regedit writes for a key of the product, with a comment and the
// continued hex(2) lines of a long value.
const std::string kExport =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; written by hand\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Tarnwick 5\\LDS]\r\n"
    "\"srvName\"=hex(2):6c,00,64,00,73,00,31,00,2e,00,65,00,78,00,61,00,6d,00,70,00,\\\r\n"
    "  6c,00,65,00,00,00\r\n"
    "\"srvPort\"=dword:0000018a\r\n"
    "\"Path\"=\"C:\\\\Program Files\\\\\\\"q\\\"\"\r\n"
    "@=\"default text\"\r\n"
    "\"Blob\"=hex:01,ff,7A\r\n"
    "\"Multi\"=hex(7):61,00,00,00,00,00\r\n"
    "\"Empty\"=hex(2):\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Tarnwick 5\\LdapHelper]\r\n"
    "\"SearchTimeout\"=dword:0000003c\r\n";

// One expected value of kExport: where to look it up, and the type and raw bytes the query has to
// return.
struct TValueCase {
    const char16_t* key;
    const char16_t* name;
    uint32_t type;
    std::vector<uint8_t> data;
};

const std::vector<TValueCase>& ValueCases()
{
    // Keys are given without HKEY_LOCAL_MACHINE, which the open call implies. Numbers are stored
    // little-endian, so dword:0000018a becomes 8a 01 00 00. The empty name stands for the default
    // value, written as @ in the file. An empty hex(2) is a value that exists with no data, which
    // differs from a missing one.
    static const std::vector<TValueCase> cases = {
        {u"Software\\Velmora\\Tarnwick 5\\LDS", u"srvName", REG_EXPAND_SZ, utf16z(u"lds1.example")},
        {u"Software\\Velmora\\Tarnwick 5\\LDS", u"srvPort", REG_DWORD, {0x8a, 0x01, 0, 0}},
        {u"Software\\Velmora\\Tarnwick 5\\LDS", u"Path", REG_SZ, utf16z(u"C:\\Program Files\\\"q\"")},
        {u"Software\\Velmora\\Tarnwick 5\\LDS", u"", REG_SZ, utf16z(u"default text")},
        {u"Software\\Velmora\\Tarnwick 5\\LDS", u"Blob", REG_BINARY, {0x01, 0xff, 0x7a}},
        {u"Software\\Velmora\\Tarnwick 5\\LDS", u"Multi", REG_MULTI_SZ, {0x61, 0, 0, 0, 0, 0}},
        {u"Software\\Velmora\\Tarnwick 5\\LDS", u"Empty", REG_EXPAND_SZ, {}},
        // Key and value names are case-insensitive; surrounding backslashes are ignored.
        {u"SOFTWARE\\velmora\\TARNWICK 5\\lds\\", u"SRVPORT", REG_DWORD, {0x8a, 0x01, 0, 0}},
        {u"\\software\\Velmora\\Tarnwick 5\\LdapHelper", u"searchtimeout", REG_DWORD, {0x3c, 0, 0, 0}},
    };
    return cases;
}

TEST_F(RegistryTest, ReadsEveryValueFormInEveryEncoding)
{
    // The same text in three encodings. With no mark, the bytes are read as UTF-8.
    const std::vector<std::pair<const char*, std::string>> encodings = {
        {"utf-8", kExport},
        {"utf-8 with mark", "\xEF\xBB\xBF" + kExport},
        {"utf-16le with mark", utf16le_with_bom(kExport)},
    };
    for (const auto& [label, bytes] : encodings) {
        WriteBytes(bytes);
        for (const auto& c : ValueCases()) {
            SCOPED_TRACE(std::string(label) + " / " + torva::to_utf8(c.key) + " / " + torva::to_utf8(c.name));
            const TRead r = Read(c.key, c.name);
            // An assertion rather than an expectation, because type and data mean nothing when the
            // read failed.
            ASSERT_EQ(r.status, ERROR_SUCCESS);
            EXPECT_EQ(r.type, c.type);
            EXPECT_EQ(r.data, c.data);
        }
    }
}

TEST_F(RegistryTest, NonAsciiTextSurvivesUtf16File)
{
    // The last character lies outside the basic plane, so it has to pass through UTF-16 as the
    // surrogate pair D83D DD11. Six letters, a space, the pair and the terminator come to 20 bytes
    // of data.
    WriteBytes(utf16le_with_bom("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\K]\r\n"
                                "\"Name\"=\"\xD0\xA1\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB5\xD1\x80 \xF0\x9F\x94\x91\"\r\n"));
    const TRead r = Read(u"Software\\K", u"Name");
    ASSERT_EQ(r.status, ERROR_SUCCESS);
    EXPECT_EQ(r.data, utf16z(u"Сервер \U0001F511"));
}

TEST_F(RegistryTest, StatusCodesOfOpen)
{
    // No file at all.
    HKEY h = reinterpret_cast<HKEY>(1);
    // The handle starts as a non-null value, so the check that follows proves that a failed open
    // clears it.
    EXPECT_EQ(RegOpenKeyEx(u"Software\\Velmora", KEY_READ, &h), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(h, nullptr);

    WriteBytes(kExport);
    // Parent keys exist without a section of their own, since a section for a deeper key implies
    // them. Names are compared by whole path components: "Tarnwick" is a prefix of "Tarnwick 5"
    // and still is not found.
    struct TCase {
        const char16_t* key;
        uint32_t access;
        long status;
    } cases[] = {
        {u"Software\\Velmora\\Tarnwick 5\\LDS", KEY_READ, ERROR_SUCCESS},
        {u"Software\\Velmora\\Tarnwick 5\\LDS", 0x0001 /*KEY_QUERY_VALUE*/, ERROR_SUCCESS},
        // A parent of a key in the file exists, a sibling or a longer name does not.
        {u"Software\\Velmora", KEY_READ, ERROR_SUCCESS},
        {u"Software\\Velmora\\Tarnwick", KEY_READ, ERROR_FILE_NOT_FOUND},
        {u"Software\\Velmora\\Tarnwick 5\\LDS\\Sub", KEY_READ, ERROR_FILE_NOT_FOUND},
        {u"Software\\Other", KEY_READ, ERROR_FILE_NOT_FOUND},
        // The file can only be read.
        {u"Software\\Velmora\\Tarnwick 5\\LDS", 0x20006 /*KEY_WRITE*/, ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(torva::to_utf8(c.key));
        h = nullptr;
        EXPECT_EQ(RegOpenKeyEx(c.key, c.access, &h), c.status);
        // A handle is handed out exactly when the status is success, also for the refused write
        // access.
        EXPECT_EQ(h != nullptr, c.status == ERROR_SUCCESS);
        if (h) {
            EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
        }
    }
}

TEST_F(RegistryTest, MalformedFilesAreInvalidData)
{
    const std::string header = "Windows Registry Editor Version 5.00\n";
    const std::string section = "[HKEY_LOCAL_MACHINE\\Software\\K]\n";
    // Nearly every case keeps the header and the section for K intact and breaks a single rule. In
    // "unknown escape" the file holds C:\Temp, where \T is not an escape the format knows. In "odd
    // utf-16 length" the trailing x adds half a code unit.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"no header", section + "\"a\"=dword:1\n"},
        {"wrong header", "Windows Registry Editor Version 4.00\n" + section},
        {"value before any section", header + "\"a\"=dword:1\n" + section},
        {"unclosed section", header + "[HKEY_LOCAL_MACHINE\\Software\\K\n"},
        {"unquoted name", header + section + "a=dword:1\n"},
        {"no equals sign", header + section + "\"a\" dword:1\n"},
        {"unknown escape", header + section + "\"a\"=\"C:\\Temp\"\n"},
        {"unterminated text", header + section + "\"a\"=\"abc\n"},
        {"text after string", header + section + "\"a\"=\"abc\" x\n"},
        {"dword too long", header + section + "\"a\"=dword:123456789\n"},
        {"dword not hex", header + section + "\"a\"=dword:12g4\n"},
        {"hex byte of one digit", header + section + "\"a\"=hex:1,02\n"},
        {"continuation at end of file", header + section + "\"a\"=hex(2):41,00,\\\n"},
        {"unknown type", header + section + "\"a\"=qword:1\n"},
        {"odd utf-16 length", utf16le_with_bom(header + section) + "x"},
    };
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        WriteBytes(bytes);
        HKEY h = nullptr;
        // The whole file is parsed before a key is looked up, so one bad line makes the open
        // itself fail. The status is invalid data and not "not found", even where K stands in the
        // file.
        EXPECT_EQ(RegOpenKeyEx(u"Software\\K", KEY_READ, &h), ERROR_INVALID_DATA);
        EXPECT_EQ(h, nullptr);
    }
}

TEST_F(RegistryTest, QuerySizesAndMoreData)
{
    WriteBytes(kExport);
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyEx(u"Software\\Velmora\\Tarnwick 5\\LDS", KEY_READ, &h), ERROR_SUCCESS);
    // 26 bytes, the terminator included.
    const uint32_t need = static_cast<uint32_t>(utf16z(u"lds1.example").size());

    uint32_t type = 0, size = 0;
    EXPECT_EQ(RegQueryValueEx(h, u"srvName", &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, need);
    EXPECT_EQ(type, REG_EXPAND_SZ);

    std::vector<uint8_t> buf(need, 0xEE);
    // One byte too few. The call fails but still reports the full size, so that a caller can
    // enlarge its buffer and ask again.
    size = need - 1;
    EXPECT_EQ(RegQueryValueEx(h, u"srvName", &type, buf.data(), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, need);

    size = need + 10;
    EXPECT_EQ(RegQueryValueEx(h, u"srvName", nullptr, buf.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, need);
    buf.resize(need);
    EXPECT_EQ(buf, utf16z(u"lds1.example"));

    // With neither type, buffer nor size the call is a plain test that the value exists.
    EXPECT_EQ(RegQueryValueEx(h, u"srvName", nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueEx(h, u"missing", &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // A buffer without a size is refused, because its capacity is unknown.
    EXPECT_EQ(RegQueryValueEx(h, u"srvName", &type, buf.data(), nullptr), 87 /*ERROR_INVALID_PARAMETER*/);
    EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);

    EXPECT_EQ(RegQueryValueEx(nullptr, u"srvName", &type, nullptr, &size), 6 /*ERROR_INVALID_HANDLE*/);
    EXPECT_EQ(RegCloseKey(nullptr), 6);
}

TEST_F(RegistryTest, LaterLinesAddReplaceAndDelete)
{
    // Sections are applied in file order. K is opened again in other letter case, where "A"
    // replaces a, turning 1 into 10, "b"=- deletes b, and c keeps 3. The section with a leading
    // minus removes Gone together with Child. The "z" line under it must not make the file
    // invalid.
    WriteBytes("Windows Registry Editor Version 5.00\n"
               "[HKEY_LOCAL_MACHINE\\Software\\K]\n"
               "\"a\"=dword:1\n"
               "\"b\"=dword:2\n"
               "\"c\"=dword:3\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Gone]\n"
               "\"x\"=dword:1\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Gone\\Child]\n"
               "\"y\"=dword:1\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\k]\n"
               "\"A\"=dword:0000000a\n"
               "\"b\"=-\n"
               "[-HKEY_LOCAL_MACHINE\\Software\\Gone]\n"
               "\"z\"=dword:1\n");
    EXPECT_EQ(Read(u"Software\\K", u"a").data, (std::vector<uint8_t>{10, 0, 0, 0}));
    EXPECT_EQ(Read(u"Software\\K", u"b").status, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Read(u"Software\\K", u"c").data, (std::vector<uint8_t>{3, 0, 0, 0}));
    // Read returns the status of whichever call failed, so this holds whether the key or just its
    // value is gone.
    EXPECT_EQ(Read(u"Software\\Gone", u"x").status, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Read(u"Software\\Gone\\Child", u"y").status, ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, PathComesFromEnvironment)
{
    EXPECT_EQ(RegistryFilePath(), m_path);
    ::unsetenv("QUILLORY_REGISTRY");
    EXPECT_EQ(RegistryFilePath(), "/etc/quillory/registry.reg");
    ::setenv("QUILLORY_REGISTRY", "", 1);
    // A variable that is set but empty counts as not set.
    EXPECT_EQ(RegistryFilePath(), "/etc/quillory/registry.reg");
}

} // namespace

TEST_F(RegistryTest, AFileChangedAfterItWasReadIsReadAgain)
{
    // The files differ in one digit and have the same length, so their size cannot give a change
    // away.
    const auto file = [](char digit) {
        return std::string("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\K]\r\n"
                           "\"v\"=dword:0000000") + digit + "\r\n";
    };
    WriteBytes(file('1'));
    // Into the next second, so that the file counts as written before it was read.
    const std::time_t written = std::time(nullptr);
    while (std::time(nullptr) == written) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const char digit : {'1', '2', '3'}) {
        // The second and third contents are written right after a read, possibly within the same
        // second as that read. A cache that trusted a time stamp in whole seconds would then
        // return the old digit.
        if (digit != '1') WriteBytes(file(digit));  // in place, the same size
        const TRead r = Read(u"Software\\K", u"v");
        ASSERT_EQ(r.status, ERROR_SUCCESS);
        ASSERT_EQ(r.data.size(), 4u);
        // The dword is little-endian, so its lowest byte comes first and equals the digit.
        EXPECT_EQ(r.data[0], digit - '0');
    }
}

