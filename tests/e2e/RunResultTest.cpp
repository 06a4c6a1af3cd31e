// -j against the directory server: the result of a backup that completed,
// and of a restore a signal stopped.

#include <nlohmann/json.hpp>

#include "E2eFixture.h"

using namespace e2e;
using nlohmann::json;

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class RunResultE2e : public ChangingE2eTest {};

TEST_F(RunResultE2e, ACompletedBackupGivesItsCountsSizeAndSchemaVersion)
{
    const std::string file = Path("nightly.qbk"), result = Path("nightly.json");
    const TRun run = Quillory({"-b", "-f", file, "-j", result});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const json j = json::parse(ReadAll(result));
    EXPECT_EQ(j["command"], "backup");
    EXPECT_EQ(j["file"], file);
    EXPECT_EQ(j["result"], "completed");
    EXPECT_TRUE(j["reason"].is_null());
    EXPECT_EQ(j["exit_code"], 0);
    // The size is read from the finished file on disk, so a result that gave the size before the
    // last write would not match.
    EXPECT_EQ(j["file_size"], std::filesystem::file_size(file));
    // The version and counts are those the file holds.
    const TBackup backup = ReadBackup(file);
    EXPECT_EQ(j["schema_version"], std::to_string(backup.version.Major) + "." + std::to_string(backup.version.Minor));
    for (const auto& [type, count] : backup.counts) EXPECT_EQ(j["counts"]["types"][torva::to_utf8(type)], count);
    // If the file had no types, the loop above would compare nothing and still pass.
    EXPECT_FALSE(j["counts"]["types"].empty());
}

TEST_F(RunResultE2e, ARestoreStoppedBySignalIsInterruptedWithWhatItHadDone)
{
    // The 300 extra computers make the restore long enough for a signal to reach it before it
    // ends.
    Sh("bash '" QUILLORY_SOURCE_DIR "/tests/fixtures/samba/seed-many.sh' \"$QUILLORY_SAMBA_DIR\" 300");
    const std::string file = Backup("many.qbk");
    Reseed();
    const std::string out = Path("sig.out"), err = Path("sig.err"), result = Path("sig.json");
    int code;
    {
        CChild child({kQuillory, "-r", "-f", file, "-j", result},
                     {{"QUILLORY_REGISTRY", m_registry}, {"QUILLORY_TRACE", m_trace}}, out, err);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // One creation line in the trace is enough here, as the test needs only a restore that has
        // begun to write.
        while (child.Running() && std::chrono::steady_clock::now() < deadline &&
               ReadAll(m_trace).find("will be created in LDS") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(child.Running()) << "the restore ended before the signal";
        kill(child.Pid(), SIGTERM);
        code = child.Wait();
    }
    // 128 plus the signal's number, 15 for SIGTERM, gives 143; the JSON has to hold the same code.
    EXPECT_EQ(code, 128 + SIGTERM) << ReadAll(err);
    const json j = json::parse(ReadAll(result));
    EXPECT_EQ(j["command"], "restore");
    EXPECT_EQ(j["result"], "interrupted");
    EXPECT_EQ(j["reason"], "interrupted");
    EXPECT_EQ(j["exit_code"], 128 + SIGTERM);
    // The reseeded directory lacks only the extra computers, so up to the signal the restore can
    // only have created objects.
    EXPECT_EQ(j["counts"]["updated"], 0);
    EXPECT_EQ(j["counts"]["deleted"], 0);
    // What it says it created is what it told on standard error.
    const std::string text = ReadAll(err);
    // How many objects were created depends on when the signal lands, so the two reports are
    // compared with each other and not with a fixed number.
    EXPECT_NE(text.find("stopped after " + std::to_string(j["counts"]["created"].get<size_t>()) + " created"),
              std::string::npos)
        << text << j.dump();
}
