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

TEST(LdsOptionValue, MakesTheRecord)
{
    struct TCase {
        std::u16string value;
        bool ssl;
        std::u16string server;
        uint32_t port;
    };
    const TCase cases[] = {
        {u"host:389", false, u"host", 389},
        {u"host:636", true, u"host", 636},
        {u"host:389:x", false, u"host", 389},  // parts after the second are ignored
        {u"host.corp.example:1389", false, u"host.corp.example", 1389},  // never cut
        {u"host:65535", false, u"host", 65535},
        {u"host:1", false, u"host", 1},
        {u"host:0389", false, u"host", 389},
        {u"[2001:db8::1]:389", false, u"2001:db8::1", 389},  // IPv6 in brackets, as in URLs
        {u"[::1]:636", true, u"::1", 636},
        {u"[::1]:636:x", true, u"::1", 636},
        {u"192.0.2.7:389", false, u"192.0.2.7", 389},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(torva::to_utf8(c.value));
        const LdsConnectionInfo info = bcp::GetLdsConnectionFromString(c.value, c.ssl);
        EXPECT_EQ(info.server, c.server);
        EXPECT_EQ(info.port, c.port);
        EXPECT_EQ(info.useSsl, c.ssl);
        EXPECT_EQ(info.sslPort, 0u);
        EXPECT_TRUE(info.domainDN.empty());
    }
}

TEST(LdsOptionValue, RefusesWhatNamesNoServerOrNoPort)
{
    struct TCase {
        std::u16string value;
        std::string reason;  // a part of what the refusal says
    };
    const TCase cases[] = {
        {u"localhost:abc", "the port \"abc\" is not a decimal number"},
        {u"localhost:389x", "the port \"389x\" is not a decimal number"},
        {u"localhost:-1", "the port \"-1\" is not a decimal number"},
        {u"localhost: 389", "the port \" 389\" is not a decimal number"},
        {u"localhost:+389", "the port \"+389\" is not a decimal number"},
        {u"localhost:0", "the port 0 is outside 1 to 65535"},
        {u"localhost:70000", "the port 70000 is outside 1 to 65535"},
        {u"localhost:99999999999999999999", "is outside 1 to 65535"},
        {u"localhost:", "no port after the colon"},
        {u":389", "no server before the colon"},
        {u"[]:389", "in brackets is not an IPv6 address"},
        {u"[lds1]:389", "\"lds1\" in brackets is not an IPv6 address"},
        {u"[::1:389", "has no \"]\""},
        {u"[::1]389", "a colon must follow the \"]\""},
        {u"[::1]:", "no port after the colon"},
        {u"2001:db8::1:389", "looks like an IPv6 address: write it in brackets"},
        {u"::1:389", "looks like an IPv6 address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(torva::to_utf8(c.value));
        try {
            bcp::GetLdsConnectionFromString(c.value, false);
            ADD_FAILURE() << "accepted";
        } catch (const bcp::CConnectionValueError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

TEST(LdsOptionValue, ValueWithoutPortFails)
{
    for (const std::u16string value : {u"host", u""}) {
        SCOPED_TRACE(torva::to_utf8(value));
        try {
            bcp::GetLdsConnectionFromString(value, false);
            ADD_FAILURE() << "no failure";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "invalid vector<T> subscript");
        }
    }
}

TEST(LdsOptionValue, OverlongValueIsRefusedNotCut)
{
    const std::u16string host(255, u'h');
    EXPECT_EQ(bcp::GetLdsConnectionFromString(host + u":389", false).port, 389u);  // 259 characters
    EXPECT_THROW(bcp::GetLdsConnectionFromString(host + u":3890", false), std::length_error);
}

TEST(LdsServerName, RecognisesAddresses)
{
    const std::pair<std::u16string, bool> cases[] = {
        {u"127.0.0.1", true},       {u"255.255.255.255", true}, {u"010.0.0.1", true},
        {u"256.0.0.1", false},      {u"1.2.3", false},          {u"1.2.3.4.5", false},
        {u"1.2.3.", false},         {u"1..2.3", false},         {u"1234.1.1.1", false},
        {u"::1", true},             {u"2001:db8::1", true},     {u"[::1]", true},
        {u"fe80::1%eth0", true},    {u"fe80::1%", false},       {u"host", false},
        {u"host.example", false},   {u"a:b", false},            {u"", false},
    };
    for (const auto& [text, ip] : cases) {
        SCOPED_TRACE(torva::to_utf8(text));
        EXPECT_EQ(bcp::IsIpAddress(text), ip);
    }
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
