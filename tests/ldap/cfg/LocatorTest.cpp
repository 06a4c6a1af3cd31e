// The domain-controller locator against a real DNS server: dnsmasq on
// 127.0.0.1:53 serves the SRV records, reached through the system resolver.
// The binary re-runs itself in a private network namespace of its own (see
// main below), so its dnsmasq never meets another one on port 53.

#include "ldap/LdapHelperCfg.h"
#include "support/Console.h"

#include <gtest/gtest.h>

#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ldap/Errors.h"
#include "support/Text.h"

using namespace LdapHelper;

namespace {

constexpr const char* kNamespaceMark = "QUILLORY_LDAPCFG_OWN_NETNS";

// Every record the tests ask about, in domains of their own.
const std::vector<std::string> kRecords = {
    "--local=/tarnwick/", "--local=/test/",
    "--srv-host=_ldap._tcp.dc._msdcs.tarnwick,dc1.tarnwick,389,0,100",
    "--srv-host=_gc._tcp.tarnwick,gc1.tarnwick,3268,0,100",
    // priority order: the lowest priority wins whatever the weights
    "--srv-host=_ldap._tcp.dc._msdcs.prio.test,backup.prio.test,389,20,100",
    "--srv-host=_ldap._tcp.dc._msdcs.prio.test,primary.prio.test,389,10,0",
    "--srv-host=_ldap._tcp.dc._msdcs.prio.test,last.prio.test,389,30,100",
    // one priority, two weights
    "--srv-host=_ldap._tcp.dc._msdcs.weights.test,heavy.weights.test,389,5,90",
    "--srv-host=_ldap._tcp.dc._msdcs.weights.test,light.weights.test,389,5,10",
    // a domain that exists but has no locator records
    "--host-record=nosrv.test,127.0.0.1",
    "--srv-host=_ldap._tcp.nosrv.test,wrong.nosrv.test,389,0,100",
    // domains of a host named by the resolver
    "--srv-host=_ldap._tcp.dc._msdcs.real.test,dc.real.test,389,0,100",
    "--host-record=host.real.test,127.0.0.1",
    "--cname=alias.canon.test,host.real.test",
    "--host-record=ready.test,127.0.0.1",
};

class DnsServer {
public:
    DnsServer()
    {
        m_pid = fork();
        if (m_pid == 0) {
            std::vector<std::string> args = {"dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null",
                                             "--no-resolv", "--no-hosts", "--no-negcache",
                                             "--listen-address=127.0.0.1", "--bind-interfaces", "--port=53",
                                             "--user=root", "--pid-file", "--log-facility=/dev/null"};
            args.insert(args.end(), kRecords.begin(), kRecords.end());
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("dnsmasq", argv.data());
            _exit(127);
        }
    }
    ~DnsServer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // True once the server answers.
    bool wait_ready()
    {
        for (int i = 0; i < 100; ++i) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            unsigned char answer[512];
            struct __res_state state {};
            if (res_ninit(&state) == 0) {
                const int len = res_nquery(&state, "ready.test", ns_c_in, ns_t_a, answer, sizeof answer);
                res_nclose(&state);
                if (len > 0) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    pid_t m_pid = -1;
};

class Locator : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!std::getenv(kNamespaceMark)) return;
        s_dns = new DnsServer;
        s_ready = s_dns->wait_ready();
    }
    static void TearDownTestSuite()
    {
        delete s_dns;
        s_dns = nullptr;
    }
    void SetUp() override
    {
        if (!std::getenv(kNamespaceMark)) GTEST_SKIP() << "runs only in its own network namespace";
        ASSERT_TRUE(s_ready) << "dnsmasq did not start on 127.0.0.1:53";
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        m_host = host;
        m_resolvConf = read_resolv_conf();
    }
    void TearDown() override
    {
        if (!m_host.empty()) sethostname(m_host.c_str(), m_host.size());
        if (!m_resolvConf.empty()) write_resolv_conf(m_resolvConf);
    }
    static void set_host(const std::string& name) { ASSERT_EQ(sethostname(name.c_str(), name.size()), 0); }
    // The namespace's own resolv.conf (a bind mount of a file of its own);
    // the resolver notices the change. A "domain" or "search" line.
    static void set_resolver_domain(const std::string& line)
    {
        write_resolv_conf("nameserver 127.0.0.1\n" + line + "\noptions timeout:1 attempts:2\n");
    }
    static std::string read_resolv_conf()
    {
        std::ifstream in("/etc/resolv.conf");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void write_resolv_conf(const std::string& text)
    {
        std::ofstream out("/etc/resolv.conf", std::ios::trunc);
        out << text;
    }

    static DnsServer* s_dns;
    static bool s_ready;
    std::string m_host;
    std::string m_resolvConf;
};
DnsServer* Locator::s_dns = nullptr;
bool Locator::s_ready = false;

// Collects the layer's traces while a test runs.
class CaptureTraces : public ITraceHandler {
public:
    using ITraceHandler::Trace;
    CaptureTraces() : m_previous(g_pTraceHandler) { g_pTraceHandler = this; }
    ~CaptureTraces() { g_pTraceHandler = m_previous; }
    void Trace(bool is_error, const trace_text& text) override { lines.emplace_back(is_error, torva::to_utf8(text())); }

    std::vector<std::pair<bool, std::string>> lines;

private:
    ITraceHandler* m_previous;
};

std::string what_of_dc(const char16_t* domain)
{
    try {
        get_ADDC_server(domain, false);
    } catch (const CExceptionHandler& e) {
        return e.what();
    }
    return "no exception";
}

} // namespace

TEST_F(Locator, FindsTheDomainControllerAndGlobalCatalog)
{
    const server_info dc = get_ADDC_server(u"tarnwick", false);
    EXPECT_EQ(torva::to_utf8(dc.server), "dc1.tarnwick");
    EXPECT_EQ(dc.port, 389u);
    EXPECT_EQ(dc.ssl_port, 636u);
    EXPECT_TRUE(dc.extra.empty());

    // The namespace's host is twclient.tarnwick: its domain and forest are tarnwick.
    EXPECT_EQ(torva::to_utf8(get_ADDC_server(nullptr, true).server), "dc1.tarnwick");
    EXPECT_EQ(torva::to_utf8(get_ADDC_server(u"", false).server), "dc1.tarnwick");
    const server_info gc = get_ADGC_server(false);
    EXPECT_EQ(torva::to_utf8(gc.server), "gc1.tarnwick");
    EXPECT_EQ(gc.port, 3268u);
    EXPECT_EQ(gc.ssl_port, 3269u);
}

TEST_F(Locator, TrailingDotsAreStripped)
{
    // The name given with its root dot, and the platform form of the answer.
    EXPECT_EQ(torva::to_utf8(get_ADDC_server(u"tarnwick.", false).server), "dc1.tarnwick");
    std::u16string dcName;
    ASSERT_EQ(DsGetDcName(u"prio.test.", DS_RETURN_DNS_NAME, dcName), 0u);
    EXPECT_EQ(torva::to_utf8(dcName), "\\\\primary.prio.test");
}

TEST_F(Locator, LowestPriorityWins)
{
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(torva::to_utf8(get_ADDC_server(u"prio.test", false).server), "primary.prio.test");
}

TEST_F(Locator, WeightsShareOnePriority)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200 && seen.size() < 2; ++i) seen.insert(torva::to_utf8(get_ADDC_server(u"weights.test", false).server));
    EXPECT_EQ(seen, (std::set<std::string>{"heavy.weights.test", "light.weights.test"}));
}

TEST_F(Locator, MissingDomainOrRecordsRaiseNoSuchDomain)
{
    // NXDOMAIN, a domain without locator records, and a name no server serves.
    for (const char16_t* domain : {u"nowhere.test", u"nosrv.test", u"example.invalid"}) {
        std::u16string dcName = u"unchanged";
        EXPECT_EQ(DsGetDcName(domain, DS_RETURN_DNS_NAME, dcName), ERROR_NO_SUCH_DOMAIN) << torva::to_utf8(domain);
        EXPECT_EQ(dcName, u"unchanged");
        bcp::CStringConsole err;
        std::string text;
        {
            bcp::CExplainRedirect redirect(err);
            text = what_of_dc(domain);
        }
        EXPECT_EQ(text.rfind("DsGetDcName error, Code: 2147943755, File: LdapHelperCfg.cpp, Line: ", 0), 0u) << text;
        // Standard error names the record that was asked for.
        EXPECT_EQ(err.Text(), "quillory: no domain controller found for the domain " + torva::to_utf8(domain) +
                                  ": DNS gives no SRV record _ldap._tcp.dc._msdcs." + torva::to_utf8(domain) +
                                  " (is resolv.conf's name server the domain's DNS?)\n");
    }
}

TEST_F(Locator, TracesFlagsAndFailures)
{
    CaptureTraces traces;
    get_ADDC_server(u"tarnwick", true);
    get_ADGC_server(true);
    get_ADGC_server(false);
    EXPECT_THROW(get_ADDC_server(u"nowhere.test", false), CExceptionHandler);
    EXPECT_THROW(
        {
            set_host("lonely");
            set_resolver_domain("search nowhere.test");
            get_ADGC_server(false);
        },
        CExceptionHandler);

    const std::vector<std::pair<bool, std::string>> expected = {
        {false, "get_ADDC_server::DsGetDcName(Domain: tarnwick, Flags: 40000001)"},
        {false, "get_ADGC_server::DsGetDcName(Domain: NULL, Flags: 40000041)"},
        {false, "get_ADGC_server::DsGetDcName(Domain: NULL, Flags: 40000040)"},
        {false, "get_ADDC_server::DsGetDcName(Domain: nowhere.test, Flags: 40000000)"},
        {true, "get_ADDC_server::DsGetDcName: 0000054B"},
        // The cause said on standard error is traced as an error too.
        {true, "no domain controller found for the domain nowhere.test: DNS gives no SRV record "
               "_ldap._tcp.dc._msdcs.nowhere.test (is resolv.conf's name server the domain's DNS?)"},
        {false, "get_ADGC_server::DsGetDcName(Domain: NULL, Flags: 40000040)"},
        {true, "get_ADGC_server::DsGetDcName: 0000054B"},
        {true, "no global catalog found for the domain nowhere.test: DNS gives no SRV record _gc._tcp.nowhere.test "
               "(is resolv.conf's name server the domain's DNS?)"},
    };
    EXPECT_EQ(traces.lines, expected);
}

TEST_F(Locator, ComputerDomainComesFromTheHostNameThenTheResolver)
{
    // A dotted host name gives its own domain part.
    set_host("twclient.tarnwick");
    EXPECT_EQ(computer_domain(), "tarnwick");
    set_host("box.real.test");
    EXPECT_EQ(computer_domain(), "real.test");
    EXPECT_EQ(torva::to_utf8(get_ADDC_server(nullptr, false).server), "dc.real.test");

    // A short name: its canonical name through the search list (a CNAME to
    // another domain), else the search list's first entry itself.
    set_resolver_domain("search canon.test other.test");
    set_host("alias");
    EXPECT_EQ(computer_domain(), "real.test");
    set_host("lonely");
    EXPECT_EQ(computer_domain(), "canon.test");
    set_resolver_domain("domain other.test.");
    EXPECT_EQ(computer_domain(), "other.test");

    // No domain anywhere: there is no domain to look in.
    set_resolver_domain("");
    EXPECT_EQ(computer_domain(), "");
    std::u16string dcName;
    EXPECT_EQ(DsGetDcName(nullptr, DS_RETURN_DNS_NAME, dcName), ERROR_NO_SUCH_DOMAIN);
}

TEST(ChooseSrv, PriorityWeightAndUnusableTargets)
{
    const std::vector<TSrvRecord> records = {
        {20, 100, 389, "backup"}, {10, 30, 389, "a"}, {10, 0, 389, "zero"}, {10, 70, 389, "b"}, {5, 100, 389, ""},
    };
    struct Case {
        uint32_t random;
        int index;
    };
    // Weights 30 and 70 split 0..99; the weight-0 record and the "." target never win.
    for (const Case c : {Case{0, 1}, Case{29, 1}, Case{30, 3}, Case{99, 3}, Case{100, 1}, Case{0xFFFFFFFF, 3}})
        EXPECT_EQ(choose_srv(records, c.random), c.index) << c.random;

    EXPECT_EQ(choose_srv({{1, 0, 389, "x"}, {1, 0, 389, "y"}}, 12345), 0);
    EXPECT_EQ(choose_srv({{1, 5, 389, ""}}, 0), -1);
    EXPECT_EQ(choose_srv({}, 0), -1);
}

// Re-runs the binary in a network, mount and UTS namespace of its own (the
// project's in-private-net.sh, nested), where port 53 is free and the host
// name may be changed, then runs the tests there.
int main(int argc, char** argv)
{
    if (!std::getenv(kNamespaceMark) && geteuid() == 0) {
        setenv(kNamespaceMark, "1", 1);
        unsetenv("QUILLORY_IN_PRIVATE_NET");
        char self[4096] = {};
        if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
            perror("readlink");
            return 1;
        }
        std::vector<char*> args = {const_cast<char*>("bash"),
                                   const_cast<char*>(QUILLORY_SOURCE_DIR "/scripts/in-private-net.sh"), self};
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("bash", args.data());
        perror("bash");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
