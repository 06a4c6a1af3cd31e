// -j: the run's result as one JSON object, however the run ends.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "AppTestSupport.h"
#include "app/Quillory.h"
#include "app/TestFile.h"
#include "ldap/Errors.h"
#include "model/BackupHelper.h"
#include "storage/FileStorage.h"
#include "support/Console.h"
#include "support/Guard.h"

using namespace apptest;
using nlohmann::json;

namespace {

class RunResultTest : public ::testing::Test {
protected:
    RunResultTest() : m_env("QUILLORY_REGISTRY", m_dir.Path("none.reg")) {}

    // Runs the tool with fake commands: failure, when set, is what the
    // server command does.
    int Run(std::vector<std::string> args, std::function<void()> failure = {}, bool sound = true)
    {
        bcp::TCommandSet commands;
        commands.runBackup = [&](const bcp::TRunSettings&, const SmartPtr<torva::ITraceService>&) {
            if (failure) failure();
        };
        commands.runRestore = commands.runBackup;
        commands.testFile = [&](const std::u16string&, const SmartPtr<torva::ITraceService>&, const bcp::CUnitSelection&) { return sound; };
        args.insert(args.begin(), "quillory");
        bcp::CStringConsole out, err;
        bcp::CConsoleRedirect redirect(out);
        bcp::CExplainRedirect explain(err);
        m_err = err.Text();
        const int code = bcp::QuilloryMain(args, nullptr, {}, commands);
        m_out = out.Text();
        return code;
    }

    json Result() const
    {
        std::ifstream in(m_result);
        std::stringstream text;
        text << in.rdbuf();
        return json::parse(text.str());
    }

    CTempDir m_dir{"runresult"};
    CEnvVar m_env;
    std::string m_result = m_dir.Path("result.json");
    std::string m_out, m_err;
};

void Raise(uint32_t code)
{
    LdapHelper::CExceptionHandler().Raise(code, "failure", "OpenSession.cpp", 1);
}

TEST_F(RunResultTest, EachWayARunFailsHasItsReasonWord)
{
    const std::string existing = m_dir.Write("existing.qbk", "x");
    const std::string missing = m_dir.Path("missing.qbk");
    const struct {
        const char* reason;
        std::vector<std::string> args;
        std::function<void()> failure;
        int code;
    } cases[] = {
        {"usage", {"-b"}, {}, 1},
        {"settings", {"-b", "-f", missing}, {}, 1},
        {"file-missing", {"-t", "-f", missing}, {}, 1},
        {"file-missing", {"-r", "-f", missing, "-l", "h:389"}, {}, 1},
        {"file-exists", {"-b", "-f", existing, "-l", "h:389"}, {}, 1},
        {"unreachable", {"-b", "-f", missing, "-l", "h:389"}, [] { Raise(uint32_t(-1)); }, 10},
        {"unreachable", {"-b", "-f", missing, "-l", "h:389"}, [] { Raise(uint32_t(-11)); }, 10},
        {"tls", {"-b", "-f", missing, "-ls", "h:636"}, [] { Raise(uint32_t(-11)); }, 10},
        {"timeout", {"-r", "-f", existing, "-l", "h:389"}, [] { Raise(uint32_t(-5)); }, 10},
        {"auth", {"-b", "-f", missing, "-l", "h:389"}, [] { Raise(49); }, 10},
        {"permission", {"-r", "-f", existing, "-l", "h:389"},
         [] { throw LdapHelper::access_denied_exception(__FILE__, __LINE__); }, 10},
        {"server-error", {"-r", "-f", existing, "-l", "h:389"}, [] { Raise(53); }, 10},
        {"schema", {"-r", "-f", existing, "-l", "h:389"},
         [] {
             torva::Guard::ThrowAbortOperationException(u"SetSchemaVersion", u"LDS: Different scheme version",
                                                        GUARD_SOURCE("LDSStorage", "SetSchemaVersion"));
         },
         4},
        {"damaged", {"-r", "-f", existing, "-l", "h:389"}, [] { throw bcp::CBackupDamagedException(); }, 6},
        {"internal", {"-b", "-f", missing, "-l", "h:389"}, [] { throw 7; }, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-j", m_result});
        EXPECT_EQ(Run(args, c.failure), c.code);
        const json result = Result();
        EXPECT_EQ(result["result"], "failed");
        EXPECT_EQ(result["reason"], c.reason);
        EXPECT_EQ(result["exit_code"], c.code);
    }
    EXPECT_EQ(m_dir.Entries(), (std::vector<std::string>{"existing.qbk", "result.json"})) << "no temporary file left";
}

TEST_F(RunResultTest, ADamagedFileFromTheTestIsDamaged)
{
    const std::string file = m_dir.Write("b.qbk", "x");
    EXPECT_EQ(Run({"-t", "-f", file, "-j", m_result}, {}, false), 6);
    const json result = Result();
    EXPECT_EQ(result["command"], "test");
    EXPECT_EQ(result["file"], file);
    EXPECT_EQ(result["reason"], "damaged");
    EXPECT_EQ(result["file_size"], 1);
}

TEST_F(RunResultTest, ACompletedTestOfARealFileGivesItsCountsAndSchemaVersionAndNoSecret)
{
    const std::string file = m_dir.Path("b.qbk");
    {
        bcp::CUnit unit(u"computer");
        unit.m_attributes[u"velmoraTWObjectSid"] = bcp::attr_value(bcp::StringToSid(u"S-1-5-21-1-2-3-4"));
        apptest::WriteBackupFile(file, {u"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", u"S", u"s", u"DC=corp"}, {unit});
    }
    // The real test of the file, with a password on the command line that
    // the command does not use.
    std::vector<std::string> args = {"quillory", "-t", "-f", file, "-un", "u", "-up", "Sup3r-Secret", "-j", m_result};
    bcp::CStringConsole out, err;
    int code;
    {
        bcp::CConsoleRedirect redirect(out);
        bcp::CExplainRedirect explain(err);
        code = bcp::QuilloryMain(args, nullptr);
    }
    EXPECT_EQ(code, 0) << out.Text();
    const json result = Result();
    EXPECT_EQ(result["command"], "test");
    EXPECT_EQ(result["result"], "completed");
    EXPECT_TRUE(result["reason"].is_null());
    EXPECT_EQ(result["exit_code"], 0);
    EXPECT_EQ(result["counts"]["types"]["computer"], 1);
    EXPECT_EQ(result["schema_version"], "7.17");
    EXPECT_EQ(result["file_size"], std::filesystem::file_size(file));
    const std::string start = result["start"], end = result["end"];
    EXPECT_EQ(start.size(), 24u) << start;  // 2027-01-04T18:33:30.123Z
    EXPECT_EQ(start.back(), 'Z');
    EXPECT_LE(start, end);
    EXPECT_GE(result["duration_seconds"].get<double>(), 0.0);
    std::ifstream in(m_result);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("Sup3r-Secret"), std::string::npos) << text;
}

TEST_F(RunResultTest, ToStandardErrorWithADashAndAUsageErrorWithoutAValue)
{
    const std::string file = m_dir.Write("b.qbk", "x");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run({"-t", "-f", file, "-j", "-"}), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    const json result = json::parse(err.substr(err.rfind("{\"command\"")));
    EXPECT_EQ(result["result"], "completed");
    EXPECT_EQ(m_out.find("{"), std::string::npos) << "nothing on standard output";

    EXPECT_EQ(Run({"-t", "-f", file, "-j"}), 1);
    EXPECT_FALSE(std::filesystem::exists(m_result));
}

TEST_F(RunResultTest, ARunWhoseResultWouldReplaceTheBackupFileDoesNotRun)
{
    const std::string file = m_dir.Write("b.qbk", "backup");
    for (const std::string& target : {file, m_dir.Path(".") + "/b.qbk"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(Run({"-t", "-f", file, "-j", target}), 1);
        std::ifstream in(file);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "backup");
    }
}

TEST_F(RunResultTest, AResultThatCannotBeWrittenIsSaidAndTheRunKeepsItsCode)
{
    const std::string file = m_dir.Write("b.qbk", "x");
    bcp::CStringConsole out, err;
    int code;
    {
        bcp::CConsoleRedirect redirect(out);
        bcp::CExplainRedirect explain(err);
        code = bcp::QuilloryMain({"quillory", "-t", "-f", file, "-j", m_dir.Path("no/such/folder/r.json")}, nullptr,
                                 {}, [] {
                                     bcp::TCommandSet c;
                                     c.testFile = [](const std::u16string&, const SmartPtr<torva::ITraceService>&, const bcp::CUnitSelection&) {
                                         return true;
                                     };
                                     return c;
                                 }());
    }
    EXPECT_EQ(code, 0);
    EXPECT_NE(err.Text().find("-j: cannot write the result to"), std::string::npos) << err.Text();
}

} // namespace
