// Trust in a backup against the directory server: -t on a good and on
// damaged files, restores of damaged files that must write nothing, -x
// loaded back with ldapadd, and a backup by an account that cannot read the
// schema version.

#include "E2eFixture.h"

#include "cfb/CompoundFile.h"
#include "common/Utf16Stream.h"
#include "support/Base64.h"

using namespace e2e;
using testcommon::ReadUtf16Stream;
using testcommon::WriteUtf16Stream;

namespace {

// The first line of standard output. An export has it too, as an LDIF comment after a number sign.
const std::string kBanner = "Tarnwick LDS backup and restore\n";
const std::string kAbortBanner = "\n\n\t\t\t\t\tERROR!\n\t\t\t\t   PROCESS ABORTED!\n\n";
const std::string kComputer3Sid = kSidBase + "2003";
const std::string kComputer3 = "CN=" + kComputer3Sid + "," + kComputers;

// A backup file opened for changing; committed when it goes.
class CFileEditor {
public:
    // Uses EXPECT because the fatal ASSERT macros return from the function, which a constructor
    // does not allow.
    explicit CFileEditor(const std::string& path) { EXPECT_EQ(cfb::OpenCompoundFile(path, m_root), cfb::S_OK); }
    // The changes are committed only here, so an editor has to go out of scope before quillory
    // opens the file. That is why the tests keep it in a block of its own.
    ~CFileEditor() { m_root.Commit(); }

    // A storage that cannot be opened fails the test but is still returned, so callers run on with
    // an unopened one.
    cfb::Storage Open(const std::u16string& name)
    {
        cfb::Storage s;
        EXPECT_EQ(m_root.OpenStorage(name, s), cfb::S_OK) << Narrow(name);
        return s;
    }
    // The name of the unit stream of type whose text holds needle.
    std::u16string StreamHolding(const std::u16string& type, const std::u16string& needle)
    {
        // Looks through the streams in the storage's own order and returns the first that matches.
        // With no match it fails the test and returns an empty name.
        cfb::Storage s = Open(type);
        std::vector<cfb::ElementInfo> elements;
        s.EnumElements(elements);
        for (const auto& e : elements)
            if (ReadUtf16Stream(s, e.name).find(needle) != std::u16string::npos) return e.name;
        ADD_FAILURE() << "no stream holds " << Narrow(needle);
        return {};
    }
    cfb::Storage& Root() { return m_root; }

private:
    cfb::Storage m_root;
};

// The number is 2 to the power of 32, too large for a 32-bit integer. The SID ends in 2050, which
// no seeded computer uses, so the number is the only problem with this unit.
const std::u16string kBadComputer =
    u"<Unit type=\"computer\"><velmoraTWObjectSid>S-1-5-21-1111111111-2222222222-3333333333-2050</velmoraTWObjectSid>"
    u"<velmoraTWProductBuild>4294967296</velmoraTWProductBuild></Unit>";

// Puts inserted right after the start tag of the first policy-link list
// that holds a link; returns the stream's name.
std::u16string InsertIntoPolicyLinks(CFileEditor& f, const std::u16string& inserted)
{
    const std::u16string start = u"<velmoraTWPolicyLink><string>";
    const std::u16string name = f.StreamHolding(u"velmoraTWOMS", start);
    cfb::Storage s = f.Open(u"velmoraTWOMS");
    std::u16string text = ReadUtf16Stream(s, name);
    // The search text ends in <string>, which is 8 characters long. Going back by 8 puts the
    // insertion between the list's start tag and its first string element.
    text.insert(text.find(start) + start.size() - 8, inserted);
    WriteUtf16Stream(s, name, text);
    return name;
}

// Gives computer 3 a workstation number of the given size; returns the
// stream's name.
std::u16string GiveComputer3ANumber(CFileEditor& f, size_t size)
{
    const std::u16string name = f.StreamHolding(u"computer", Wide(kComputer3Sid));
    cfb::Storage s = f.Open(u"computer");
    std::u16string text = ReadUtf16Stream(s, name);
    const std::u16string tag = u"velmoraTWComputerRegWSNumber";
    size_t from = text.find(u"<" + tag), to = std::u16string::npos;
    // The element may have a value, may be written as an empty tag, or may be missing. An existing
    // one is cut out first, so the unit never holds the element twice.
    if (from != std::u16string::npos) {
        const size_t empty = text.find(u"/>", from), close = text.find(u"</" + tag + u">", from);
        // A closing tag is the tag name plus 3 characters for the brackets and the slash. It is
        // preferred over "/>", which may belong to a later element; only an element without a
        // closing tag ends at "/>".
        to = close != std::u16string::npos ? close + tag.size() + 3 : empty + 2;
        text.erase(from, to - from);
    } else {
        // With no such element in the unit, the new one goes in just before the end of the unit.
        from = text.rfind(u"</Unit>");
    }
    // The value is all sevens, one byte each in UTF-8, so size is also its length in bytes.
    text.insert(from, u"<" + tag + u">" + std::u16string(size, u'7') + u"</" + tag + u">");
    WriteUtf16Stream(s, name, text);
    return name;
}

// One way to damage a good backup, with what the file test has to print for it.
struct TDamage {
    const char* name;
    // Damages the file; returns the one problem line a test of it prints.
    std::function<std::string(CFileEditor&)> damage;
    size_t computers;  // the computer storage's unit streams afterwards
};

// Each entry works on its own fresh copy of a good backup and has to cause exactly one problem,
// since the tests expect the verdict "1 problem". An entry that adds a stream to the computer
// storage raises the count from 3 to 4, even though the unit is bad.
const std::vector<TDamage> kDamages = {
    {"a truncated unit",
     [](CFileEditor& f) {
         const std::u16string name = f.StreamHolding(u"computer", Wide(kComputer3Sid));
         cfb::Storage s = f.Open(u"computer");
         // Forty characters end inside a start tag, as the parser's message shows. The stream
         // itself stays, so it still counts as a computer.
         WriteUtf16Stream(s, name, ReadUtf16Stream(s, name).substr(0, 40));
         return "computer/" + Narrow(name) + ": Not well-formed XML: Error parsing start element tag at offset 39";
     },
     3},
    {"a value that does not convert",
     [](CFileEditor& f) {
         cfb::Storage s = f.Open(u"computer");
         WriteUtf16Stream(s, u"bad", kBadComputer);
         // 2147483647 is the largest signed 32-bit integer. The message tells that a restore would
         // have stored this other value without a word.
         return std::string("computer/bad: velmoraTWProductBuild: \"4294967296\" is not a 32-bit integer (a restore "
                            "would write \"2147483647\")");
     },
     4},
    {"a duplicate key",
     [](CFileEditor& f) {
         const std::u16string name = f.StreamHolding(u"computer", Wide(kComputer3Sid));
         cfb::Storage s = f.Open(u"computer");
         // An exact copy of a valid unit, so the repeated key is all that is wrong with it.
         WriteUtf16Stream(s, u"copy", ReadUtf16Stream(s, name));
         // Shorter names come first in a storage: the copy is read first.
         return "computer/" + Narrow(name) + ": key " + kComputer3Sid + " is also the key of computer/copy";
     },
     4},
    {"a missing key",
     [](CFileEditor& f) {
         cfb::Storage s = f.Open(u"computer");
         // The unit is well-formed and its number is valid; only the element that holds the key is
         // left out.
         WriteUtf16Stream(s, u"nokey", u"<Unit type=\"computer\"><velmoraTWProductBuild>1</velmoraTWProductBuild></Unit>");
         return std::string("computer/nokey: velmoraTWObjectSid: the key is missing");
     },
     4},
    {"an unknown storage at the root",
     [](CFileEditor& f) {
         cfb::Storage s;
         EXPECT_EQ(f.Root().CreateStorage(u"Computers", s), cfb::S_OK);
         // The unit inside has a bad number of its own, yet only the storage is reported: what an
         // unknown storage holds is not tested. Nor does it count as a computer, so the number
         // stays 3.
         WriteUtf16Stream(s, u"unit", kBadComputer);
         return std::string("Computers: unknown storage at the root");
     },
     3},
    // Values a server refuses: each would stop a restore half way.
    {"one value twice in a multi-valued attribute",
     [](CFileEditor& f) {
         // The list already begins with this GUID, so the insertion makes two equal values next to
         // each other.
         const std::u16string name = InsertIntoPolicyLinks(f, u"<string>{0A1B2C3D-0001-4E5F-8A9B-0C1D2E3F4A5B}</string>");
         return "velmoraTWOMS/" + Narrow(name) +
                ": velmoraTWPolicyLink: \"{0A1B2C3D-0001-4E5F-8A9B-0C1D2E3F4A5B}\" is given twice (the server takes "
                "each value once)";
     },
     3},
    {"an empty string value",
     [](CFileEditor& f) {
         const std::u16string name = InsertIntoPolicyLinks(f, u"<string></string>");
         return "velmoraTWOMS/" + Narrow(name) + ": velmoraTWPolicyLink: an empty string (the server takes no empty value)";
     },
     3},
    {"loose text in a multi-string element",
     [](CFileEditor& f) {
         // Lands inside the list but outside its string elements, so the XML stays well-formed and
         // only the content is wrong.
         const std::u16string name = InsertIntoPolicyLinks(f, u"lost");
         return "velmoraTWOMS/" + Narrow(name) +
                ": velmoraTWPolicyLink: text \"lost\" outside its string elements (a restore would drop it)";
     },
     3},
    {"a value larger than a request carries",
     [](CFileEditor& f) {
         // One byte more than the limit of 10485760, which is 10 times 1024 times 1024.
         const std::u16string name = GiveComputer3ANumber(f, 10485761);
         return "computer/" + Narrow(name) +
                ": values of more than the 10485760 bytes one request to the server may carry "
                "(velmoraTWComputerRegWSNumber alone 10485761)";
     },
     3},
};

} // namespace

// Runs the file test, restores and exports on files made from a real backup, and measures the
// server before and after to show whether it was written.
class TrustE2e : public ChangingE2eTest {
protected:
    // The server's count of committed changes: any write moves it.
    std::string HighestCommittedUsn()
    {
        // An empty base with scope base reads the root DSE, where the server keeps this number.
        const std::string out = Sh("ldapsearch -N -Q -Y GSSAPI -H ldap://localhost -o nettimeout=10 -LLL -s base -b '' "
                                   "highestCommittedUSN");
        const size_t at = out.find("highestCommittedUSN: ");
        EXPECT_NE(at, std::string::npos) << out;
        // Returns the whole line with its label, which is enough because the values are only
        // compared for equality. A missing line fails the test and gives an empty string.
        return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
    }

    std::string TypeLines(size_t computers)
    {
        // Only the number of computers varies, as no damage changes the unit counts of the other
        // types. With 3 computers the seeded directory comes to 10 units.
        return "computer: " + std::to_string(computers) +
               " units\norganizationalUnit: 2 units\nvelmoraTWOMS: 2 units\nvelmoraTWPolicyObject: 3 units\n";
    }
};

TEST_F(TrustE2e, TestOfAGoodBackupListsItsTypesAndSaysItIsSound)
{
    const std::string file = Backup("good.qbk");
    const TRun run = Quillory({"-t", "-f", file});
    EXPECT_EQ(run.code, 0) << run.out;
    // Compares the whole output, so an extra line, such as a warning on a good file, would fail
    // the test.
    EXPECT_EQ(run.out, kBanner + TypeLines(3) + "Backup file is sound\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(TrustE2e, DamagedFilesAreNamedByTheTestAndNoRestoreOfThemWritesAnything)
{
    const std::string good = Backup("good.qbk");
    // The server differs from the file, so that a restore would write.
    Modify("dn: " + kOms1 + "\nchangetype: modify\nreplace: velmoraTWProductBuild\nvelmoraTWProductBuild: 9999\n\n"
           "dn: " + kComputer2 + "\nchangetype: delete\n\n");
    // Both measures are needed. The snapshot shows whether the contents differ, and the USN also
    // moves when a write leaves the contents as they were.
    const TSnapshot before = Snapshot();
    const std::string usn = HighestCommittedUsn();

    for (size_t i = 0; i < kDamages.size(); ++i) {
        const TDamage& d = kDamages[i];
        SCOPED_TRACE(d.name);
        // The index gives each damage a file of its own: copy_file fails if its target exists, and
        // no damage may build on an earlier one.
        const std::string file = Path("damaged" + std::to_string(i) + ".qbk");
        std::filesystem::copy_file(good, file);
        std::string problem;
        {
            // The block ends before quillory runs, which commits the damage to the file.
            CFileEditor editor(file);
            problem = d.damage(editor);
        }
        const std::string verdict = problem + "\nBackup file is damaged: 1 problem\n";

        const TRun test = Quillory({"-t", "-f", file});
        EXPECT_EQ(test.code, 6);
        EXPECT_EQ(test.out, kBanner + TypeLines(d.computers) + verdict);

        // The restore is tried with -dl as well, since that flag would remove objects the file
        // does not list, and a damaged file must not lead to that either.
        for (const std::vector<std::string>& flags : {std::vector<std::string>{}, std::vector<std::string>{"-dl"}}) {
            std::vector<std::string> args = {"-r", "-f", file};
            args.insert(args.end(), flags.begin(), flags.end());
            const TRun restore = Quillory(args);
            EXPECT_EQ(restore.code, 6) << restore.out;
            // stdout ends as a failed run's does; the problems and the
            // verdict are the explanation on stderr.
            const std::string end = "Ignore the difference in numbers of schemes: false\n" + kAbortBanner;
            // Keeps the subtraction below from wrapping around when the output is shorter than the
            // expected end.
            ASSERT_GE(restore.out.size(), end.size());
            EXPECT_EQ(restore.out.substr(restore.out.size() - end.size()), end) << restore.out;
            // The problem line is the one the file test printed, so both commands have to judge a
            // file alike.
            EXPECT_EQ(restore.err, "quillory: " + problem + "\nquillory: Backup file is damaged: 1 problem\n"
                                   "quillory: nothing was written to the server: the backup file did not pass its test "
                                   "(see quillory -t)\n");
            EXPECT_TRUE(Same(before, Snapshot())) << "the server changed";
            EXPECT_EQ(HighestCommittedUsn(), usn) << "the server was written";
        }
    }
}

TEST_F(TrustE2e, AnExportLoadedWithLdapaddRecreatesTheObjects)
{
    const std::string first = Backup("first.qbk");
    const TRun exported = Quillory({"-x", "-f", first});
    ASSERT_EQ(exported.code, 0) << exported.err;
    // Computers come first, the lowest key first; the DN line is folded at 76 columns.
    EXPECT_EQ(exported.out.substr(0, 159), "# " + kBanner + "version: 1\n\ndn: CN=" + kSidBase +
                                               "2001,CN=Computers,DC=SecDom\n ,DC=Tarnwick\nobjectClass: computer\n");
    // The 3 computers, 2 organizational units, 2 velmoraTWOMS objects and 3 policies of the
    // seeding.
    EXPECT_EQ(exported.err, "quillory: exported 10 objects as LDIF\n");
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before ldapadd reads it.
    std::ofstream(Path("export.ldif"), std::ios::binary) << exported.out;

    for (const auto& [type, key] : kTypes)
        for (const auto& [id, object] : ServerObjects(type)) TreeDelete(Narrow(object.dn));
    // An object that was left would make ldapadd fail on an existing entry, or could pass for one
    // the export had created.
    for (const auto& [type, key] : kTypes) ASSERT_TRUE(ServerObjects(type).empty()) << Narrow(type);
    Sh("ldapadd -N -Q -Y GSSAPI -H ldap://localhost -o nettimeout=10 -f '" + Path("export.ldif") + "'");

    const std::string second = Backup("second.qbk");
    const TBackup a = ReadBackup(first), b = ReadBackup(second);
    for (const auto& [type, key] : kTypes) {
        // The keys have to agree before the values are compared, because the at calls below throw
        // on a key the second backup lacks.
        ASSERT_EQ(Keys(a, type), Keys(b, type)) << Narrow(type);
        for (const auto& [id, unit] : a.units.at(type))
            for (const auto& [name, info] : Schema717().at(type).attributes)
                EXPECT_EQ(Narrow(TextOf(info.type, unit.m_attributes.at(name))),
                          Narrow(TextOf(info.type, b.units.at(type).at(id).m_attributes.at(name))))
                    << Narrow(type) << " " << Narrow(id) << " " << Narrow(name);
    }
}

TEST_F(TrustE2e, AnExportOfAFileWithoutADomainDNEndsEachDNAtItsContainer)
{
    const std::string file = Backup("nodomain.qbk");
    // An empty DN and a single dash both have to count as no domain DN. The second round edits the
    // same file again, which works because the first leaves the dn element in place.
    for (const std::u16string dn : {u"", u"-"}) {
        SCOPED_TRACE(Narrow(dn));
        {
            CFileEditor f(file);
            std::u16string info = ReadUtf16Stream(f.Root(), u"DomainInfo");
            const size_t from = info.find(u"<dn>"), to = info.find(u"</dn>");
            ASSERT_TRUE(from != std::u16string::npos && to != std::u16string::npos) << Narrow(info);
            // The range runs from the start tag to the end of the closing tag, which is 5
            // characters long.
            info.replace(from, to + 5 - from, u"<dn>" + dn + u"</dn>");
            WriteUtf16Stream(f.Root(), u"DomainInfo", info);
        }
        const TRun exported = Quillory({"-x", "-f", file});
        ASSERT_EQ(exported.code, 0) << exported.err;
        EXPECT_EQ(exported.err, "quillory: the file records no domain DN: each DN ends at its type's container; a "
                                "restore writes the objects below the server's security domain\n"
                                "quillory: exported 10 objects as LDIF\n");
        // Unfolded, every DN ends at its container, with no comma after it.
        std::string out = exported.out;
        // LDIF continues a long line with a line break and one space. Removing both joins the
        // pieces, so a DN can be checked whole.
        for (size_t at; (at = out.find("\n ")) != std::string::npos;) out.erase(at, 2);
        std::vector<std::string> dns;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("dn: ", 0) == 0) dns.push_back(line.substr(4));
        // Must hold before front is called, which needs at least one element.
        ASSERT_EQ(dns.size(), 10u);
        EXPECT_EQ(dns.front(), "CN=" + kSidBase + "2001,CN=Computers");
        for (const std::string& d : dns) {
            EXPECT_NE(d.back(), ',') << d;
            EXPECT_EQ(d.find("DC="), std::string::npos) << d;
        }
    }
}

TEST_F(TrustE2e, AnAccountThatCannotReadTheSchemaVersionGetsNoBackupAndNoRestore)
{
    // These are added to the command lines below to make quillory log on as the restricted account
    // from the environment.
    const std::vector<std::string> user = {"-un", E("QUILLORY_TEST_USER"), "-up", E("QUILLORY_TEST_PASSWORD")};
    const std::string file = Path("unreadable.qbk");
    std::vector<std::string> args = {"-b", "-f", file};
    args.insert(args.end(), user.begin(), user.end());
    const std::filesystem::path dir = std::filesystem::path(file).parent_path();
    // Lists the file names in the backup's directory without the logs and captured output of the
    // run. Comparing the list before and after also finds a partial or temporary file under
    // another name.
    auto entries = [&dir] {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
        // What the run itself writes besides a backup file.
        for (const char* own : {"trace.log", "ldap-trace.log", "out.txt", "err.txt"}) names.erase(own);
        return names;
    };
    const std::set<std::string> before = entries();
    const TRun backup = Quillory(args);
    EXPECT_EQ(entries(), before) << "a file was left";
    EXPECT_EQ(backup.code, 4) << backup.out;
    // The version comes out as 0.0 when its attributes cannot be read, and no unit types belong to
    // that version.
    EXPECT_NE(backup.out.find("\nInvalid operation Exception!\nSchema version: LDS: schema version 0.0 of " +
                              E("QUILLORY_SCHEMA_VERSION_DN") + " has no unit types"),
              std::string::npos)
        << backup.out;
    EXPECT_EQ(backup.out.find("Backup started"), std::string::npos);
    const std::string cause = "quillory: the server's schema version reads 0.0 from " + E("QUILLORY_SCHEMA_VERSION_DN") +
                              ", a version with no unit types; most likely the account may not read the attributes "
                              "velmoraTWADSchemaVersion and velmoraTWADSchemaVersionExtended of that object (read "
                              "access)\n";
    EXPECT_EQ(backup.err, cause);

    // A restore by the same account says the same beside its own refusal.
    const std::string good = Backup("good.qbk");
    // The good file was made without the restricted account's options, so this run fails at the
    // server's version and not at the file.
    args = {"-r", "-f", good};
    args.insert(args.end(), user.begin(), user.end());
    const TRun restore = Quillory(args);
    EXPECT_EQ(restore.code, 4) << restore.out;
    EXPECT_NE(restore.out.find("\nRestore started\n\n\t\t\t\t\tERROR!"), std::string::npos) << restore.out;
    EXPECT_NE(restore.out.find("SetSchemaVersion: LDS: Different scheme version"), std::string::npos) << restore.out;
    EXPECT_EQ(restore.err, cause);

    // With -is the versions are not compared, but no unit of the file has a
    // type there: a restore that would do nothing fails instead of passing.
    args.push_back("-is");
    const TRun ignored = Quillory(args);
    EXPECT_EQ(ignored.code, 4) << ignored.out << ignored.err;
    EXPECT_EQ(ignored.out.find("\nRestore completed"), std::string::npos) << ignored.out;
    EXPECT_NE(ignored.err.find(cause), std::string::npos) << ignored.err;
    // The server's version is still 0.0 with -is, so none of the file's types can be matched. The
    // 3 units are the seeded computers.
    EXPECT_NE(ignored.err.find("quillory: computer: the server's schema version 0.0 has no such unit type, so the "
                               "file's 3 units of it cannot be restored"),
              std::string::npos)
        << ignored.err;
    EXPECT_NE(ignored.err.find("quillory: the restore is refused before writing anything: 4 conflicts"),
              std::string::npos)
        << ignored.err;
}

// The file test calls a multi-string sound exactly when the server takes
// its values: each set of values goes to the server and, as a unit, to
// the test.
TEST_F(TrustE2e, TheFileTestRefusesTheMultiStringsTheServerRefuses)
{
    const std::string good = Backup("good.qbk");
    // Two equal values and an empty value are refused. Values that differ only in case, in inner
    // spaces or in a leading space are different ones and are taken.
    const struct {
        std::vector<std::string> values;
        bool taken;
    } cases[] = {
        {{"Link", "Link"}, false}, {{"Link", "LINK"}, true}, {{"Link", ""}, false},
        {{"Link", "Lin k"}, true}, {{"a b", "a  b"}, true},    {{"x", " x"}, true},
    };
    for (const auto& c : cases) {
        // The change replaces the whole attribute, so a case does not depend on what an earlier
        // one left there.
        std::string ldif = "dn: " + kOms1 + "\nchangetype: modify\nreplace: velmoraTWPolicyLink\n";
        std::u16string strings;
        for (const std::string& v : c.values) {
            // The double colon marks a base64 value. Written plainly, the leading space of " x"
            // would be lost to the LDIF syntax.
            ldif += "velmoraTWPolicyLink:: " +
                    torva::base64::Encode(reinterpret_cast<const uint8_t*>(v.data()), v.size()) + "\n";
            strings += u"<string>" + Wide(v) + u"</string>";
        }
        SCOPED_TRACE(ldif);
        const std::string rc =
            Sh("ldapmodify -N -Q -Y GSSAPI -H ldap://localhost -o nettimeout=10 >/dev/null 2>&1; echo $?", ldif + "\n", false);
        // The command's own output is thrown away and its exit code echoed instead, so a refusal
        // by the server is a result to compare and not a failed command.
        EXPECT_EQ(rc == "0\n", c.taken) << rc;

        const std::string file = Path("links.qbk");
        std::filesystem::copy_file(good, file, std::filesystem::copy_options::overwrite_existing);
        {
            CFileEditor f(file);
            const std::u16string name = f.StreamHolding(u"velmoraTWOMS", u"<velmoraTWPolicyLink>");
            cfb::Storage s = f.Open(u"velmoraTWOMS");
            std::u16string text = ReadUtf16Stream(s, name);
            // The start tag is 21 characters long, so the replaced range is the content between
            // the tags and the element itself stays.
            const size_t from = text.find(u"<velmoraTWPolicyLink>") + 21, to = text.find(u"</velmoraTWPolicyLink>");
            ASSERT_NE(to, std::u16string::npos) << Narrow(text);
            text.replace(from, to - from, strings);
            WriteUtf16Stream(s, name, text);
        }
        // The file test exits with 0 for a sound file and 6 for a damaged one, and this has to
        // agree with what the server did with the same values.
        EXPECT_EQ(Quillory({"-t", "-f", file}).code, c.taken ? 0 : 6);
    }
}
