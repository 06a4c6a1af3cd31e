// Server states that a file's units do not fit as they are: a DN a unit
// needs held by an object with another key or none, a key held twice,
// objects of a type outside its container, keyless objects. A restore
// either reaches its promise (the server holds each unit of the file with
// exactly its values; with -dl nothing else of those types) or refuses
// with nothing written, each conflict named.

#include "E2eFixture.h"

using namespace e2e;

namespace {

const std::string kStray = "CN=stray," + kSecDom;
const std::string kMoved = "CN=moved," + kSecDom;
const std::string kTwin = "CN=twin," + kSecDom;
const std::string kKeyless1 = "CN=keyless1," + kComputers;
const std::string kKeyless2 = "CN=keyless2," + kComputers;

std::string AddComputer(const std::string& dn, const std::string& sid, const std::string& build = "7")
{
    std::string ldif = "dn: " + dn + "\nchangetype: add\nobjectClass: computer\n";
    if (!sid.empty()) ldif += "velmoraTWObjectSid:: " + SidB64(sid) + "\n";
    return ldif + "velmoraTWProductBuild: " + build + "\n\n";
}

} // namespace

class RestoreConflictE2e : public ChangingE2eTest {
protected:
    void TearDown() override
    {
        if (IsSkipped()) return;
        Clean();
        ChangingE2eTest::TearDown();
    }
    // The seeded state; the seeding knows nothing outside the containers.
    void Clean()
    {
        for (const std::string& dn : {kStray, kMoved, kTwin})
            if (Exists(dn)) TreeDelete(dn);
        Reseed();
    }
};

TEST_F(RestoreConflictE2e, EachServerStateIsRestoredToTheFileOrRefusedWithNothingWritten)
{
    const std::string sid2001 = kSidBase + "2001";
    const struct {
        const char* name;
        std::string before; // LDIF applied before the backup
        std::string after;  // LDIF applied after it: the server the file is restored onto
        std::vector<std::string> flags;
        std::vector<std::string> conflicts; // empty: the restore succeeds
        bool writesNothing = false;         // a success that must not write at all
        std::vector<std::string> gone = {}; // DNs that a successful restore removes
    } cases[] = {
        {"the computer at its usual DN carries another key",
         "",
         "dn: " + kComputer1 + "\nchangetype: modify\nreplace: velmoraTWObjectSid\nvelmoraTWObjectSid:: " +
             SidB64(kSidBase + "7777") + "\n\n",
         {"-dl"},
         {"quillory: computer " + sid2001 + ": the unit is missing on the server and would be created at " +
          kComputer1 + ", which the server object with key " + kSidBase + "7777 holds"}},
        {"the same without -dl",
         "",
         "dn: " + kComputer1 + "\nchangetype: modify\nreplace: velmoraTWObjectSid\nvelmoraTWObjectSid:: " +
             SidB64(kSidBase + "7777") + "\n\n",
         {},
         {"which the server object with key " + kSidBase + "7777 holds"}},
        {"the computer at its usual DN carries no key",
         "",
         "dn: " + kComputer1 + "\nchangetype: modify\ndelete: velmoraTWObjectSid\n\n",
         {"-dl"},
         {"quillory: computer " + sid2001 + ": the unit is missing on the server and would be created at " +
          kComputer1 + ", which the server object without a key holds"}},
        {"the usual DN of a missing computer is held by an entry of another class",
         "",
         "dn: " + kComputer1 + "\nchangetype: delete\n\ndn: " + kComputer1 +
             "\nchangetype: add\nobjectClass: container\n\n",
         {},
         {"quillory: computer " + sid2001 + ": the unit is missing on the server and would be created at " +
          kComputer1 + ", which an entry of class container holds"}},
        {"a key held by two server objects",
         "",
         AddComputer(kTwin, sid2001),
         {},
         {"quillory: computer " + sid2001 + ": the key is held by 2 server objects ("}},
        {"a stray computer with a unique key outside its container: the round trip changes nothing",
         AddComputer(kStray, kSidBase + "2050"),
         "",
         {"-dl"},
         {},
         true},
        {"two keyless computers with -dl are both deleted",
         "",
         AddComputer(kKeyless1, "") + AddComputer(kKeyless2, ""),
         {"-dl"},
         {},
         false,
         {kKeyless1, kKeyless2}},
        {"a key the file holds, on the server outside the container, is that unit's object",
         "",
         "dn: " + kComputer2 + "\nchangetype: delete\n\n" + AddComputer(kMoved, kSidBase + "2002", "4242"),
         {"-dl"},
         {}},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string n = std::to_string(++number);
        Clean();
        if (!c.before.empty()) Modify(c.before);
        const std::string file = Backup("state" + n + ".qbk");
        const TBackup backup = ReadBackup(file);
        if (!c.after.empty()) Modify(c.after);
        const auto snapshot = Snapshot();
        const std::string usn = HighestUsn();

        std::vector<std::string> args = {"-r", "-f", file};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        const TRun run = Quillory(args);
        if (!c.conflicts.empty()) {
            EXPECT_EQ(run.code, 4) << run.out << run.err;
            for (const auto& conflict : c.conflicts) EXPECT_NE(run.err.find(conflict), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("quillory: the restore is refused before writing anything: "), std::string::npos)
                << run.err;
            EXPECT_EQ(run.out.find("\nRestore completed"), std::string::npos) << run.out;
            EXPECT_EQ(HighestUsn(), usn) << "a refused restore wrote";
            EXPECT_TRUE(Same(Snapshot(), snapshot));
            // The preview says the same and writes nothing either.
            args.push_back("-n");
            const TRun preview = Quillory(args);
            EXPECT_EQ(preview.code, 4) << preview.out << preview.err;
            EXPECT_NE(preview.err.find(c.conflicts.front()), std::string::npos) << preview.err;
            continue;
        }
        ASSERT_EQ(run.code, 0) << run.out << run.err << Trace();
        EXPECT_NE(run.out.find("\nRestore completed"), std::string::npos) << run.out;
        if (c.writesNothing) {
            EXPECT_EQ(HighestUsn(), usn) << "restoring a server from its own backup wrote";
            EXPECT_NE(run.err.find(" 0 created, 0 updated, "), std::string::npos) << run.err;
        }
        for (const auto& dn : c.gone) EXPECT_FALSE(Exists(dn)) << dn;
        // With -dl: each type holds exactly the file's units, with their values.
        for (const auto& [type, key] : kTypes) ExpectServerHolds(backup, type, Keys(backup, type));
        // And the next backup is as sound and holds the same.
        TBackup next = ReadBackup(Backup("next" + n + ".qbk"));
        for (const auto& [type, key] : kTypes) EXPECT_EQ(next.counts[type], backup.counts.at(type)) << Narrow(type);
    }
}
