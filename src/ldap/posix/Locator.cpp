// The locator over DNS SRV records, and why it found nothing.

#include "ldap/LdapHelperCfg.h"

#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "ldap/Errors.h"
#include "support/ComError.h"
#include "support/Text.h"

namespace LdapHelper {

namespace {

std::string without_trailing_dot(std::string name)
{
    while (!name.empty() && name.back() == '.') name.pop_back();
    return name;
}

// The part of a full host name after its first dot; empty without a dot.
std::string domain_of(const std::string& host)
{
    const size_t dot = host.find('.');
    return dot == std::string::npos ? std::string() : without_trailing_dot(host.substr(dot + 1));
}

// A resolver state of its own for one lookup; reads resolv.conf afresh.
class Resolver {
public:
    Resolver() { m_ok = res_ninit(&m_state) == 0; }
    ~Resolver() { res_nclose(&m_state); }
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    bool ok() const { return m_ok; }
    res_state state() { return &m_state; }

private:
    struct __res_state m_state {};
    bool m_ok = false;
};

// The SRV records of name; false when the name or its records are missing
// or the DNS server could not be asked.
bool query_srv(const std::string& name, std::vector<TSrvRecord>& records)
{
    Resolver resolver;
    if (!resolver.ok()) return false;
    std::vector<unsigned char> answer(NS_MAXMSG);
    const int len = res_nquery(resolver.state(), name.c_str(), ns_c_in, ns_t_srv, answer.data(),
                               static_cast<int>(answer.size()));
    if (len < 0) return false;
    ns_msg msg;
    if (ns_initparse(answer.data(), std::min<int>(len, static_cast<int>(answer.size())), &msg) != 0) return false;
    for (int i = 0; i < ns_msg_count(msg, ns_s_an); ++i) {
        ns_rr rr;
        if (ns_parserr(&msg, ns_s_an, i, &rr) != 0) return false;
        if (ns_rr_type(rr) != ns_t_srv || ns_rr_rdlen(rr) < 7) continue;
        const unsigned char* rdata = ns_rr_rdata(rr);
        TSrvRecord record;
        // ns_get16 reads two bytes, so its unsigned int always fits.
        record.priority = static_cast<uint16_t>(ns_get16(rdata));
        record.weight = static_cast<uint16_t>(ns_get16(rdata + 2));
        record.port = static_cast<uint16_t>(ns_get16(rdata + 4));
        char target[NS_MAXDNAME];
        if (dn_expand(ns_msg_base(msg), ns_msg_end(msg), rdata + 6, target, sizeof target) < 0) continue;
        record.target = without_trailing_dot(target);
        records.push_back(std::move(record));
    }
    return !records.empty();
}

uint32_t random_value()
{
    static std::mt19937 generator{std::random_device{}()};
    return static_cast<uint32_t>(generator());
}

std::string srv_name(const std::string& domain, uint32_t flags)
{
    return (flags & DS_GC_SERVER_REQUIRED ? "_gc._tcp." : "_ldap._tcp.dc._msdcs.") + domain;
}

} // namespace

std::string computer_domain()
{
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0 && host[0]) {
        std::string domain = domain_of(host);
        if (!domain.empty()) return domain;
        addrinfo hints{};
        hints.ai_flags = AI_CANONNAME;
        addrinfo* found = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &found) == 0) {
            if (found && found->ai_canonname) domain = domain_of(found->ai_canonname);
            freeaddrinfo(found);
            if (!domain.empty()) return domain;
        }
    }
    Resolver resolver;
    // glibc keeps resolv.conf's "domain", or else its first "search" entry,
    // as the first entry of the search list.
    if (resolver.ok() && resolver.state()->dnsrch[0]) return without_trailing_dot(resolver.state()->dnsrch[0]);
    return {};
}

int choose_srv(const std::vector<TSrvRecord>& records, uint32_t random)
{
    int best = -1;
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].target.empty()) continue;
        if (best < 0 || records[i].priority < records[best].priority) best = static_cast<int>(i);
    }
    if (best < 0) return -1;
    const uint16_t priority = records[best].priority;
    uint64_t total = 0;
    for (const TSrvRecord& r : records)
        if (!r.target.empty() && r.priority == priority) total += r.weight;
    if (total == 0) return best;
    uint64_t pick = random % total;
    for (size_t i = 0; i < records.size(); ++i) {
        const TSrvRecord& r = records[i];
        if (r.target.empty() || r.priority != priority || r.weight == 0) continue;
        if (pick < r.weight) return static_cast<int>(i);
        pick -= r.weight;
    }
    return best;  // not reached: pick < total
}

uint32_t DsGetDcName(const char16_t* domain, uint32_t flags, std::u16string& dcName)
{
    std::string name = domain && *domain ? without_trailing_dot(torva::to_utf8(domain)) : computer_domain();
    if (name.empty()) return ERROR_NO_SUCH_DOMAIN;
    const std::string query = srv_name(name, flags);
    std::vector<TSrvRecord> records;
    errno = 0;
    if (!query_srv(query, records)) {
        // The resolver reads its configuration and asks over a socket of its
        // own: without a free descriptor the name only seems to be missing.
        if (errno == EMFILE || errno == ENFILE) return ERROR_TOO_MANY_OPEN_FILES;
        return ERROR_NO_SUCH_DOMAIN;
    }
    const int chosen = choose_srv(records, random_value());
    if (chosen < 0) return ERROR_NO_SUCH_DOMAIN;
    dcName = u"\\\\" + torva::from_utf8(records[chosen].target);
    return 0;
}

std::u16string locator_failure_cause(const char16_t* domain, uint32_t flags, uint32_t rc, int error)
{
    const std::string what = flags & DS_GC_SERVER_REQUIRED ? "global catalog" : "domain controller";
    if (rc == ERROR_TOO_MANY_OPEN_FILES)
        return torva::from_utf8("no " + what + " could be looked up in DNS: too many open files: " +
                                std::strerror(error));
    const std::string name = domain && *domain ? without_trailing_dot(torva::to_utf8(domain)) : computer_domain();
    if (name.empty())
        return torva::from_utf8("no " + what + " can be looked up: this computer's domain is not known (its host "
                                "name has no domain part, and resolv.conf names no search domain)");
    return torva::from_utf8("no " + what + " found for the domain " + name + ": DNS gives no SRV record " +
                            srv_name(name, flags) + " (is resolv.conf's name server the domain's DNS?)");
}

} // namespace LdapHelper
