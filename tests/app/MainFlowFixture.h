/*
 * Runs the tool's entry point inside the test process and collects what a test compares. Run
 * expands placeholders in the arguments, installs fake commands that record their input, redirects
 * both output streams into strings and hands everything to QuilloryMain. Each fixture object owns
 * a temporary folder, and an environment variable holds the path of a settings file there, which
 * does not exist until WriteSettings creates it. The echo helpers build the text expected from a
 * run; where a test gives them placeholders, that text must go through Expand before it is
 * compared.
 */
#pragma once
// The tool's entry run in this process with fake commands: what each
// command was called with, what the run printed, and which arguments it
// wiped; and the settings echo it prints.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/Quillory.h"
#include "support/Console.h"

namespace mainflowtest {

using namespace apptest;

// What a fake command saw.
struct TCall {
    std::string command;  // "ShowInfo", "RunBackup", "RunRestore", "TestFile", "ExportLdif"
    std::u16string filePath;
    // Filled by backup and restore only; check it before dereferencing the record of another
    // command.
    std::optional<bcp::TRunSettings> settings;
};

struct TFlowRun {
    int code = -1;
    std::string out;
    std::string err;  // the explanations
    std::vector<TCall> calls;
    std::vector<size_t> wiped;
};

inline const std::string kNoSettings = "\nUnable to read LDS-parameters";

inline const std::string kGoodRegistry = LdsRegistry({
    {"srvName", Hex2(u"lds1.corp.example")},
    {"DomainDN", Hex2(u"DC=Corp")},
    {"srvPort", Dword(389)},
    {"srvSSLPort", Dword(636)},
});

class MainFlowTest : public ::testing::Test {
protected:
    // m_dir is declared before the other members and so is built first; their initialisers already
    // use its paths. Only existing.bak is created: missing.bak must stay absent, because tests
    // rely on it.
    MainFlowTest()
        : m_env("QUILLORY_REGISTRY", m_dir.Path("registry.reg")),
          m_existing(m_dir.Write("existing.bak", "x")),
          m_missing(m_dir.Path("missing.bak"))
    {
        std::filesystem::create_directories(m_dir.Path("folder"));
    }

    // Replaces {existing}, {missing} and {dir} with the paths of this test.
    std::string Expand(std::string text) const
    {
        const std::pair<std::string, std::string> names[] = {
            {"{existing}", m_existing}, {"{missing}", m_missing}, {"{dir}", m_dir.Path("folder")}};
        // Replaces repeated occurrences too. A value that contained its own key would make the
        // inner loop run for ever.
        for (const auto& [key, value] : names)
            for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
        return text;
    }

    // The failure runs inside the fake after the call is recorded, so a throwing command still
    // shows up in calls. Only the info, backup and restore fakes run it; test and export report
    // through m_sound instead.
    TFlowRun Run(const std::vector<std::string>& args, const SmartPtr<torva::ITraceService>& trace = nullptr,
             std::function<void()> failure = {})
    {
        TFlowRun run;
        bcp::TCommandSet commands;
        commands.showInfo = [&](const std::u16string& path, const SmartPtr<torva::ITraceService>& t) {
            EXPECT_EQ(t.get(), trace.get());
            run.calls.push_back({"ShowInfo", path, std::nullopt});
            if (failure) failure();
        };
        commands.runBackup = [&](const bcp::TRunSettings& s, const SmartPtr<torva::ITraceService>& t) {
            EXPECT_EQ(t.get(), trace.get());
            run.calls.push_back({"RunBackup", s.filePath, s});
            if (failure) failure();
        };
        commands.runRestore = [&](const bcp::TRunSettings& s, const SmartPtr<torva::ITraceService>& t) {
            EXPECT_EQ(t.get(), trace.get());
            run.calls.push_back({"RunRestore", s.filePath, s});
            if (failure) failure();
        };
        commands.testFile = [&](const std::u16string& path, const SmartPtr<torva::ITraceService>& t, const bcp::CUnitSelection&) {
            EXPECT_EQ(t.get(), trace.get());
            run.calls.push_back({"TestFile", path, std::nullopt});
            return m_sound;
        };
        commands.exportFile = [&](const std::u16string& path, const SmartPtr<torva::ITraceService>& t, const bcp::CUnitSelection&) {
            EXPECT_EQ(t.get(), trace.get());
            run.calls.push_back({"ExportLdif", path, std::nullopt});
            return m_sound;
        };
        // The program name takes index 0, so wiped indices are one higher than positions in args:
        // for {"-b", "-up", "pw"} the password is at 3.
        std::vector<std::string> full = {"quillory"};
        for (const auto& a : args) full.push_back(Expand(a));
        bcp::CStringConsole console, explanations;
        {
            // The inner block ends both redirects before the collected texts are read.
            bcp::CConsoleRedirect redirect(console);
            bcp::CExplainRedirect explain(explanations);
            run.code = bcp::QuilloryMain(full, trace, [&](size_t i) { run.wiped.push_back(i); }, commands);
        }
        run.out = console.Text();
        run.err = explanations.Text();
        return run;
    }

    void WriteSettings(const std::string& text) { m_dir.Write("registry.reg", text); }

    CTempDir m_dir;
    CEnvVar m_env;
    bool m_sound = true;  // what the fake test and export say of the file
    std::string m_existing;
    std::string m_missing;
};

// The settings echo of a run: its start, and the end of a backup and of a restore.
inline std::string Echo(const std::string& command, const std::string& path, const std::string& server,
                 const std::string& portLine, const std::string& user = "Current", const std::string& pass = "Current")
{
    // portLine brings its own newline and label, as in "\nLds port: 389", since plain and SSL runs
    // word it differently.
    return "\nCommand: " + command + "\nFilePath: " + path + "\nLds server: " + server + portLine +
           "\nUser name: " + user + "\nUser pass: " + pass;
}
inline std::string BackupTail(bool rewrite) { return std::string("\nRewrite existing backup file: ") + (rewrite ? "true" : "false") + "\n"; }
inline std::string RestoreTail(bool del, bool create, bool ignore)
{
    auto b = [](bool v) { return v ? "true" : "false"; };
    return std::string("\nDelete excess objects from LDS: ") + b(del) + "\nSave excess objects from backup: " + b(create) +
           "\nIgnore the difference in numbers of schemes: " + b(ignore) + "\n";
}

} // namespace mainflowtest
