// A restore writes only what differs: objects already right are not
// written, a differing object gets the differing attributes only; two units
// with one ID; the preview of a restore (-n) with the values it would
// replace, and the restore's summary.

#include "E2eFixture.h"
#include "storage/ComStorage.h"

using namespace e2e;

namespace {

// The tests back up the seeded server, change the server or the file, run a restore or a preview,
// and check exit code, console output, traces and server state. Order matters: a backup taken
// after the change would hold the changed values, and reference readings taken before it would
// blame the change on the restore. Writes are looked for in two ways, by the change numbers of the
// objects and by the commit requests in the LDAP trace, because equal values alone do not show
// that nothing was written.
const std::string kPolicy1Guid = "{0A1B2C3D-0001-4E5F-8A9B-0C1D2E3F4A5B}";
const std::string kAddedComputerSid = kSidBase + "2099";
const std::string kAddedComputer = "CN=" + kAddedComputerSid + "," + kComputers;
const std::string kAddedOuGuid = "{7B0D9E2C-1099-4A3B-9C8D-7E6F5A4B3C2D}";
const std::string kAddedOu = "OU=" + kAddedOuGuid + "," + kOus;

// Counts occurrences that do not overlap, since the search resumes behind each match: "aa" is
// found once in "aaa". The part must not be empty, or the search would resume at the same place
// forever.
size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

} // namespace

// Adds the restore call and the two ways to see writes: change numbers read from the server
// itself, and commit requests cut out of the tool's own trace.
class RestoreCompareE2e : public ChangingE2eTest {
protected:
    TRun Restore(const std::string& file, std::vector<std::string> flags = {})
    {
        // The flags go behind the file name. The exit code is left to the caller, because some
        // tests expect the restore to fail.
        std::vector<std::string> args = {"-r", "-f", file};
        args.insert(args.end(), flags.begin(), flags.end());
        return Quillory(args);
    }

    // uSNChanged of every product object of the security domain, by DN.
    std::map<std::string, std::string> ChangeNumbers()
    {
        // Runs one subtree search per type and merges the results by DN, so two readings can be
        // compared object by object or as whole maps.
        std::map<std::string, std::string> out;
        for (const auto& [type, key] : kTypes) {
            const auto found =
                Session()->search(LdapHelper::search_request(Wide(kSecDom).c_str(), LdapHelper::SCOPE_SUBTREE,
                                                             u"(objectClass=" + type + u")"),
                                  {u"uSNChanged"});
            for (const auto& object : found)
                out[Narrow(object->get_dn())] = Narrow(object->get_values(u"uSNChanged").as_string());
        }
        return out;
    }

    // The LDAP layer's commit lines: "---> commit(DN): ADD|REPLACE" and what follows up to the next request.
    std::vector<std::string> Commits()
    {
        std::vector<std::string> out;
        const std::string trace = LdapTrace();
        // Searching on from at + 1 steps past the current match, which would otherwise be found
        // again.
        for (size_t at = trace.find("---> commit("); at != std::string::npos; at = trace.find("---> commit(", at + 1)) {
            // A block ends at the next request of whatever kind, not at the next commit, so
            // attribute lines of other requests are not taken for this one's. The last block runs
            // to the end of the trace.
            const size_t end = trace.find("---> ", at + 1);
            out.push_back(trace.substr(at, end == std::string::npos ? std::string::npos : end - at));
        }
        return out;
    }
};

TEST_F(RestoreCompareE2e, OnlyTheObjectThatDiffersIsWrittenWithTheDifferingAttributeOnly)
{
    const std::string file = Backup("before.qbk");
    // Only the server moves to 77; the file, written before, still holds -5, which the restore
    // must bring back.
    Modify("dn: " + kPolicy1 +
           "\nchangetype: modify\nreplace: velmoraTWPolicyRevision\nvelmoraTWPolicyRevision: 77\n\n");
    // Read after the modification, so that a number that differs later can only come from the
    // restore.
    const auto before = ChangeNumbers();
    ASSERT_EQ(before.size(), 10u);

    const TRun run = Restore(file);
    ASSERT_EQ(run.code, 0) << run.out << run.err << Trace();
    EXPECT_EQ(Value(kPolicy1, u"velmoraTWPolicyRevision").as_string(), u"-5");
    const auto after = ChangeNumbers();
    // The loop below looks up only the DNs known before; equal sizes also rule out an object that
    // appeared in addition.
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [dn, usn] : before) {
        if (dn == kPolicy1)
            EXPECT_NE(after.at(dn), usn) << "the changed policy was not written";
        else
            EXPECT_EQ(after.at(dn), usn) << dn << " was written although it was right";
    }
    // This server leaves uSNChanged alone when a replace brings the values
    // an object already holds, so the requests themselves are counted: one
    // modify, of the one attribute that differs.
    const auto commits = Commits();
    // Asserted rather than expected, because the next checks index the first commit.
    ASSERT_EQ(commits.size(), 1u) << LdapTrace();
    EXPECT_NE(commits[0].find("commit(" + kPolicy1 + "): REPLACE"), std::string::npos) << commits[0];
    // The count shows that no other attribute travelled in the request; the next check shows which
    // one it was.
    EXPECT_NE(commits[0].find("Number of attributes: 1"), std::string::npos) << commits[0];
    EXPECT_NE(commits[0].find("Attr[0]: velmoraTWPolicyRevision "), std::string::npos) << commits[0];
    // One trace line for each unit left alone: 10 objects less the policy that is written.
    EXPECT_EQ(Count(Trace(), " unchanged\n"), 9u) << Trace();
    // The computers were compared through the split read, so the counts
    // also show that its parts together held every computer exactly once.
    EXPECT_NE(Trace().find("[bcp::CLdsStorage::GetIdList] 4 concurrent plain searches of 3 objects, split at USN "),
              std::string::npos);
    EXPECT_NE(Trace().find("[bcp::CLdsStorage::Save] Object computer with ID " + kSidBase + "2001 unchanged"),
              std::string::npos);
    // The duration differs from run to run, so it is replaced by a fixed mark before comparing.
    EXPECT_NE(WithoutSeconds(run.err).find("quillory: restored: 0 created, 1 updated, 9 unchanged, 0 deleted in <s> s\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("\nRestore started\nRestore completed"), std::string::npos) << run.out;
}

TEST_F(RestoreCompareE2e, TheSummaryCountsCreatedUpdatedUnchangedAndDeletedObjects)
{
    const std::string file = Backup("before.qbk");
    // One change for each counter: the deleted computer has to be created again, the changed build
    // number updated, and the added computer, which the file does not know, deleted.
    Modify("dn: " + kComputer2 +
           "\nchangetype: delete\n\n"
           "dn: " +
           kOms1 +
           "\nchangetype: modify\nreplace: velmoraTWProductBuild\nvelmoraTWProductBuild: 9999\n\n"
           "dn: " +
           kAddedComputer +
           "\nchangetype: add\nobjectClass: computer\n"
           "velmoraTWObjectSid:: " +
           SidB64(kAddedComputerSid) + "\n\n");
    // With -dl the restore also removes objects that the file does not hold. Created, updated and
    // unchanged add up to the file's 10 units (1 + 1 + 8); the deleted object comes on top, as it
    // is no unit of the file.
    const TRun run = Restore(file, {"-dl"});
    ASSERT_EQ(run.code, 0) << run.out << run.err << Trace();
    EXPECT_NE(WithoutSeconds(run.err).find("quillory: restored: 1 created, 1 updated, 8 unchanged, 1 deleted in <s> s\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(Trace().find("restored: 1 created, 1 updated, 8 unchanged, 1 deleted"), std::string::npos);
    EXPECT_EQ(run.out.find("created"), std::string::npos) << "the summary is not for standard output: " << run.out;
}

TEST_F(RestoreCompareE2e, TwoUnitsWithOneIdMakeTheFileDamagedAndNeitherPreviewNorRestoreWrites)
{
    const std::string source = Backup("before.qbk");
    // A copy of the file whose policies hold policy 1 twice: first with
    // another revision, then as it was. Streams are read in name order.
    const std::string file = Path("twice.qbk");
    {
        // The inner block lets both storage pointers go before the copy is opened again for
        // reading.
        SmartPtr<bcp::IBackupStorage> from(new bcp::CComStorage(Wide(source), false));
        SmartPtr<bcp::IBackupStorage> to(new bcp::CComStorage(Wide(file), false));
        for (const char16_t* name : {u"Date", u"DomainInfo", u"SchemeVersion"})
            to->WriteBackupInfo(name, from->ReadBackupInfo(name));
        for (const auto& [type, key] : kTypes) {
            const std::vector<std::u16string> texts = from->RestoreUnits(type);
            for (size_t i = 0; i < texts.size(); ++i) {
                // Starting at 10 keeps the names at two digits, so name order equals index order
                // for up to 90 units; "u9" would sort behind "u10".
                const std::u16string name = u"u" + Wide(std::to_string(i + 10));
                const std::u16string original = u"<velmoraTWPolicyRevision>-5</velmoraTWPolicyRevision>";
                // The unit to double is found by its serialized revision, -5, not by its key.
                // Units without this text are copied as they are.
                const size_t at = texts[i].find(original);
                if (type == u"velmoraTWPolicyObject" && at != std::u16string::npos) {
                    std::u16string changed = texts[i];
                    changed.replace(at, original.size(), u"<velmoraTWPolicyRevision>1234</velmoraTWPolicyRevision>");
                    // "a1" sorts before "a2", so the altered unit is read first and the original
                    // last.
                    to->BackupUnit(changed, type, u"a1");
                    to->BackupUnit(texts[i], type, u"a2");
                } else {
                    to->BackupUnit(texts[i], type, name);
                }
            }
        }
        to->Complete();
    }
    const TBackup twice = ReadBackup(file);
    // Three seeded policies and one duplicate. The count also proves that the revision text
    // matched in exactly one policy; with no match there would be three.
    ASSERT_EQ(twice.counts.at(u"velmoraTWPolicyObject"), 4u);
    // The map keeps one unit per key, the one read last. Finding -5 here instead of 1234 confirms
    // the reading order that the expected message relies on.
    ASSERT_EQ(
        twice.units.at(u"velmoraTWPolicyObject").at(Wide(kPolicy1Guid)).m_attributes.at(u"velmoraTWPolicyRevision"),
        LdapHelper::attr_value(int32_t{-5}))
        << "the original is not the one read last";

    // One ID twice makes the file damaged: a restore tests the whole file
    // first, so neither the preview nor the restore reaches the server. The
    // server differs from both units, so any write would show.
    Modify("dn: " + kPolicy1 + "\nchangetype: modify\nreplace: velmoraTWPolicyRevision\nvelmoraTWPolicyRevision: 77\n\n");
    // The stream read second is reported and the first one named as the holder of the key, so one
    // pair makes one problem.
    const std::string problem = "quillory: velmoraTWPolicyObject/a2: key " + kPolicy1Guid +
                                " is also the key of velmoraTWPolicyObject/a1\nquillory: Backup file is damaged: 1 "
                                "problem\n";
    // The preview runs first, then the real restore; both must stop at the same check with the
    // same exit code.
    for (const std::vector<std::string>& flags : {std::vector<std::string>{"-n"}, std::vector<std::string>{}}) {
        const TRun run = Restore(file, flags);
        EXPECT_EQ(run.code, 6) << run.out << run.err;
        // A match at position 0 means that the error output begins with the problem, with nothing
        // reported before it.
        EXPECT_EQ(run.err.rfind(problem, 0), 0u) << run.err;
        EXPECT_EQ(run.out.find("update "), std::string::npos) << run.out;
        // Neither unit reached the server: a write would have left 1234 or -5.
        EXPECT_EQ(Value(kPolicy1, u"velmoraTWPolicyRevision").as_string(), u"77");
    }
    EXPECT_TRUE(Commits().empty()) << LdapTrace();
}

TEST_F(RestoreCompareE2e, APreviewPrintsThePlanInOrderAndWritesNothing)
{
    const std::string file = Backup("before.qbk");
    // Changed, deleted and added objects; an added OU holding a container.
    Modify("dn: " + kOms1 +
           "\nchangetype: modify\nreplace: velmoraTWProductBuild\nvelmoraTWProductBuild: 9999\n-\n"
           "delete: velmoraTWOMSUAFilter\n\n"
           "dn: " +
           kPolicy1 +
           "\nchangetype: modify\nreplace: velmoraTWPolicyRevision\nvelmoraTWPolicyRevision: 77\n\n"
           "dn: " +
           kComputer2 +
           "\nchangetype: delete\n\n"
           "dn: " +
           kOu2 +
           "\nchangetype: delete\n\n"
           "dn: " +
           kAddedComputer +
           "\nchangetype: add\nobjectClass: computer\n"
           "velmoraTWObjectSid:: " +
           SidB64(kAddedComputerSid) +
           "\n\n"
           "dn: " +
           kAddedOu +
           "\nchangetype: add\nobjectClass: organizationalUnit\n"
           "velmoraTWObjectGuid:: " +
           GuidB64(kAddedOuGuid) +
           "\n\n"
           "dn: CN=Inside," +
           kAddedOu + "\nchangetype: add\nobjectClass: container\n\n");
    // Both readings follow the changes above, so they describe the server exactly as the preview
    // finds it.
    const auto before = Snapshot();
    const auto usnBefore = ChangeNumbers();

    const TRun run = Restore(file, {"-n", "-dl"});
    ASSERT_EQ(run.code, 0) << run.out << run.err << Trace();
    // The plan runs creations, updates, deletions. Arrows lead from the server's value to the
    // file's, and an attribute missing on the server shows as (none). The 10 units of the file
    // split into 2 + 2 + 6; the 2 deletions are counted apart. The container inside the added OU
    // gets no line of its own and is not counted as a deletion, only mentioned with its parent.
    const std::string plan =
        "\nIgnore the difference in numbers of schemes: false\nPreview only: true\n"
        "\ncreate computer " +
        kSidBase +
        "2002"
        "\ncreate organizationalUnit " +
        kOu2Guid + "\nupdate velmoraTWOMS " + kSidBase +
        "1101: velmoraTWOMSUAFilter, velmoraTWProductBuild"
        "\n    velmoraTWOMSUAFilter: (none) -> <filter a=\"1\" & b='2'/>"
        "\n    velmoraTWProductBuild: 9999 -> 4321"
        "\nupdate velmoraTWPolicyObject " +
        kPolicy1Guid +
        ": velmoraTWPolicyRevision"
        "\n    velmoraTWPolicyRevision: 77 -> -5"
        "\ndelete computer " +
        kAddedComputerSid + " " + kAddedComputer + "\ndelete organizationalUnit " + kAddedOuGuid + " " + kAddedOu +
        " (and 1 objects below it)"
        "\n2 to create, 2 to update, 6 unchanged, 2 to delete\n";
    EXPECT_NE(run.out.find(plan), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Restore started"), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("restored:"), std::string::npos) << run.err;

    // The trace is checked besides the change numbers, because a replace with equal values would
    // leave those numbers as they were.
    EXPECT_TRUE(Commits().empty()) << LdapTrace();
    // Deletions are traced under a text of their own, so the empty commit list does not cover
    // them.
    EXPECT_EQ(LdapTrace().find("Remove object:"), std::string::npos) << LdapTrace();
    EXPECT_TRUE(Same(Snapshot(), before)) << "the preview changed the server";
    EXPECT_EQ(ChangeNumbers(), usnBefore);
    EXPECT_TRUE(Exists("CN=Inside," + kAddedOu));
}

TEST_F(RestoreCompareE2e, APreviewWithoutCreationSkipsTheMissingAndAPlainRestoreEchoesNoPreviewLine)
{
    const std::string file = Backup("before.qbk");
    Modify("dn: " + kComputer2 + "\nchangetype: delete\n\n");
    const TRun preview = Restore(file, {"-n", "-cb"});
    ASSERT_EQ(preview.code, 0) << preview.out << preview.err;
    // The skipped computer enters none of the four counts, so only 9 of the file's 10 units appear
    // in the summary.
    EXPECT_NE(preview.out.find("\nskip computer " + kSidBase +
                               "2002 (not created: -cb)\n0 to create, 0 to update, "
                               "9 unchanged, 0 to delete\n"),
              std::string::npos)
        << preview.out;
    EXPECT_FALSE(Exists(kComputer2));

    // The computer is still missing after the preview, so this restore without flags has to create
    // it.
    const TRun run = Restore(file);
    ASSERT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(run.out.find("Preview only"), std::string::npos) << run.out;
    EXPECT_TRUE(Exists(kComputer2));
}

TEST_F(RestoreCompareE2e, APreviewAndAComparisonShowTheValuesOfTextBinaryMultiValuedAndSecretAttributes)
{
    const std::string file = Backup("before.qbk");
    // The letter d is written as \x64 because a plain d behind \xB3 would be read as a further hex
    // digit of that escape.
    const std::string text = "\xC5\x81\xC3\xB3\x64\xC5\xBA filter"; // printable beyond ASCII
    const std::string link2 = "{0A1B2C3D-0002-4E5F-8A9B-0C1D2E3F4A5B}", link9 = "{0A1B2C3D-0009-4E5F-8A9B-0C1D2E3F4A5B}";
    const std::string key = Base64(std::vector<uint8_t>(32, 7));
    // Values behind a double colon are base64, which LDIF needs for text beyond ASCII and for
    // binary; AQID stands for the bytes 1, 2, 3. Of the links only one value is exchanged, so the
    // others must not show up as differences.
    Modify("dn: " + kOms1 + "\nchangetype: modify\nreplace: velmoraTWOMSUAFilter\nvelmoraTWOMSUAFilter:: " +
           Base64(std::vector<uint8_t>(text.begin(), text.end())) +
           "\n-\nreplace: velmoraTWOMSCertificate\nvelmoraTWOMSCertificate:: AQID\n-\n"
           "delete: velmoraTWPolicyLink\nvelmoraTWPolicyLink: " + link2 +
           "\n-\nadd: velmoraTWPolicyLink\nvelmoraTWPolicyLink: " + link9 + "\n\n"
           "dn: " + kComputer1 + "\nchangetype: modify\nreplace: velmoraTWComputerMosswynVK\n"
           "velmoraTWComputerMosswynVK:: " + key + "\n\n");
    // The seeded certificate: 4,096 bytes counting up from 0, cut after 80 characters of its base64.
    const std::string certificate = "::AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OT"
                                    "... (4,096 bytes)";
    const std::string filter = "<filter a=\"1\" & b='2'/>";
    // The attribute is still named as different, but both of its values are masked.
    const std::string computer = "computer " + kSidBase + "2001: velmoraTWComputerMosswynVK\n"
                                 "    velmoraTWComputerMosswynVK: ******** -> ********\n";
    // Kept without the leading verb, because the preview says "update" and the comparison
    // "changed" for the same objects and attributes.
    const std::string oms = "velmoraTWOMS " + kSidBase +
                            "1101: velmoraTWOMSCertificate, velmoraTWOMSUAFilter, velmoraTWPolicyLink\n";

    const TRun preview = Restore(file, {"-n"});
    ASSERT_EQ(preview.code, 0) << preview.out << preview.err;
    // For the attribute with several values only the difference is printed: plus for what the
    // restore would add, minus for what it would take away.
    EXPECT_NE(preview.out.find("\nupdate " + computer + "update " + oms +
                               "    velmoraTWOMSCertificate: ::AQID -> " + certificate + "\n"
                               "    velmoraTWOMSUAFilter: " + text + " -> " + filter + "\n"
                               "    velmoraTWPolicyLink: + " + link2 + ", - " + link9 + "\n"
                               "0 to create, 2 to update, 8 unchanged, 0 to delete\n"),
              std::string::npos)
        << preview.out;

    // The preview wrote nothing, so the second backup holds the changed server. The comparison
    // goes from the old file to the new one, the opposite direction to the preview: the sides of
    // each arrow and the plus and minus links are swapped.
    const TRun compared = Quillory({"-c", "-f", file, Backup("after.qbk")});
    ASSERT_EQ(compared.code, 0) << compared.out << compared.err;
    EXPECT_NE(compared.out.find("\nchanged " + computer + "changed " + oms +
                                "    velmoraTWOMSCertificate: " + certificate + " -> ::AQID\n"
                                "    velmoraTWOMSUAFilter: " + filter + " -> " + text + "\n"
                                "    velmoraTWPolicyLink: + " + link9 + ", - " + link2 + "\n"
                                "0 added, 2 changed, 8 unchanged, 0 removed\n"),
              std::string::npos)
        << compared.out;
    // The key of the hardware module shows on neither console stream, before or after.
    for (const std::string& secret : {key, std::string("X1NrWBpUE3Ao3C1JoZKoEeNq7t7l7x2rogh")})
        for (const std::string* stream : {&preview.out, &preview.err, &compared.out, &compared.err})
            EXPECT_EQ(stream->find(secret.substr(0, 20)), std::string::npos) << *stream;
}
