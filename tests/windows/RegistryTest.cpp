// The LDS settings read from the registry itself: the values are put there
// with reg.exe by each test, as an administrator would.

#include "app/LdsConnect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <windows.h>

#undef RegOpenKeyEx
#undef RegQueryValueEx

namespace {

const std::wstring kKey = L"HKLM\\Software\\Velmora\\Tarnwick 5\\LDS";

// Runs reg.exe with the arguments (no shell in between, so "%" stays) and
// returns its exit code.
DWORD Reg(const std::wstring& arguments)
{
    std::wstring line = L"reg.exe " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return GetLastError();
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

struct Value {
    std::wstring name;
    std::wstring type;  // REG_EXPAND_SZ, REG_SZ, REG_DWORD
    std::wstring data;
};

const std::vector<Value> kGood = {
    {L"srvName", L"REG_EXPAND_SZ", L"lds1.corp.example"},
    {L"DomainDN", L"REG_EXPAND_SZ", L"DC=Corp,%DOMAIN%"},
    {L"srvPort", L"REG_DWORD", L"389"},
    {L"srvSSLPort", L"REG_DWORD", L"636"},
};

class RegistrySettingsTest : public ::testing::Test {
protected:
    void SetUp() override { Reg(L"delete \"" + kKey + L"\" /f"); }
    void TearDown() override { Reg(L"delete \"" + kKey + L"\" /f"); }

    static void Put(const std::vector<Value>& values)
    {
        for (const auto& v : values)
            ASSERT_EQ(Reg(L"add \"" + kKey + L"\" /v " + v.name + L" /t " + v.type + L" /d \"" + v.data + L"\" /f"), 0u)
                << "reg add " << std::string(v.name.begin(), v.name.end());
    }

    // The registry status of a failed read, 0 for a success.
    static uint32_t ReadStatus(bcp::LdsConnectionInfo* info = nullptr)
    {
        try {
            const auto read = bcp::GetLdsConnection();
            if (info) *info = read;
            return 0;
        } catch (const bcp::CLdsSettingsError& e) {
            return e.code();
        }
    }
};

std::vector<Value> With(const std::wstring& name, const std::wstring& type, const std::wstring& data)
{
    auto values = kGood;
    for (auto& v : values)
        if (v.name == name) v = {name, type, data};
    return values;
}

std::vector<Value> Without(const std::wstring& name)
{
    auto values = kGood;
    std::erase_if(values, [&](const Value& v) { return v.name == name; });
    return values;
}

TEST_F(RegistrySettingsTest, ReadsTheFourValuesAsStored)
{
    Put(kGood);
    bcp::LdsConnectionInfo info;
    ASSERT_EQ(ReadStatus(&info), 0u);
    EXPECT_EQ(info.server, u"lds1");
    EXPECT_EQ(info.port, 389u);
    EXPECT_EQ(info.sslPort, 636u);
    EXPECT_FALSE(info.useSsl);
    // References are not expanded.
    EXPECT_EQ(info.domainDN, u"DC=Corp,%DOMAIN%");
}

TEST_F(RegistrySettingsTest, AServerNameLongerThanTheFirstBufferIsReadThroughTheRetries)
{
    const std::wstring name(1500, L'h');
    Put(With(L"srvName", L"REG_EXPAND_SZ", name));
    bcp::LdsConnectionInfo info;
    ASSERT_EQ(ReadStatus(&info), 0u);
    EXPECT_EQ(info.server, std::u16string(1500, u'h'));
}

TEST_F(RegistrySettingsTest, PlainStringsAreReadAsWell)
{
    Put(With(L"srvName", L"REG_SZ", L"lds2.corp.example"));
    bcp::LdsConnectionInfo info;
    ASSERT_EQ(ReadStatus(&info), 0u);
    EXPECT_EQ(info.server, u"lds2");
}

TEST_F(RegistrySettingsTest, FailuresGiveTheRegistryStatus)
{
    struct Case {
        const char* what;
        std::vector<Value> values;
        uint32_t status;
    };
    const std::vector<Case> cases = {
        {"srvName as REG_DWORD", With(L"srvName", L"REG_DWORD", L"1"), ERROR_INVALID_DATA},
        // A text that fits the number's 4 bytes fails on its type; a longer
        // one fails on its size first, as the registry answers that before
        // the reader sees the type.
        {"srvPort as a short REG_SZ", With(L"srvPort", L"REG_SZ", L"9"), ERROR_INVALID_DATA},
        {"srvPort as a longer REG_SZ", With(L"srvPort", L"REG_SZ", L"389"), ERROR_MORE_DATA},
        {"DomainDN missing", Without(L"DomainDN"), ERROR_FILE_NOT_FOUND},
        {"srvSSLPort missing", Without(L"srvSSLPort"), ERROR_FILE_NOT_FOUND},
        // 2080 characters and the terminating zero fit no buffer of the four.
        {"srvName too long", With(L"srvName", L"REG_EXPAND_SZ", std::wstring(2080, L'x')), ERROR_MORE_DATA},
        {"no key", {}, ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        Reg(L"delete \"" + kKey + L"\" /f");
        Put(c.values);
        EXPECT_EQ(ReadStatus(), c.status) << c.what;
    }
}

TEST_F(RegistrySettingsTest, ATooSmallBufferSaysHowMuchIsNeeded)
{
    Put(kGood);
    namespace reg = torva::registry;
    reg::HKEY key = nullptr;
    ASSERT_EQ(reg::RegOpenKeyEx(bcp::kLdsSettingsKey, KEY_READ, &key), 0);
    uint8_t small[8];
    uint32_t size = sizeof small;
    uint32_t type = 0;
    EXPECT_EQ(reg::RegQueryValueEx(key, u"srvName", &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, (std::wstring(L"lds1.corp.example").size() + 1) * 2);
    EXPECT_EQ(type, 2u);  // REG_EXPAND_SZ
    reg::RegCloseKey(key);
}

} // namespace
