// The domain-controller fallback of a backup when the global catalog
// returns no domain. The tool runs with a host table of its own in which
// "localhost" - the name the directory's DNS gives for both the global
// catalog and the domain controller - is 127.0.0.2, where a relay passes
// the real server's answers on over LDAPS, leaving out every entry on the
// catalog's port (and, in the second case, also on the controller's).

#include <filesystem>

#include "E2eFixture.h"

using namespace e2e;

class GlobalCatalogE2e : public E2eTest {
protected:
    // Starts the relay with the given LPORT:UPORT[:drop] pairs.
    void StartRelay(const std::vector<std::string>& pairs)
    {
        const std::string dir = std::getenv("QUILLORY_SAMBA_DIR");
        const std::string ready = Path("relay.ready");
        std::vector<std::string> argv = {"/usr/bin/python3", "-B", QUILLORY_SOURCE_DIR "/tests/e2e/filtering_proxy.py",
                                         "127.0.0.2", ready, dir + "/tls/server.pem", dir + "/tls/server.key",
                                         dir + "/ca.pem", "127.0.0.1"};
        argv.insert(argv.end(), pairs.begin(), pairs.end());
        m_relay = std::make_unique<CChild>(argv, std::map<std::string, std::string>{}, Path("relay.out"),
                                           Path("relay.err"));
        for (int i = 0; i < 200 && !std::filesystem::exists(ready) && m_relay->Running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_TRUE(std::filesystem::exists(ready)) << ReadAll(Path("relay.err"));
        std::ofstream(Path("hosts")) << "127.0.0.2 localhost\n";
    }
    // The tool in a mount namespace of its own that sees the host table.
    TRun BackupThroughRelay(const std::string& file)
    {
        return Quillory({"-b", "-f", file, "-ls", "127.0.0.1:636"}, {},
                        {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/bash", "-c",
                         "mount --bind \"$0\" /etc/hosts && exec \"$@\"", Path("hosts")});
    }
    // The canonicalNames a domain controller gives for the tool's search, in its order.
    std::vector<std::string> ControllerCns()
    {
        const std::string out = Sh("ldapsearch -N -Q -Y GSSAPI -H ldap://localhost -b '" + E("QUILLORY_ROOT_DN") +
                                   "' -LLL -o ldif-wrap=no '(&(objectClass=domainDNS))' canonicalName");
        std::vector<std::string> cns;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("canonicalName: ", 0) == 0) cns.push_back(line.substr(15));
        return cns;
    }

    std::unique_ptr<CChild> m_relay;
};

TEST_F(GlobalCatalogE2e, AnEmptyGlobalCatalogFallsBackToTheDomainController)
{
    Reseed();
    StartRelay({"3269:3269:drop", "636:636"});
    const std::string file = Path("fallback.qbk");
    const TRun run = BackupThroughRelay(file);
    ASSERT_EQ(run.code, 0) << run.out << run.err << Trace();
    const std::string trace = Trace();
    EXPECT_NE(trace.find("[1] [bcp::CLdsStorage::GetDomainInfo] Domain with ID " + E("QUILLORY_SECDOM_GUID") +
                         " not found in ADGC!"),
              std::string::npos)
        << trace;
    const std::vector<std::string> cns = ControllerCns();
    ASSERT_FALSE(cns.empty());
    const auto empty = trace.find("[bcp::CLdsStorage::GetDomainInfo] objectsListAD.size(): 0");
    ASSERT_NE(empty, std::string::npos);
    EXPECT_NE(trace.find("[bcp::CLdsStorage::GetDomainInfo] objectsListAD.size(): " + std::to_string(cns.size()), empty),
              std::string::npos)
        << "the controller's answer was not taken";
    EXPECT_NE(LdapTrace().find("Port: 3269"), std::string::npos) << "the global catalog was not asked";
    const TBackup backup = ReadBackup(file);
    EXPECT_EQ(Narrow(backup.domain.cn), cns.front());
    EXPECT_EQ(Narrow(backup.domain.dn), E("QUILLORY_SECDOM_DN"));
    for (const auto& [type, key] : kTypes) ExpectServerHolds(backup, type, Keys(backup, type));
}

TEST_F(GlobalCatalogE2e, NoDomainInTheCatalogNorTheControllerFailsTheBackup)
{
    Reseed();
    StartRelay({"3269:3269:drop", "636:636:drop"});
    const std::string file = Path("nowhere.qbk");
    const TRun run = BackupThroughRelay(file);
    EXPECT_EQ(run.code, 2) << run.out << run.err;
    EXPECT_NE(run.out.find("\nArgument Exception!\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Count of domainDNS in ADDC"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("\nBackup completed"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(file));
}
