// A backup of the seeded directory: console texts, the file as the tool's
// own reader and an independent reader see it, and -g of it.

#include <regex>

#include "E2eFixture.h"

using namespace e2e;

namespace {

const std::string kBanner = "Tarnwick LDS backup and restore\n";

} // namespace

class BackupE2e : public E2eTest {
protected:
    std::vector<std::string> Listing(const std::string& file)
    {
        std::string keys;
        for (const auto& [type, key] : kTypes) keys += " " + Narrow(key);
        const std::string text =
            Sh("/usr/bin/python3 -B '" QUILLORY_SOURCE_DIR "/tests/e2e/read_backup.py' '" + file + "'" + keys);
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The first canonicalName the global catalog gives for the tool's search.
    std::string GlobalCatalogFirstCn()
    {
        const std::string out = Sh("ldapsearch -N -Q -Y GSSAPI -H ldap://localhost:3268 -b '" + E("QUILLORY_ROOT_DN") +
                                   "' -LLL -o ldif-wrap=no '(&(objectClass=domainDNS))' canonicalName");
        const auto at = out.find("canonicalName: ");
        if (at == std::string::npos) return {};
        return out.substr(at + 15, out.find('\n', at) - at - 15);
    }
};

// A log that takes both streams (a cron mail, "> log 2>&1") has each
// progress line on a line of its own, never glued onto a console text.
TEST_F(BackupE2e, ALogOfBothStreamsHasEachProgressLineApart)
{
    Reseed();
    const TRun run = Quillory({"-b", "-f", Path("both.qbk")}, {}, {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"});
    ASSERT_EQ(run.code, 0) << run.out;
    const std::string log = WithoutSeconds(run.out);
    EXPECT_NE(log.find("\nBackup started\nquillory: computer: 3 backed up in <s> s\n"), std::string::npos) << log;
    EXPECT_NE(log.find("quillory: velmoraTWPolicyObject: 3 backed up in <s> s\n\nBackup completed\n"
                       "quillory: backed up 10 objects ("),
              std::string::npos)
        << log;
}

TEST_F(BackupE2e, BackupOfTheFixtureHoldsEveryObjectAndPrintsItsHeader)
{
    Reseed();
    const std::string file = Path("seeded.qbk");
    const TRun run = Quillory({"-b", "-f", file});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, kBanner + "\nCommand: Backup\nFilePath: " + file +
                           "\nLds server: localhost\nLds port: 389\nUser name: Current\nUser pass: Current"
                           "\nRewrite existing backup file: false\n\nBackup started\nBackup completed\n");
    // The seed's objects, counted per type on standard error only: standard
    // error is no terminal here, so each type has its line as it ends.
    EXPECT_EQ(WithoutSeconds(run.err),
              "quillory: computer: 3 backed up in <s> s\n"
              "quillory: organizationalUnit: 2 backed up in <s> s\n"
              "quillory: velmoraTWOMS: 2 backed up in <s> s\n"
              "quillory: velmoraTWPolicyObject: 3 backed up in <s> s\n"
              "quillory: backed up 10 objects (computer 3, organizationalUnit 2, velmoraTWOMS 2, "
              "velmoraTWPolicyObject 3) in <s> s\n");

    // Every search and read of the backup names the attributes it uses: each
    // request is followed by its attribute count, never "all". The
    // connections of the split search trace at once, so their lines may
    // interleave: requests and counts are counted, not paired.
    {
        std::istringstream in(LdapTrace());
        size_t requests = 0, counts = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.find("---> LdapSession::search(") != std::string::npos ||
                line.find("Open object: ") != std::string::npos)
                ++requests;
            if (line.find("[LdapHelper] Number of attributes = ") != std::string::npos) ++counts;
        }
        EXPECT_EQ(counts, requests) << LdapTrace();
        EXPECT_GE(requests, kTypes.size() + 3) << "one search per type, the version and domain reads";
    }
    // The computers came through the split search, so the counts below
    // also show that its parts together hold every object exactly once.
    EXPECT_NE(Trace().find("[bcp::CLdsStorage::GetCurrent] 4 concurrent plain searches of 3 objects, split at USN "),
              std::string::npos);

    // The tool's own reader: header records and every unit, value for value.
    const TBackup backup = ReadBackup(file);
    EXPECT_EQ(backup.version, (bcp::TSchemaVersion{7, 17}));
    EXPECT_EQ(Narrow(backup.domain.id), E("QUILLORY_SECDOM_GUID"));
    EXPECT_EQ(Narrow(backup.domain.name), "Tarnwick Security Domain");
    EXPECT_EQ(Narrow(backup.domain.dn), E("QUILLORY_SECDOM_DN"));
    const std::string cn = GlobalCatalogFirstCn();
    EXPECT_FALSE(cn.empty());
    EXPECT_EQ(Narrow(backup.domain.cn), cn);
    size_t total = 0;
    for (const auto& [type, key] : kTypes) {
        const TServerObjects server = ServerObjects(type);
        EXPECT_FALSE(server.empty()) << Narrow(type);
        EXPECT_EQ(backup.counts.count(type) ? backup.counts.at(type) : 0u, server.size()) << Narrow(type);
        std::set<std::u16string> keys;
        for (const auto& [k, o] : server) keys.insert(k);
        ExpectServerHolds(backup, type, keys);
        total += server.size();
    }
    EXPECT_EQ(total, 10u) << "the seed holds ten product objects";

    // An independent reader: every header stream, one storage per type with
    // one stream per server object, each naming its type and key.
    const std::vector<std::string> lines = Listing(file);
    std::string date;
    std::map<std::string, int> storages;
    std::map<std::string, std::set<std::string>> unitKeys;
    std::set<std::string> streams;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string kind, name;
        in >> kind >> name;
        std::string rest;
        std::getline(in, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        if (kind == "stream") {
            streams.insert(name);
            if (name == "Date") date = rest;
            if (name == "SchemeVersion") {
                EXPECT_EQ(rest, "<Version><Major>7</Major><Minor>17</Minor></Version>");
            }
        } else if (kind == "storage") {
            storages[name] = std::stoi(rest);
        } else if (kind == "unit") {
            const auto blank = rest.find(' ');
            EXPECT_EQ(rest.substr(0, blank), name) << "the unit's type names its storage";
            unitKeys[name].insert(rest.substr(blank + 1));
        }
    }
    EXPECT_EQ(streams, (std::set<std::string>{"Date", "DomainInfo", "SchemeVersion"}));
    EXPECT_EQ(storages.size(), kTypes.size());
    for (const auto& [type, key] : kTypes) {
        const TServerObjects server = ServerObjects(type);
        EXPECT_EQ(storages[Narrow(type)], static_cast<int>(server.size())) << Narrow(type);
        std::set<std::string> keys;
        for (const auto& [k, o] : server) keys.insert(Narrow(k));
        EXPECT_EQ(unitKeys[Narrow(type)], keys) << Narrow(type);
    }
    EXPECT_TRUE(std::regex_match(date, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}.*)"))) << date;

    // -g prints the three header records.
    const TRun info = Quillory({"-g", "-f", file});
    EXPECT_EQ(info.code, 0) << info.out;
    EXPECT_EQ(info.out, kBanner + "\nSchema version: 7.17\nBackup date: " + date + "\nDomain info:\n\t name:\tTarnwick "
                                  "Security Domain\n\t id:\t" + E("QUILLORY_SECDOM_GUID") + "\n\t dn:\t" +
                            E("QUILLORY_SECDOM_DN") + "\n\t cn:\t" + cn + "\n");
}

TEST_F(BackupE2e, RestoreOnlyFlagsChangeNothingInABackupAndRewriteReplacesTheFile)
{
    Reseed();
    const std::string plain = Backup("plain.qbk");
    const std::string flagged = Path("flagged.qbk");
    std::ofstream(flagged) << "not a backup";
    const TRun run = Quillory({"-b", "-f", flagged, "-dl", "-cb", "-is", "-rf"});
    ASSERT_EQ(run.code, 0) << run.out;
    EXPECT_NE(run.out.find("\nRewrite existing backup file: true\n\nBackup started\nBackup completed"), std::string::npos)
        << run.out;
    const TBackup a = ReadBackup(plain), b = ReadBackup(flagged);
    EXPECT_EQ(a.domain, b.domain);
    for (const auto& [type, key] : kTypes) EXPECT_EQ(Keys(a, type), Keys(b, type)) << Narrow(type);
    // Nothing on the server changed.
    for (const auto& [type, key] : kTypes) ExpectServerHolds(a, type, Keys(a, type));
}
