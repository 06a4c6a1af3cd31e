// -lu and -c on backups of the test server, changed in between.

#include "E2eFixture.h"

using namespace e2e;

// Changes the server between two backups and checks what the tool prints against that known
// change: one computer modified, one deleted, one added. The comparison runs from the earlier file
// to the later one, and the listing is then taken from the later file alone. Both expectations use
// the unit count read back from that later file, so no number of seeded objects is fixed here.
class ListCompareE2e : public ChangingE2eTest {};

TEST_F(ListCompareE2e, TwoBackupsWithChangesBetweenListAndCompareAsTheServerChanged)
{
    const std::string before = Backup("before.qbk");
    const std::string added = kSidBase + "2098";
    Modify("dn: " + kComputer1 + "\nchangetype: modify\nreplace: velmoraTWProductBuild\nvelmoraTWProductBuild: 4242\n\n"
           "dn: " + kComputer2 + "\nchangetype: delete\n\n"
           "dn: CN=" + added + "," + kComputers + "\nchangetype: add\nobjectClass: computer\nvelmoraTWObjectSid:: " +
           SidB64(added) + "\n\n");
    const std::string after = Backup("after.qbk");

    const TRun compared = Quillory({"-c", "-f", before, after});
    ASSERT_EQ(compared.code, 0) << compared.out << compared.err;
    EXPECT_NE(compared.out.find("\nchanged computer " + kSidBase + "2001: velmoraTWProductBuild\n"
                                "    velmoraTWProductBuild: 1002 -> 4242\n"
                                "removed computer " + kSidBase + "2002\n"),
              std::string::npos)
        << compared.out;
    EXPECT_NE(compared.out.find("\nadded computer " + added + "\n"), std::string::npos) << compared.out;
    const TBackup backup = ReadBackup(after);
    size_t units = 0;
    for (const auto& [type, count] : backup.counts) units += count;
    // The later file holds the added and the changed unit but not the removed one, so two of its
    // units are not unchanged: of 10 units, 8 are reported.
    EXPECT_NE(compared.out.find("\n1 added, 1 changed, " + std::to_string(units - 2) + " unchanged, 1 removed\n"),
              std::string::npos)
        << compared.out;

    const TRun listed = Quillory({"-lu", "-f", after});
    ASSERT_EQ(listed.code, 0) << listed.out << listed.err;
    // The banner, then one line per unit of the file.
    size_t lines = 0;
    for (const char c : listed.out) lines += c == '\n';
    EXPECT_EQ(lines, units + 1) << listed.out;
    EXPECT_NE(listed.out.find("\ncomputer " + added + " CN=" + added + ",CN=Computers," +
                              torva::to_utf8(backup.domain.dn) + "\n"),
              std::string::npos)
        << listed.out;
    // The deleted computer is not in the later file, so its SID must not be listed.
    EXPECT_EQ(listed.out.find(kSidBase + "2002"), std::string::npos) << listed.out;
}
