#include "app/LdsConnect.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "AppTestSupport.h"

using namespace apptest;
using bcp::LdsConnectionInfo;

namespace {

TEST(LdsOptionValue, MakesTheRecord)
{
    struct TCase {
        std::u16string value;
        bool ssl;
        std::u16string server;
        uint32_t port;
    };
    // Leading zeros do not make a port octal: "0389" is 389. The brackets of an IPv6 address are
    // taken off here, while one from the settings file keeps them.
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
        // The number goes into port even with ssl set; useSsl alone tells which kind it is.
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
    // A port must be digits throughout, so a sign, a blank or a trailing letter is refused, and
    // its number is then held to 1 to 65535, even when it is too large for 32 bits. An IPv6
    // address needs brackets because its own colons cannot be told from the one before the port.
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
    // Neither value has a colon, so there is no second part to read. This differs from
    // "localhost:", whose port is there but empty and which gets a CConnectionValueError.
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
    // 255 characters and ":389" make 259, which is accepted; ":3890" makes 260 and is refused,
    // although 3890 is a valid port.
    const std::u16string host(255, u'h');
    EXPECT_EQ(bcp::GetLdsConnectionFromString(host + u":389", false).port, 389u);  // 259 characters
    EXPECT_THROW(bcp::GetLdsConnectionFromString(host + u":3890", false), std::length_error);
}

TEST(LdsServerName, RecognisesAddresses)
{
    // IPv4 takes four parts up to 255, and leading zeros pass. IPv6 may stand in brackets or carry
    // a zone after "%", which must not be empty; "a:b" shows that a colon alone is not enough.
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
