// A rewriting backup stopped by a signal at several moments: the folder
// holds the old file, byte for byte, and nothing else.

#include "E2eFixture.h"

using namespace e2e;

namespace {

std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
    return names;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

} // namespace

class InterruptE2e : public E2eTest {};

TEST_F(InterruptE2e, ASignalDuringARewriteLeavesTheOldFileAsItWas)
{
    const std::string dir = Path("backups");
    std::filesystem::create_directories(dir);
    const std::string file = dir + "/backup.qbk";
    {
        const TRun first = Quillory({"-b", "-f", file});
        ASSERT_EQ(first.code, 0) << first.out << first.err;
    }
    const std::string old = ReadAll(file);
    ASSERT_FALSE(old.empty());

    // A moment: the signal goes once the trace or the console shows this
    // much progress (empty: at once).
    struct Moment {
        const char* name;
        const char* marker;
        size_t count;
        int signal;
    };
    const std::string kSave = "[bcp::CFileStorage::Save]";
    const Moment moments[] = {
        {"at once", "", 0, SIGTERM},
        {"backup started", "Backup started", 1, SIGINT},
        {"first unit", kSave.c_str(), 1, SIGHUP},
        {"some units", kSave.c_str(), 3, SIGTERM},
        {"many units", kSave.c_str(), 8, SIGINT},
    };
    int killed = 0;
    std::string expected = old;
    for (const Moment& m : moments) {
        std::filesystem::remove(Path("trace.log"));
        const std::string out = Path("int.out"), err = Path("int.err");
        int code;
        {
            CChild child({kQuillory, "-b", "-rf", "-f", file},
                         {{"QUILLORY_REGISTRY", Path("registry.reg")}, {"QUILLORY_TRACE", Path("trace.log")}}, out,
                         err);
            ASSERT_GT(child.Pid(), 0);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (child.Running() && std::chrono::steady_clock::now() < deadline) {
                if (!*m.marker) break;
                const std::string seen = ReadAll(Path("trace.log")) + ReadAll(out);
                if (Count(seen, m.marker) >= m.count) break;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            if (child.Running()) kill(child.Pid(), m.signal);
            code = child.Wait();
        }
        const std::string now = ReadAll(file);
        EXPECT_EQ(Entries(dir), std::vector<std::string>{"backup.qbk"}) << m.name;
        if (code == 128 + m.signal) {
            ++killed;
            EXPECT_EQ(now, expected) << m.name << ": the old file changed";
        } else {
            // The run ended before the signal: then it completed a new file.
            EXPECT_EQ(code, 0) << m.name << "\n" << ReadAll(out) << ReadAll(err);
            expected = now;
        }
    }
    // Most moments fall inside the run; a run that always finished first tests nothing.
    EXPECT_GE(killed, 3);
}
