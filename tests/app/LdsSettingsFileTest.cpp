// The settings the POSIX build reads from its registry-export file
// (QUILLORY_REGISTRY): the four values, their forms and every failure.

#include "app/LdsConnect.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "AppTestSupport.h"
#include "support/Guard.h"

using namespace apptest;
using bcp::LdsConnectionInfo;

namespace {

const std::vector<std::pair<std::string, std::string>> kGoodValues = {
    {"srvName", Hex2(u"lds1.corp.example")},
    {"DomainDN", Hex2(u"DC=Corp,%DOMAIN%")},
    {"srvPort", Dword(389)},
    {"srvSSLPort", Dword(636)},
};

std::vector<std::pair<std::string, std::string>> With(const std::string& name, const std::string& data)
{
    auto values = kGoodValues;
    for (auto& v : values)
        if (v.first == name) v.second = data;
    return values;
}

std::vector<std::pair<std::string, std::string>> Without(const std::string& name)
{
    auto values = kGoodValues;
    std::erase_if(values, [&](const auto& v) { return v.first == name; });
    return values;
}

class LdsRegistryTest : public ::testing::Test {
protected:
    LdsRegistryTest() : m_env("QUILLORY_REGISTRY", m_dir.Path("registry.reg")) {}
    void WriteSettings(const std::string& text) { m_dir.Write("registry.reg", text); }

    // The status code of the failure, or 0 when reading succeeded.
    // The registry status of a failed read (0 for a success), and its cause.
    uint32_t ReadStatus(std::string* cause = nullptr)
    {
        try {
            bcp::GetLdsConnection();
            return 0;
        } catch (const bcp::CLdsSettingsError& e) {
            EXPECT_NE(std::string(e.what()).find("LdsConnect"), std::string::npos) << e.what();
            if (cause) *cause = e.cause();
            return e.code();
        }
    }

    CTempDir m_dir;
    CEnvVar m_env;
};

TEST_F(LdsRegistryTest, ReadsTheFourValues)
{
    for (bool utf16 : {false, true}) {
        SCOPED_TRACE(utf16 ? "utf-16le file" : "utf-8 file");
        const std::string text = LdsRegistry(kGoodValues);
        WriteSettings(utf16 ? Utf16LeWithBom(text) : text);
        const LdsConnectionInfo info = bcp::GetLdsConnection();
        EXPECT_EQ(info.server, u"lds1");
        EXPECT_EQ(info.port, 389u);
        EXPECT_EQ(info.sslPort, 636u);
        EXPECT_FALSE(info.useSsl);
        EXPECT_EQ(info.domainDN, u"DC=Corp,%DOMAIN%");  // references stay unexpanded
    }
}

TEST_F(LdsRegistryTest, ServerIsCutOnlyWhenItIsAHostName)
{
    const std::vector<std::pair<std::u16string, std::u16string>> cases = {
        {u"lds1.corp.example", u"lds1"},
        {u"lds1", u"lds1"},
        {u"lds1.", u"lds1"},
        {u"192.168.10.5", u"192.168.10.5"},
        {u"fe80::1", u"fe80::1"},
        {u"::ffff:10.0.0.1", u"::ffff:10.0.0.1"},
        {u"[2001:db8::5]", u"[2001:db8::5]"},
        {u"10.0.0", u"10"},  // not a dotted address: a host name's first label
        {u"", u""},
    };
    for (const auto& [stored, server] : cases) {
        SCOPED_TRACE(torva::to_utf8(stored));
        WriteSettings(LdsRegistry(With("srvName", Hex2(stored))));
        EXPECT_EQ(bcp::GetLdsConnection().server, server);
    }
}

TEST_F(LdsRegistryTest, FailuresCarryTheRegistryStatusAndSayWhy)
{
    struct TCase {
        const char* label;
        std::string text;  // empty: no settings file
        uint32_t status;
        std::string why;   // what the failure's cause says after the file's path and ": "
    };
    const std::string key = "[HKEY_LOCAL_MACHINE\\Software\\Velmora\\Tarnwick 5\\LDS]";
    std::string line7 = LdsRegistry(kGoodValues);  // the values are lines 4 to 7
    line7.replace(line7.find("\"srvSSLPort\""), 1, "");
    const TCase cases[] = {
        {"no settings file", "", 2, "No such file or directory"},
        {"no key", "Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n", 2,
         "no key " + key},
        {"unreadable file", "not a registry file\r\n", 13, "line 1: not a registry export"},
        {"a broken value line", line7, 13, "line 7: not a value line"},
        {"a key line without its bracket", "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\r\n", 13,
         "line 3: a key line that does not end in \"]\""},
        {"a value before any key", "REGEDIT4\r\n\"srvPort\"=dword:00000185\r\n", 13,
         "line 2: a value line before the first key line"},
        {"a number of nine digits", LdsRegistry(With("srvPort", "dword:000000185")), 13,
         "line 6: \"srvPort\": data of no known form"},
        {"a hex list cut off", LdsRegistry(With("srvSSLPort", "hex:7c,\\")), 13,
         "line 7: \"srvSSLPort\": the hex list goes on past the end of the value"},
        {"srvName as a number", LdsRegistry(With("srvName", "dword:00000001")), 13,
         "srvName: expected a string (\"text\" or hex(2):...), found REG_DWORD"},
        {"DomainDN as binary", LdsRegistry(With("DomainDN", "hex:44,00")), 13,
         "DomainDN: expected a string (\"text\" or hex(2):...), found REG_BINARY"},
        // A longer value does not fit the number's four bytes, as on Windows.
        {"srvPort as text", LdsRegistry(With("srvPort", Hex2(u"389"))), 234,
         "srvPort: expected a REG_DWORD, found more than 4 bytes"},
        {"srvPort as text of four bytes", LdsRegistry(With("srvPort", Hex2(u"9"))), 13,
         "srvPort: expected a REG_DWORD (dword:...), found REG_EXPAND_SZ"},
        {"srvSSLPort as binary of four bytes", LdsRegistry(With("srvSSLPort", "hex:7c,02,00,00")), 13,
         "srvSSLPort: expected a REG_DWORD (dword:...), found REG_BINARY"},
        {"srvName missing", LdsRegistry(Without("srvName")), 2, "no value \"srvName\" in " + key},
        {"DomainDN missing", LdsRegistry(Without("DomainDN")), 2, "no value \"DomainDN\" in " + key},
        {"srvPort missing", LdsRegistry(Without("srvPort")), 2, "no value \"srvPort\" in " + key},
        {"srvSSLPort missing", LdsRegistry(Without("srvSSLPort")), 2, "no value \"srvSSLPort\" in " + key},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(m_dir.Path("registry.reg"));
        if (!c.text.empty()) WriteSettings(c.text);
        std::string why;
        EXPECT_EQ(ReadStatus(&why), c.status);
        EXPECT_EQ(why.substr(0, why.find(": ") + 2), m_dir.Path("registry.reg") + ": ") << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

TEST_F(LdsRegistryTest, PlainStringsReadAsTheirUtf16Form)
{
    WriteSettings(LdsRegistry(With("srvName", "\"lds1.corp.example\"")));
    const bcp::LdsConnectionInfo plain = bcp::GetLdsConnection();
    WriteSettings(LdsRegistry(kGoodValues));
    const bcp::LdsConnectionInfo expanded = bcp::GetLdsConnection();
    EXPECT_EQ(plain.server, u"lds1");  // cut to its first label, as ever
    EXPECT_EQ(plain.server, expanded.server);
    WriteSettings(LdsRegistry(With("DomainDN", "\"CN=Sec \\\"A\\\",DC=Corp\"")));
    EXPECT_EQ(bcp::GetLdsConnection().domainDN, u"CN=Sec \"A\",DC=Corp");
}

TEST_F(LdsRegistryTest, LongServerNamesAreReadThroughTheRetries)
{
    // Characters without the terminating zero: 2079 is the most that fits
    // into the last buffer of 2080.
    for (size_t length : {259u, 260u, 1039u, 1040u, 2079u}) {
        SCOPED_TRACE(length);
        const std::u16string name(length, u'a');
        WriteSettings(LdsRegistry(With("srvName", Hex2(name))));
        EXPECT_EQ(bcp::GetLdsConnection().server, name);
    }
    WriteSettings(LdsRegistry(With("srvName", Hex2(std::u16string(2080, u'a')))));
    EXPECT_EQ(ReadStatus(), 234u);
}

TEST_F(LdsRegistryTest, TextWithoutTerminatingZeroEndsAtItsSize)
{
    WriteSettings(LdsRegistry(With("srvName", Hex2(u"host", false))));
    EXPECT_EQ(bcp::GetLdsConnection().server, u"host");
    WriteSettings(LdsRegistry(With("srvName", Hex2(std::u16string(u"ab\0cd", 5)))));
    EXPECT_EQ(bcp::GetLdsConnection().server, u"ab");
}

} // namespace

TEST(LdsSettingsExample, TheInstalledExampleIsASettingsFileTheToolReads)
{
    CEnvVar env("QUILLORY_REGISTRY", QUILLORY_SOURCE_DIR "/doc/registry.reg.example");
    const LdsConnectionInfo info = bcp::GetLdsConnection();
    EXPECT_EQ(info.server, u"lds1");
    EXPECT_EQ(info.port, 389u);
    EXPECT_EQ(info.sslPort, 636u);
    EXPECT_EQ(info.domainDN, u"DC=Tarnwick");
}
