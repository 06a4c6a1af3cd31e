// The password of -up leaves the process's command line once the arguments
// have been read: the buffer GetCommandLineW returns (what other programs
// read as the process's command line), its ANSI copy and the C library's
// copies hold zero characters where it stood, and the rest as it was.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/Process.h"
#include "common/TempDir.h"

namespace {

using testcommon::CTempDir;

std::u16string Utf16(const std::string& utf8)
{
    std::u16string text;
    const std::u8string u8(utf8.begin(), utf8.end());
    for (const wchar_t c : std::filesystem::path(u8).wstring()) text += static_cast<char16_t>(c);
    return text;
}

template <class Char>
std::basic_string<Char> Read(const std::string& path)
{
    const std::string bytes = testcommon::FileBytes(path);
    std::basic_string<Char> text(bytes.size() / sizeof(Char), Char());
    std::memcpy(text.data(), bytes.data(), text.size() * sizeof(Char));
    return text;
}

// What lies between "-up " and " -f" in line: all of it zero, and at least
// as long as the password (its quotes and escapes are gone too).
template <class Char>
void ExpectWiped(const std::basic_string<Char>& line, const std::basic_string<Char>& before,
                 const std::basic_string<Char>& after, size_t passwordLength, const char* copy)
{
    SCOPED_TRACE(copy);
    const size_t start = line.find(before);
    ASSERT_NE(start, std::basic_string<Char>::npos) << "the arguments before the password are kept";
    const size_t end = line.find(after, start + before.size());
    ASSERT_NE(end, std::basic_string<Char>::npos) << "the arguments after the password are kept";
    const std::basic_string<Char> span = line.substr(start + before.size(), end - start - before.size());
    EXPECT_GE(span.size(), passwordLength);
    EXPECT_EQ(span, std::basic_string<Char>(span.size(), Char())) << "not zero where the password stood";
}

TEST(CommandLine, ThePasswordIsZeroedInEveryCopyOfTheCommandLine)
{
    const std::string passwords[] = {
        "s3cret-pw",
        "with space",        // in quotes
        "quo\"te\\\"d",      // escaped quotes and backslashes
        "trailing\\ \\",     // backslashes doubled before the closing quote
        "\xD0\x9F\xD0\xB0\xD1\x80\xC3\xBC",  // non-ASCII; '?' in the ANSI copy
        "-Secret1",          // read as an option, and wiped all the same
    };
    for (const std::string& password : passwords) {
        SCOPED_TRACE(password);
        CTempDir dir("cmdline");
        const std::string out = dir.Path("line");
        const testcommon::TProcessRun run = testcommon::RunProcess(
            QUILLORY_COMMAND_LINE_PROBE,
            {"-b", "-un", "bob", "-up", password, "-f", "new.bak", "-l", "127.0.0.1:1"},
            {dir.Root().string(), {"QUILLORY_TEST_PROBE_OUT=" + out}});
        ASSERT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_EQ(run.out.find(password), std::string::npos);

        const std::u16string wide = Read<char16_t>(out + ".w");
        ASSERT_FALSE(wide.empty()) << "the probe wrote nothing";
        EXPECT_EQ(wide.find(Utf16(password)), std::u16string::npos);
        ExpectWiped(wide, std::u16string(u" -un bob -up "), std::u16string(u" -f new.bak -l 127.0.0.1:1"),
                    Utf16(password).size(), "GetCommandLineW");
        const std::string ansi = Read<char>(out + ".a");
        ExpectWiped(ansi, std::string(" -un bob -up "), std::string(" -f new.bak -l 127.0.0.1:1"),
                    Utf16(password).size(), "GetCommandLineA");
        if (std::filesystem::exists(out + ".crtw"))
            ExpectWiped(Read<char16_t>(out + ".crtw"), std::u16string(u" -un bob -up "),
                        std::u16string(u" -f new.bak -l 127.0.0.1:1"), Utf16(password).size(), "_wcmdln");
        if (std::filesystem::exists(out + ".crta"))
            ExpectWiped(Read<char>(out + ".crta"), std::string(" -un bob -up "),
                        std::string(" -f new.bak -l 127.0.0.1:1"), Utf16(password).size(), "_acmdln");
    }
}

// A password given twice, and a value equal to another argument's: each
// argument the options read as a password goes, and only those.
TEST(CommandLine, OnlyTheArgumentsReadAsPasswordsGo)
{
    CTempDir dir("cmdline");
    const std::string out = dir.Path("line");
    const testcommon::TProcessRun run = testcommon::RunProcess(
        QUILLORY_COMMAND_LINE_PROBE,
        {"-b", "-un", "bob", "-up", "first", "-up", "bob", "-f", "new.bak", "-l", "127.0.0.1:1"},
        {dir.Root().string(), {"QUILLORY_TEST_PROBE_OUT=" + out}});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const std::u16string wide = Read<char16_t>(out + ".w");
    EXPECT_EQ(wide.find(u"first"), std::u16string::npos);
    EXPECT_NE(wide.find(u" -un bob -up "), std::u16string::npos) << "the user name of the same text stays";
    const std::u16string tail = u" -f new.bak -l 127.0.0.1:1";
    ASSERT_GE(wide.size(), tail.size());
    EXPECT_EQ(wide.substr(wide.size() - tail.size()), tail);
}

} // namespace
