// A backup holds exactly what the server holds, or it is not made: objects
// whose values or keys a backup file cannot carry fail it, each named, and
// leave no file; odd objects that it can carry back up to a sound file.

#include <nlohmann/json.hpp>

#include "E2eFixture.h"

using namespace e2e;

namespace {

// Puts odd values into the directory with LDIF records, then runs the tool and checks its exit
// code, its messages and the files it leaves. One test makes several objects fail the backup
// together, one adds values that must come through and be restored without a write, and one spoils
// the security domain itself. The distinguished names below tie changes to results: the same
// constant builds the LDIF record and the message expected for it.
const std::string kOms2 = "CN=" + kSidBase + "1102," + kOmsContainer;
const std::string kPolicy2 = "CN={0A1B2C3D-0002-4E5F-8A9B-0C1D2E3F4A5B}," + kPolicies;
// Sits directly under the security domain and not in kComputers, so a backup that looked in that
// container alone would miss it and its clash of keys.
const std::string kStray = "CN=stray," + kSecDom;
const std::string kShortGuidOu = "OU=shortguid," + kOus;
const std::string kKeylessOu = "OU=nokey," + kOus;
const std::string kBadSidComputer = "CN=badsid," + kComputers;

// Keeps only lines that start with the prefix, since rfind from position 0 can match nowhere else.
// The sort makes the result independent of the order of the messages, while a missing, extra or
// doubled line still shows; the list it is compared with must be sorted too.
std::vector<std::string> Lines(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

class BackupExactE2e : public ChangingE2eTest {
protected:
    // A folder that holds nothing but what the backup leaves there.
    std::string Folder()
    {
        const std::string folder = Path("out");
        std::filesystem::create_directories(folder);
        return folder;
    }
    // The iterator gives entries in no fixed order, so they are sorted. Everything in the folder
    // counts, so a temporary file left beside the backup fails the comparison as well.
    static std::vector<std::string> Entries(const std::string& folder)
    {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(BackupExactE2e, HostileObjectsFailTheBackupEachNamedAndNoFileIsLeft)
{
    // In LDIF a double colon marks a base64 value, a lone dash separates two changes of one
    // object, and an empty line ends a record. Four base64 characters without padding carry 3
    // bytes, and the policy's 24 with one equals sign carry 17, so one GUID is too short and the
    // other one byte too long. The last record gives no GUID at all.
    Modify("dn: " + kShortGuidOu +
           "\nchangetype: add\nobjectClass: organizationalUnit\nvelmoraTWObjectGuid:: AQID\n\n"
           "dn: " + kPolicy2 +
           "\nchangetype: modify\nreplace: velmoraTWObjectGuid\nvelmoraTWObjectGuid:: AQIDBAUGBwgJCgsMDQ4PEBE=\n\n"
           "dn: " + kComputer2 +
           "\nchangetype: modify\nreplace: velmoraTWComputerRegWSLocation\nvelmoraTWComputerRegWSLocation:: YQBi\n\n"
           "dn: " + kOms2 +
           "\nchangetype: modify\nreplace: velmoraTWOMSParentSID\nvelmoraTWOMSParentSID:: AQID\n-\n"
           "replace: velmoraTWProductLicense\nvelmoraTWProductLicense:: eABi\n\n"
           "dn: " + kBadSidComputer +
           "\nchangetype: add\nobjectClass: computer\nvelmoraTWObjectSid:: AQID\n\n"
           "dn: " + kStray +
           "\nchangetype: add\nobjectClass: computer\nvelmoraTWObjectSid:: " + SidB64(kSidBase + "2001") + "\n\n"
           "dn: " + kKeylessOu + "\nchangetype: add\nobjectClass: organizationalUnit\n\n");

    // No record above changes kComputer1, yet it is named too: it already holds this key, and the
    // stray computer takes the same one, so each of the two messages names the other object.
    const std::string key = kSidBase + "2001";
    const std::string shared = ", and a restore tells objects apart by their keys";
    const std::string lead = "quillory: cannot back up exactly: ";
    // Nine lines for eight objects: kOms2 has two bad attributes and gets a line for each, while
    // the summary counts objects. The values of a list are numbered from 1 but bytes from 0, so a
    // zero byte after one character is at byte 1.
    std::vector<std::string> expected = {
        lead + "organizationalUnit " + kShortGuidOu + ": velmoraTWObjectGuid: is 3 bytes long, not the 16 of a GUID",
        lead + "velmoraTWPolicyObject " + kPolicy2 + ": velmoraTWObjectGuid: is 17 bytes long, not the 16 of a GUID",
        lead + "computer " + kComputer2 +
            ": velmoraTWComputerRegWSLocation: holds U+0000 at byte 1, which a backup file cannot hold",
        lead + "velmoraTWOMS " + kOms2 + ": velmoraTWOMSParentSID: is not a SID (3 bytes)",
        lead + "velmoraTWOMS " + kOms2 +
            ": velmoraTWProductLicense: value 1 holds U+0000 at byte 1, which a backup file cannot hold",
        lead + "computer " + kBadSidComputer + ": velmoraTWObjectSid: is not a SID (3 bytes)",
        lead + "computer " + kStray + ": velmoraTWObjectSid: the key " + key + " is also the key of " + kComputer1 +
            shared,
        lead + "computer " + kComputer1 + ": velmoraTWObjectSid: the key " + key + " is also the key of " + kStray +
            shared,
        lead + "organizationalUnit " + kKeylessOu +
            ": velmoraTWObjectGuid: the object has no key, so a restore could not tell where it belongs",
    };
    std::sort(expected.begin(), expected.end());
    const std::string summary = "quillory: 8 objects of the server cannot be backed up exactly (listed above), so no "
                                "backup file was written";

    // A new file, and a file that -rf would replace.
    const std::string folder = Folder();
    const std::string file = folder + "/hostile.qbk";
    // The case without a file has to come first, because the second pass puts one into the same
    // folder.
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "-rf over a file" : "a new file");
        const std::string old = "an older backup, which must stay as it is";
        // The unnamed stream is closed at the end of this statement, so the text is in the file
        // before the tool starts.
        if (replace) std::ofstream(file, std::ios::binary) << old;
        // The run's result for a monitor, outside the folder.
        const std::string result = Path("result.json");
        std::vector<std::string> args = {"-b", "-f", file, "-j", result};
        if (replace) args.push_back("-rf");
        const TRun run = Quillory(args);
        EXPECT_EQ(run.code, 4) << run.out << run.err;
        EXPECT_NE(run.out.find("\nBackup started"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Backup completed"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\nInvalid operation Exception!\nBackup: LDS: 8 objects cannot be backed up exactly ("),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(Lines(run.err, lead), expected) << run.err;
        // The line break is part of the check: with no file to replace, the summary must end there
        // and not mention an old one.
        EXPECT_NE(run.err.find(summary + (replace ? "; the file that was there is left as it was\n" : "\n")),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find("quillory: backed up "), std::string::npos) << run.err;
        const nlohmann::json j = nlohmann::json::parse(ReadAll(result));
        EXPECT_EQ(j["result"], "failed");
        EXPECT_EQ(j["reason"], "server-error");
        EXPECT_EQ(j["exit_code"], 4);
        // Nothing but the old file, as it was.
        EXPECT_EQ(Entries(folder), replace ? std::vector<std::string>{"hostile.qbk"} : std::vector<std::string>{});
        if (replace) {
            EXPECT_EQ(ReadAll(file), old);
        }
        // The explanations are in the trace as well.
        EXPECT_NE(Trace().find("is 3 bytes long, not the 16 of a GUID"), std::string::npos);
    }
}

TEST_F(BackupExactE2e, OddObjectsThatTheFileCanCarryBackUpToASoundFile)
{
    const std::string strayKey = kSidBase + "2999";
    const std::string oddOuGuid = "{7B0D9E2C-1003-4A3B-9C8D-7E6F5A4B3C2D}";
    Modify(
        // A computer and an organizational unit with keys of their own,
        // outside the containers of their types.
        "dn: CN=elsewhere," + kSecDom + "\nchangetype: add\nobjectClass: computer\nvelmoraTWObjectSid:: " +
        SidB64(strayKey) + "\n\n" + "dn: OU=elsewhere," + kSecDom +
        "\nchangetype: add\nobjectClass: organizationalUnit\nvelmoraTWObjectGuid:: " + GuidB64(oddOuGuid) +
        "\n\n"
        // Texts with the terminating zero byte some writers store, the empty
        // text as such a writer stores it, control characters, and listed
        // texts that differ in case only.
        "dn: " + kComputer2 +
        "\nchangetype: modify\nreplace: velmoraTWComputerRegWSNumber\nvelmoraTWComputerRegWSNumber:: YWJjAA==\n-\n"
        "replace: velmoraTWComputerRegWSSystem\nvelmoraTWComputerRegWSSystem:: AA==\n-\n"
        "replace: velmoraTWComputerRegWSDepartement\nvelmoraTWComputerRegWSDepartement:: ARtbMzFtBwg=\n\n"
        "dn: " + kOms2 +
        "\nchangetype: modify\nreplace: velmoraTWProductLicense\nvelmoraTWProductLicense:: TDEA\n"
        "velmoraTWProductLicense: L2\nvelmoraTWProductLicense: l2\n\n");

    // Backup() also asserts that the file test calls the file sound.
    const std::string file = Backup("odd.qbk");
    const TBackup backup = ReadBackup(file);
    // Three seeded computers and the one added make 4; two seeded organizational units and the one
    // added make 3.
    EXPECT_EQ(backup.counts.at(u"computer"), 4u);
    EXPECT_EQ(backup.counts.at(u"organizationalUnit"), 3u);
    EXPECT_TRUE(backup.units.at(u"computer").count(Wide(strayKey)));
    EXPECT_TRUE(backup.units.at(u"organizationalUnit").count(Wide(oddOuGuid)));
    const bcp::CUnit& computer = backup.units.at(u"computer").at(Wide(kSidBase + "2002"));
    // at() throws when the unit lacks the attribute, so the check for an empty text below also
    // proves that the attribute was stored and not dropped.
    const auto text = [&computer](const std::u16string& name) {
        return Narrow(TextOf(bcp::EType::String, computer.m_attributes.at(name)));
    };
    // The terminating zero byte does not reach the backup: four stored bytes come back as the
    // three characters abc, and a value of one zero byte as an empty text.
    EXPECT_EQ(text(u"velmoraTWComputerRegWSNumber"), "abc");
    EXPECT_EQ(text(u"velmoraTWComputerRegWSSystem"), "");
    EXPECT_EQ(text(u"velmoraTWComputerRegWSDepartement"), "\x01\x1b[31m\x07\x08");
    EXPECT_EQ(Narrow(TextOf(bcp::EType::MultiString,
                            backup.units.at(u"velmoraTWOMS").at(Wide(kSidBase + "1102")).m_attributes.at(
                                u"velmoraTWProductLicense"))),
              "L1 | L2 | l2");

    // Restoring the server from its own fresh backup writes nothing, also
    // where the server keeps a terminating zero byte that the file does not.
    const std::string usn = HighestUsn();
    const TRun restore = Quillory({"-r", "-dl", "-f", file});
    ASSERT_EQ(restore.code, 0) << restore.out << restore.err;
    EXPECT_NE(restore.err.find("restored: 0 created, 0 updated, "), std::string::npos) << restore.err;
    EXPECT_NE(restore.err.find(", 0 deleted"), std::string::npos) << restore.err;
    EXPECT_EQ(HighestUsn(), usn);
}

TEST_F(BackupExactE2e, ASecurityDomainWhoseIdentityTheFileCannotHoldFailsTheBackup)
{
    Modify("dn: " + kSecDom + "\nchangetype: modify\nreplace: velmoraTWObjectGuid\nvelmoraTWObjectGuid:: AQID\n\n");
    const std::string folder = Folder();
    const TRun run = Quillory({"-b", "-f", folder + "/domain.qbk"});
    EXPECT_EQ(run.code, 4) << run.out << run.err;
    // The whole of standard error is compared, so a progress line for a type would fail the test:
    // the run must end at the domain.
    EXPECT_EQ(run.err, "quillory: cannot back up exactly: domainDNS " + kSecDom +
                           ": velmoraTWObjectGuid: is 3 bytes long, not the 16 of a GUID\n"
                           "quillory: 1 object of the server cannot be backed up exactly (listed above), so no backup "
                           "file was written\n");
    EXPECT_NE(run.out.find("Backup: LDS: the security domain " + kSecDom + " cannot be backed up exactly ("),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(Entries(folder).empty());
}
