// Ranged values end to end: the tool backs up and restores through the
// scripted peer relaying the directory server over LDAPS, which hands out
// the values of a many-valued attribute in ranges of at most 1,500 as a
// server with that limit does, changes them between two ranges, or breaks
// the ranges off.

#include "../ldap/peer/ScriptedPeer.h"
#include "E2eFixture.h"

using namespace e2e;

namespace {

// Gives one organizational unit more than 3,000 link values, puts a relay with a range limit of
// 1,500 between the tool and the server, and checks both the tool's results and the requests the
// relay logged. Values are set on the server before the relay starts, and the tool then gets the
// relay's address from Through(), which needs a running relay for its port. RangeReads() and the
// log checks read m_relay, so they cover just the runs since the last StartRelay().
const std::u16string kLink = u"velmoraTWPolicyLink";

std::vector<std::u16string> Links(const std::string& prefix, int count)
{
    std::vector<std::u16string> out;
    char text[16];
    for (int k = 0; k < count; ++k) {
        // Zero-padding to five digits keeps text order and number order the same: count 3200 with
        // prefix "link " gives "link 00000" to "link 03199", all distinct, so a lost, doubled or
        // moved value shows up in a comparison.
        snprintf(text, sizeof text, "%05d", k);
        out.push_back(Wide(prefix + text));
    }
    return out;
}

} // namespace

class RangeE2e : public ChangingE2eTest {
protected:
    // Gives a seeded organizational unit exactly these values of velmoraTWPolicyLink.
    void SetLinks(const std::vector<std::u16string>& links)
    {
        // One replace swaps the whole value set, so nothing of an earlier SetLinks() stays behind.
        // The empty line added at the end closes the LDIF record.
        std::string ldif = "dn: " + kOu2 + "\nchangetype: modify\nreplace: velmoraTWPolicyLink\n";
        for (const auto& link : links) ldif += "velmoraTWPolicyLink: " + Narrow(link) + "\n";
        Modify(ldif + "\n");
        ASSERT_EQ(Value(kOu2, kLink).blocks(), links.size());
    }

    // The relay on a free port of 127.0.0.1, known to the tool as localhost.
    void StartRelay(const std::vector<std::string>& extra = {})
    {
        // QUILLORY_SAMBA_DIR must be set, since a std::string cannot be built from a null pointer.
        const std::string dir = std::getenv("QUILLORY_SAMBA_DIR");
        std::vector<std::string> args = {"--relay",    "127.0.0.1:636",         "--relay-name", "localhost",
                                         "--tls-cert", dir + "/tls/server.pem", "--tls-key",    dir + "/tls/server.key",
                                         "--tls-ca",   dir + "/ca.pem",         "--range-limit", "1500"};
        args.insert(args.end(), extra.begin(), extra.end());
        // The new relay is built before the assignment destroys the old one, so both exist for a
        // moment; that works because each takes a free port rather than a fixed one. Through()
        // must be called again afterwards, as the port may have changed.
        m_relay = std::make_unique<peer::ScriptedPeer>(args);
    }
    std::vector<std::string> Through() const { return {"-ls", "localhost:" + std::to_string(m_relay->port())}; }

    // The base reads of further ranges the tool sent through the relay.
    std::vector<std::string> RangeReads() const
    {
        // Only follow-up reads carry the ";range=" option in the attribute they ask for. The first
        // search names the plain attribute and is not counted here.
        std::vector<std::string> out;
        for (const auto& line : m_relay->searches())
            if (line.find(";range=") != std::string::npos) out.push_back(line);
        return out;
    }

    std::unique_ptr<peer::ScriptedPeer> m_relay;
};

TEST_F(RangeE2e, ABackupHoldsEveryValueOfARangedAttributeInOrder)
{
    const std::vector<std::u16string> links = Links("link ", 3200);
    SetLinks(links);
    StartRelay();
    const std::string file = Backup("ranged.qbk", Through());

    const TBackup backup = ReadBackup(file);
    const bcp::CUnit& unit = backup.units.at(u"organizationalUnit").at(Wide(kOu2Guid));
    EXPECT_EQ(unit.m_attributes.at(kLink).as_strings(), links);
    // The search asks no uSNChanged: the tool reads from the first value
    // again, then the further ranges, each with the object's uSNChanged.
    const std::vector<std::string> reads = RangeReads();
    ASSERT_EQ(reads.size(), 3u);
    const char* from[] = {"0", "1500", "3000"};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NE(reads[i].find("\"attributes\": [\"velmoraTWPolicyLink;range=" + std::string(from[i]) +
                                "-*\", \"uSNChanged\"], \"base\": \"" + kOu2 + "\""),
                  std::string::npos)
            << reads[i];
    // Everything else is as the server holds it.
    for (const auto& [type, key] : kTypes) ExpectServerHolds(backup, type, Keys(backup, type));
}

TEST_F(RangeE2e, ARangeBrokenOffFailsTheBackupAndLeavesNoFile)
{
    SetLinks(Links("link ", 3200));
    for (const char* fault : {"error:3", "gap:2"}) {
        SCOPED_TRACE(fault);
        StartRelay({"--range-fault", fault});
        const std::string file = Path("broken.qbk");
        const TRun run = Quillory({"-b", "-f", file, "-ls", Through()[1]});
        EXPECT_EQ(run.code, 10) << run.out << run.err;
        EXPECT_NE(run.out.find("\nBackup started\n\n\t\t\t\t\tERROR!\n\t\t\t\t   PROCESS ABORTED!\n\n\nException!\n"
                               "Server: localhost:" + std::to_string(m_relay->port())),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find("Backup completed"), std::string::npos) << run.out;
        const std::string cause = std::string(fault) == "gap:2"
                                      ? "came in ranges that do not continue: 1501-3000 where 1500 was due"
                                      : "from 3000 on failed: Operations error";
        EXPECT_NE(run.err.find("quillory: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("velmoraTWPolicyLink of " + kOu2), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(cause), std::string::npos) << run.err;
        EXPECT_NE(LdapTrace().find(cause), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(file));
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(file).parent_path()))
            if (entry.path().filename().string().find("broken") != std::string::npos)
                left.push_back(entry.path().filename());
        EXPECT_TRUE(left.empty()) << left.front();
    }
}

// Another client deletes or adds a value between two ranges of the backup's
// read: the file holds exactly the values the server holds afterwards. An
// object that changes before every range fails the backup, naming object and
// attribute, and leaves no file.
TEST_F(RangeE2e, ABackupHoldsTheValuesAsTheyAreAfterAChangeBetweenRanges)
{
    const std::vector<std::u16string> links = Links("link ", 3200);
    for (const char* change : {"delete:2", "insert:3"}) {
        SCOPED_TRACE(change);
        SetLinks(links);
        StartRelay({"--range-change", change});
        const std::string file = Backup(std::string("changed-") + change[0] + ".qbk", Through());
        const std::vector<std::u16string> now = Value(kOu2, kLink).as_strings();
        ASSERT_NE(now, links) << "the relay changed nothing";
        const TBackup backup = ReadBackup(file);
        EXPECT_EQ(backup.units.at(u"organizationalUnit").at(Wide(kOu2Guid)).m_attributes.at(kLink).as_strings(), now);
    }

    SetLinks(links);
    StartRelay({"--range-change", "insert:1+"});
    const std::string file = Path("changing.qbk");
    const TRun run = Quillory({"-b", "-f", file, "-ls", Through()[1]});
    EXPECT_EQ(run.code, 10) << run.out << run.err;
    EXPECT_NE(run.out.find("\nException!\nServer: localhost:" + std::to_string(m_relay->port()) +
                           " User: "),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Error: Values read in ranges are incomplete (0x70)."), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("quillory: the values of velmoraTWPolicyLink of " + kOu2 +
                           " kept changing while they were read in ranges"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(RangeE2e, ARestoreReadsRangedValuesWholeAndFailsWhenTheyBreakOff)
{
    const std::vector<std::u16string> links = Links("link ", 3200);
    SetLinks(links);
    const std::string file = Backup("links.qbk");
    // No value is shared with the file, and 3,100 values still need ranges, so the restore has to
    // read on from 1500 to compare them; "error:1" fails just that read.
    const std::vector<std::u16string> changed = Links("changed ", 3100);

    // The server's read breaks off: the restore fails and writes nothing of
    // the organizational units.
    SetLinks(changed);
    StartRelay({"--range-fault", "error:1"});
    TRun run = Quillory({"-r", "-f", file, "-ls", Through()[1]});
    EXPECT_EQ(run.code, 10) << run.out << run.err;
    EXPECT_NE(run.out.find("\nException!\nServer: localhost:"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("quillory: reading the values of velmoraTWPolicyLink of "), std::string::npos) << run.err;
    EXPECT_EQ(Value(kOu2, kLink).as_strings(), changed);
    // Modifies of other objects are allowed in the log; a line fails only if it is a modify and
    // also names this unit.
    for (const auto& line : m_relay->log_lines())
        EXPECT_TRUE(line.find("\"op\": \"modify\"") == std::string::npos || line.find(kOu2) == std::string::npos)
            << line;

    // Whole ranges: the file's 3,200 values replace the server's 3,100.
    StartRelay();
    run = Quillory({"-r", "-f", file, "-ls", Through()[1]});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(Value(kOu2, kLink).as_strings(), links);
    EXPECT_FALSE(RangeReads().empty()) << "the restore read no ranges";
    // The lambda captures this, not the relay, so after the next StartRelay() it counts in the new
    // relay's log, starting from nothing.
    auto modifiesOfTheUnit = [&] {
        size_t count = 0;
        for (const auto& line : m_relay->log_lines())
            if (line.find("\"op\": \"modify\"") != std::string::npos && line.find(kOu2) != std::string::npos) ++count;
        return count;
    };
    // Reading takes several requests, but the write must be a single modify that carries all 3,200
    // values.
    EXPECT_EQ(modifiesOfTheUnit(), 1u);

    // Unchanged, the 3,200 values read in ranges compare equal: nothing is written.
    StartRelay();
    run = Quillory({"-r", "-f", file, "-ls", Through()[1]});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_FALSE(RangeReads().empty()) << "the restore read no ranges";
    EXPECT_EQ(modifiesOfTheUnit(), 0u);
    EXPECT_EQ(Value(kOu2, kLink).as_strings(), links);
}
