// A restore that fails or is stopped part way: it says what failed and what
// it had done, exits non-zero, and a second run once the cause is gone
// completes the work.

#include <regex>

#include "E2eFixture.h"

using namespace e2e;

namespace {

// The DN of a computer added only after the backup, so a restore that deletes excess objects has
// to try to remove it.
const std::string kExcess = "CN=" + kSidBase + "2098," + kComputers;
// The common end of the stop message. It is also joined into a regular expression in the signal
// test, so it has to stay free of characters that are special there.
const std::string kStopped = "; run the restore again once the cause is fixed\n";

// Moves on by one character after each match, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

} // namespace

class RestoreFailureE2e : public ChangingE2eTest {
protected:
    TRun Restore(const std::string& file, std::vector<std::string> flags = {})
    {
        std::vector<std::string> args = {"-r", "-f", file};
        args.insert(args.end(), flags.begin(), flags.end());
        return Quillory(args);
    }
    // An access-denied entry for everyone on dn: rights in their SDDL letters.
    void DenyEveryone(const std::string& dn, const std::string& rights)
    {
        // In the SDDL, D makes the entry a denial and WD stands for Everyone. The single quotes
        // keep the shell from reading the parentheses and semicolons, so dn and rights must not
        // contain a single quote themselves.
        Sh("samba-tool dsacl set -s \"$QUILLORY_SAMBA_DIR/etc/smb.conf\" -H \"$QUILLORY_SAMBA_DIR/private/sam.ldb\" "
           "--objectdn='" + dn + "' --sddl='(D;;" + rights + ";;;WD)'");
    }
};

TEST_F(RestoreFailureE2e, AFailedWriteNamesObjectAttributesAndCauseAndWhatWasDoneBefore)
{
    const std::string file = Backup("before.qbk");
    // A computer and an organizational unit differ; the server refuses
    // every write to the unit, which comes after the computers.
    Modify("dn: " + kComputer1 + "\nchangetype: modify\nreplace: velmoraTWProductBuild\nvelmoraTWProductBuild: 4242\n\n"
           "dn: " + kOu2 + "\nchangetype: modify\nreplace: velmoraTWPolicyLink\nvelmoraTWPolicyLink: changed\n\n");
    // WP is the right to write properties. The denial is set after the change above, because that
    // change writes a property of this same unit.
    DenyEveryone(kOu2, "WP");
    const TRun run = Restore(file);
    EXPECT_NE(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("\nRestore completed"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("quillory: updating organizationalUnit " + kOu2Guid + " at " + kOu2 +
                           " (attribute velmoraTWPolicyLink) failed: "),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("Access denied"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("quillory: stopped after 0 created, 1 updated, 0 deleted" + kStopped), std::string::npos)
        << run.err;
    // The backup holds 1002 and the change above set 4242, so reading 1002 shows that the computer
    // was written back and not rolled back when the unit failed.
    EXPECT_EQ(Value(kComputer1, u"velmoraTWProductBuild").as_string(), u"1002") << "the update before the failure stays";
}

TEST_F(RestoreFailureE2e, ADeleteTheServerRefusesFailsTheRun)
{
    const std::string file = Backup("before.qbk");
    Modify("dn: " + kExcess + "\nchangetype: add\nobjectClass: computer\nvelmoraTWObjectSid:: " +
           SidB64(kSidBase + "2098") + "\n\n");
    // Everyone is denied deleting the object and its tree.
    DenyEveryone(kExcess, "SDDT");
    const TRun run = Restore(file, {"-dl"});
    EXPECT_NE(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("\nRestore completed"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("quillory: deleting computer " + kSidBase + "2098 at " + kExcess + " failed: "),
              std::string::npos)
        << run.err;
    // The refused deletion is not counted: the total stays at 0 deleted.
    EXPECT_NE(run.err.find("quillory: stopped after 0 created, 0 updated, 0 deleted" + kStopped), std::string::npos)
        << run.err;
    EXPECT_TRUE(Exists(kExcess));
}

TEST_F(RestoreFailureE2e, ASignalStopsTheRestoreWithWhatWasDoneAndASecondRunCompletesIt)
{
    Sh("bash '" QUILLORY_SOURCE_DIR "/tests/fixtures/samba/seed-many.sh' \"$QUILLORY_SAMBA_DIR\" 300");
    const std::string file = Backup("many.qbk");
    const TBackup backup = ReadBackup(file);
    // The 3 computers of the normal seeding plus the 300 just added. Reseeding then takes the 300
    // away, which leaves the restore that many to create.
    ASSERT_EQ(backup.counts.at(u"computer"), 303u);
    Reseed();
    // Updates and deletions must be 0, since apart from the missing computers the reseeded
    // directory matches the file.
    const std::regex stopped("quillory: stopped after ([0-9]+) created, 0 updated, 0 deleted" + kStopped);
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        // Creation lines left in the trace by an earlier run could end the wait below before this
        // restore has created anything.
        std::filesystem::remove(m_trace);
        const std::string out = Path("sig.out"), err = Path("sig.err");
        int code;
        {
            CChild child({kQuillory, "-r", "-f", file}, {{"QUILLORY_REGISTRY", m_registry}, {"QUILLORY_TRACE", m_trace}},
                         out, err);
            // Stopped once it has created some objects, then signalled.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            // Waiting for 20 of the 300 creations puts the signal in the middle of the work. The
            // wait also ends when the child exits or after 60 seconds.
            while (child.Running() && std::chrono::steady_clock::now() < deadline &&
                   Count(ReadAll(m_trace), "will be created in LDS") < 20)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(child.Running()) << "the restore ended before the signal";
            kill(child.Pid(), sig);
            code = child.Wait();
        }
        // The shell's convention for a death by signal: 130 for SIGINT (2) and 143 for SIGTERM
        // (15).
        EXPECT_EQ(code, 128 + sig) << ReadAll(out) << ReadAll(err);
        std::smatch match;
        const std::string text = ReadAll(err);
        ASSERT_TRUE(std::regex_search(text, match, stopped)) << text;
        const size_t created = std::stoul(match[1]);
        EXPECT_GT(created, 0u);
        EXPECT_LT(created, 300u);
        // What it reports created is on the server.
        EXPECT_GE(ServerObjects(u"computer").size(), 3 + created);
        EXPECT_NE(Trace().find("stopped after " + match[1].str() + " created"), std::string::npos);
        // Leaves the half-restored directory of the last signal for the second run below. After
        // SIGINT it is reseeded instead, so that the next round has all 300 to create again.
        if (sig == SIGTERM) break;
        Reseed();
    }
    const TRun again = Restore(file);
    ASSERT_EQ(again.code, 0) << again.out << again.err;
    for (const auto& [type, key] : kTypes) ExpectServerHolds(backup, type, Keys(backup, type));
}
