#include "storage/LDSStorage.h"

#include <algorithm>
#include <cstdint>
#include <future>

#include "ldap/Errors.h"
#include "ldap/LdapHelperCfg.h"
#include "ldap/ParallelSearch.h"
#include "model/BackupHelper.h"
#include "storage/SecurityDomain.h"
#include "support/Console.h"
#include "support/Guard.h"
#include "support/Strings.h"

namespace bcp {

using LdapHelper::filter_map;
using LdapHelper::filter_value;
using LdapHelper::object_list;
using LdapHelper::object_ptr;
using LdapHelper::search_request;
using torva::CTraceScope;
using torva::Guard;
using torva::TRC_WARNING;

namespace {

// Ends with a comma because GetSchemaVersion puts the configuration naming context straight after
// it. With the context CN=Configuration,DC=x the DN ends in CN=Services,CN=Configuration,DC=x.
const char16_t* const kSchemaVersionPrefix = u"CN=ADSchema,CN=Tarnwick 5.0 Configuration,CN=Services,";

search_request ClassSearch(const char16_t* base, uint32_t scope, const std::u16string& objectClass)
{
    return search_request(base, scope, filter_map{{u"objectClass", filter_value(objectClass.c_str(), true)}});
}

// A USN in decimal; false for anything else (an empty text included).
bool ParseUsn(const std::u16string& text, uint64_t& usn)
{
    usn = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9' || usn > (UINT64_MAX - 9) / 10) return false;
        usn = usn * 10 + static_cast<uint64_t>(c - u'0');
    }
    return !text.empty();
}

const char16_t* OrNull(const std::u16string& text) { return text.empty() ? nullptr : text.c_str(); }

// The unit type that holds nearly all objects of a domain; its backup search
// is split into kSplitParts searches on as many connections, which the
// server answers at once.
const char16_t* const kSplitType = u"computer";
constexpr size_t kSplitParts = 4;
// The entries the parts may read ahead of the caller.
constexpr size_t kSplitQueue = 256;
// The same for the backup's parts, per part (their units ready for the
// file), and the units taken from one part in each turn.
constexpr size_t kSplitRoom = 64;
constexpr size_t kSplitTurn = 16;
// The same for the restore's read, whose entries are taken while the file
// is tested at once: they are digested as fast as they come, so a shorter
// queue holds less without waiting more.
constexpr size_t kCompareQueue = 64;

} // namespace

CLdsStorage::CLdsStorage(const std::u16string& server, uint32_t port, bool useSsl, const std::u16string& user,
                         const std::u16string& password, SmartPtr<torva::ITraceService> trace)
    : CLdsStorage(&LdapHelper::open_session, server, port, useSsl, user, password, std::move(trace))
{
}

CLdsStorage::CLdsStorage(TSessionFactory open, const std::u16string& server, uint32_t port, bool useSsl,
                         const std::u16string& user, const std::u16string& password,
                         SmartPtr<torva::ITraceService> trace)
    : CTraceObject(std::move(trace)), m_open(std::move(open)), m_current(m_scheme.end()), m_user(user),
      m_password(password), m_useSsl(useSsl)
{
    LdapHelper::server_info info;
    info.server = server;
    info.port = port;
    info.ssl_port = port;
    m_session = m_open(info, m_useSsl, OrNull(m_user), OrNull(m_password.Text()));

    auto repository = GetSchemaRepository();
    m_serverVersion = GetSchemaVersion();
    m_scheme = repository->GetSchema(m_serverVersion);
    DumpSchema(GetTrace(), m_scheme);
    m_current = m_scheme.end();
    WriteTrace(u"[bcp::CLdsStorage::CLdsStorage] m_scheme.size: %d", static_cast<int>(m_scheme.size()));
}

CLdsStorage::~CLdsStorage()
{
    // A transfer that stopped early still waits for its last write.
    try {
        // Waiting may throw for the write still in flight, and an exception that leaves a
        // destructor ends the program, so the error goes to the trace.
        FinishWrite();
    } catch (const std::exception& e) {
        WriteTraceEx("[bcp::CLdsStorage::~CLdsStorage] ", e);
    }
}

// A reader opens its last session in its first domain lookup in Active
// Directory (GetDomainInfo, or else the first Reset); a writer opens none
// after its first call. The further connections of the split searches are
// opened here, while the password is still held.
void CLdsStorage::ForgetPassword()
{
    // The order matters: the further connections need the password that is wiped next. With an
    // empty password nothing is wiped and m_passwordForgotten is not set, so SearchADDomains
    // remains usable.
    OpenSplitSessions();
    if (m_password.empty()) return;
    m_password.Wipe();
    m_passwordForgotten = true;
}

void CLdsStorage::OpenSplitSessions()
{
    if (m_splitOpened) return;
    m_splitOpened = true;
    // Without all of them the searches are not split. Each part has one of
    // its own, and they are opened at once, each on a thread of its own: a
    // server that hands connections to a pool of worker processes then gives
    // them to different workers. Opened one after the other, the same idle
    // worker may take them all (or the worker of the reader's own session,
    // idle meanwhile, one of them too), and it answers its parts one after
    // the other.
    try {
        const LdapHelper::server_info info = m_session->get_server_info();
        std::vector<std::future<LdapHelper::session_ptr>> opening;
        for (size_t i = 0; i < kSplitParts; ++i)
            opening.push_back(std::async(std::launch::async, [this, &info] {
                return m_open(info, m_useSsl, OrNull(m_user), OrNull(m_password.Text()));
            }));
        // Every thread is waited for, also after one failed.
        std::exception_ptr failure;
        for (auto& session : opening) {
            try {
                m_splitSessions.push_back(session.get());
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        }
        if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        WriteTraceEx("[bcp::CLdsStorage::OpenSplitSessions] ", e);
        WriteTrace(TRC_WARNING,
                   u"[bcp::CLdsStorage::OpenSplitSessions] No further connections: the searches are not split");
        m_splitSessions.clear();
    }
}

// ---- schema version, date and domain information -------------------------

TSchemaVersion CLdsStorage::GetSchemaVersion()
{
    CTraceScope scope(GetTrace(), u"[bcp::CLdsStorage::GetSchemaVersion] ");
    const object_ptr root = m_session->open_object(u"*", {u"configurationNamingContext", u"isSynchronized"});
    if (!root)
        Guard::ThrowArgumentException(u"RootDSE", u"Object not found",
                                      GUARD_SOURCE("LDSStorage", "bcp::CLdsStorage::GetSchemaVersion"));
    const std::u16string dn = kSchemaVersionPrefix + root->get_values(u"configurationNamingContext").as_string();
    m_schemaVersionDN = dn;
    const object_ptr version =
        m_session->open_object(dn.c_str(), {u"velmoraTWADSchemaVersion", u"velmoraTWADSchemaVersionExtended"});
    if (!version)
        Guard::ThrowArgumentException(dn, u"Object not found",
                                      GUARD_SOURCE("LDSStorage", "bcp::CLdsStorage::GetSchemaVersion"));
    TSchemaVersion result;
    result.Minor = version->get_values(u"velmoraTWADSchemaVersionExtended").as_ulong();
    result.Major = version->get_values(u"velmoraTWADSchemaVersion").as_ulong();
    return result;
}

// A live server has no stored backup date, so the backup is dated with the moment of this call;
// two calls can give different times.
torva::_time_t CLdsStorage::GetBackupDate()
{
    CTraceScope scope(GetTrace(), u"[bcp::CLdsStorage::GetBackupDate] ");
    return torva::_time_t::time();
}

object_list CLdsStorage::SearchADDomains(const LdapHelper::server_info& server)
{
    // Never bound as another account than the one given.
    if (m_passwordForgotten)
        Guard::ThrowInvalidOperationException(u"SearchADDomains", u"The password is no longer held",
                                              GUARD_SOURCE("LDSStorage", "bcp::CLdsStorage::SearchADDomains"));
    const auto session = m_open(server, m_useSsl, OrNull(m_user), OrNull(m_password.Text()));
    const object_list found =
        session->search(search_request(nullptr, LdapHelper::SCOPE_SUBTREE, std::u16string(u"(&(objectClass=domainDNS))")),
                        {u"canonicalName", u"objectSid"});
    WriteTrace(u"[bcp::CLdsStorage::GetDomainInfo] objectsListAD.size(): %d", static_cast<int>(found.size()));
    return found;
}

TDomainInfo CLdsStorage::GetDomainInfo()
{
    CTraceScope scope(GetTrace(), u"[bcp::CLdsStorage::GetDomainInfo] ");
    TDomainInfo info;

    const object_list domains = m_session->search(ClassSearch(nullptr, LdapHelper::SCOPE_ONELEVEL, u"domainDNS"),
                                                  {u"velmoraTWObjectGuid", u"velmoraTWDomainName"});
    WriteTrace(u"[bcp::CLdsStorage::GetDomainInfo] objectsList.size(): %d", static_cast<int>(domains.size()));
    if (domains.empty()) {
        WriteTrace(TRC_WARNING, u"[bcp::CLdsStorage::GetDomainInfo] domainDNS not found!");
        Guard::ThrowArgumentOutOfRangeException(u"Count of domainDNS", u"Must be 1",
                                                GUARD_SOURCE("LDSStorage", "bcp::CLdsStorage::GetDomainInfo"));
    }
    if (domains.size() > 1)
        WriteTrace(TRC_WARNING, u"[bcp::CLdsStorage::GetDomainInfo] There are more than one domainDNS found in "
                                u"LDS. Use first. There can be only one!");
    const object_ptr& domain = domains.front();
    info.dn = domain->get_dn();
    // The header of a backup holds the domain's identity as text: a value
    // that text would change fails the backup, as an object's does.
    size_t inexact = 0;
    for (const auto& [name, type] : {std::pair{u"velmoraTWObjectGuid", EType::GUID},
                                     std::pair{u"velmoraTWDomainName", EType::String}}) {
        const std::u16string why = InexactTextForm(type, domain->get_values(name));
        if (why.empty()) continue;
        ++inexact;
        const TUnitFault fault{u"domainDNS", info.dn, name, why};
        if (m_faultSink) m_faultSink(fault);
        else WriteTrace(TRC_WARNING, u"[bcp::CLdsStorage::GetDomainInfo] Not exact in a backup: %s", FaultText(fault));
    }
    if (inexact > 0) {
        m_domainInexact = true;
        Guard::ThrowInvalidOperationException(u"Backup", u"LDS: the security domain " + info.dn +
                                                             u" cannot be backed up exactly",
                                              GUARD_SOURCE("LDSStorage", "bcp::CLdsStorage::GetDomainInfo"));
    }
    info.id = GuidValueToText(domain->get_values(u"velmoraTWObjectGuid"));
    info.name = StringValueToText(domain->get_values(u"velmoraTWDomainName"));

    object_list adDomains = SearchADDomains(LdapHelper::get_ADGC_server(false));
    if (adDomains.empty()) {
        WriteTrace(TRC_WARNING, u"[bcp::CLdsStorage::GetDomainInfo] Domain with ID %s not found in ADGC!", info.id);
        adDomains = SearchADDomains(LdapHelper::get_ADDC_server(nullptr, false));
        if (adDomains.empty())
            Guard::ThrowArgumentOutOfRangeException(u"Count of domainDNS in ADDC", u"Must be 1",
                                                    GUARD_SOURCE("LDSStorage", "bcp::CLdsStorage::GetDomainInfo"));
    }
    const object_ptr& adDomain = adDomains.front();
    WriteTrace(u"[bcp::CLdsStorage::GetDomainInfo] Domain SID (from AD): %s",
               SidValueToText(adDomain->get_values(u"objectSid")));
    info.cn = adDomain->get_values(u"canonicalName").as_string();

    DumpDomain(GetTrace(), info);
    m_domainInfo = info;
    return info;
}

void CLdsStorage::SetSchemaVersion(const TSchemaVersion& version, bool isIgnoreDifference)
{
    CTraceScope scope(GetTrace(), u"[bcp::CLdsStorage::SetSchemaVersion] ", u"Version: %u.%u; Ignore difference: %s",
                      version.Major, version.Minor, isIgnoreDifference ? u"true" : u"false");
    ForgetPassword();
    if (isIgnoreDifference) {
        WriteTrace(u"[bcp::CLdsStorage::SetSchemaVersion] LDSStorage \u2014 do nothing");
        // The restore goes on as asked, but it will write nothing: say why.
        if (m_scheme.empty()) ExplainMissingUnitTypes(m_serverVersion);
        Plan();
        return;
    }
    const TSchemaVersion server = GetSchemaVersion();
    if (server == version) {
        Plan();
        return;
    }
    // Without unit types of its version the server takes no file, -is or not.
    const bool serverHasTypes = !GetSchemaRepository()->GetSchema(server).empty();
    if (!serverHasTypes) ExplainMissingUnitTypes(server);
    WriteTrace(u"[bcp::CLdsStorage::SetSchemaVersion] Different scheme version! LDS-version: %u.%u Backup "
               u"version: %u.%u",
               server.Major, server.Minor, version.Major, version.Minor);
    // The server's own version is named by the explanation above when it has no unit types.
    if (serverHasTypes) {
        const auto text = [](const TSchemaVersion& v) { return torva::itow(v.Major, 10) + u"." + torva::itow(v.Minor, 10); };
        const bool fileHasTypes = !GetSchemaRepository()->GetSchema(version).empty();
        ConsoleExplain(u"the backup file is of schema version " + text(version) + u", the server of " + text(server) +
                       u": nothing was written; " +
                       (fileHasTypes ? u"-is restores all the same"
                                     : u"this build has no unit types of " + text(version) +
                                           u", so -is cannot restore the file either"));
    }
    Guard::ThrowAbortOperationException(u"SetSchemaVersion", u"LDS: Different scheme version",
                                        GUARD_SOURCE("LDSStorage", "bcp::CLdsStorage::SetSchemaVersion"));
}

void CLdsStorage::ExplainMissingUnitTypes(const TSchemaVersion& version)
{
    std::u16string text = u"the server's schema version reads " + torva::itow(version.Major, 10) + u"." +
                          torva::itow(version.Minor, 10) + u" from " + m_schemaVersionDN +
                          u", a version with no unit types";
    // A version the server really holds is never 0.0: the values were not read.
    if (version == TSchemaVersion{})
        text += u"; most likely the account may not read the attributes velmoraTWADSchemaVersion and "
                u"velmoraTWADSchemaVersionExtended of that object (read access)";
    ConsoleExplain(text);
}

void CLdsStorage::RequireUnitTypes()
{
    // With an empty table there is no unit type to visit, and a transfer would end without a
    // single unit; this turns that case into an error.
    if (!m_scheme.empty()) return;
    ExplainMissingUnitTypes(m_serverVersion);
    Guard::ThrowInvalidOperationException(
        u"Schema version",
        u"LDS: schema version " + torva::itow(m_serverVersion.Major, 10) + u"." +
            torva::itow(m_serverVersion.Minor, 10) + u" of " + m_schemaVersionDN + u" has no unit types",
        GUARD_SOURCE("LDSStorage", "bcp::CLdsStorage::RequireUnitTypes"));
}

void CLdsStorage::SetBackupDate(const torva::_time_t& date)
{
    CTraceScope scope(GetTrace(), u"[bcp::CLdsStorage::SetBackupDate] ", u"Datetime: %s",
                      torva::SystemTime2Iso8601Time(date.systemtime()));
    ForgetPassword();
    WriteTrace(u"[bcp::CLdsStorage::SetBackupDate] LDSStorage \u2014 do nothing");
}

void CLdsStorage::SetDomainInfo(const TDomainInfo& info)
{
    CTraceScope scope(GetTrace(), u"[bcp::CLdsStorage::SetDomainInfo] ");
    ForgetPassword();
    DumpDomain(GetTrace(), info);
    WriteTrace(u"[bcp::CLdsStorage::SetDomainInfo] LDSStorage \u2014 do nothing");
}

// ---- reading units -------------------------------------------------------

void CLdsStorage::Reset()
{
    CTraceScope scope(GetTrace(), u"[bcp::CLdsStorage::Reset] ");
    m_beforeFirst = true;
    // The domain a transfer has just read for the header does not move
    // during the run: it is not looked up again (in the global catalog too).
    m_domainDN = m_domainInfo ? m_domainInfo->dn : GetDomainInfo().dn;
    ForgetPassword();
    if (m_domainDN.empty()) m_domainDN = u"-";
    m_unitCheck = std::make_unique<CBackupUnitCheck>(m_scheme, [this](const TUnitFault& fault) {
        if (m_faultSink) m_faultSink(fault);
        else WriteTrace(TRC_WARNING, u"[bcp::CLdsStorage::GetCurrent] Not exact in a backup: %s", FaultText(fault));
    });
}

bool CLdsStorage::MoveNext()
{
    if (MoveToNextType(m_scheme, m_current, m_beforeFirst)) return true;
    RequireExactUnits();
    return false;
}

void CLdsStorage::RequireExactUnits()
{
    if (!m_unitCheck) return;
    m_unitCheck->ReportSharedKeys([this](const std::u16string& type, const std::u16string& attribute,
                                         const attr_value& value) { return KeyHolders(type, attribute, value); });
    const size_t inexact = m_unitCheck->InexactObjects();
    if (inexact == 0) return;
    Guard::ThrowInvalidOperationException(
        u"Backup",
        u"LDS: " + torva::itow(static_cast<int64_t>(inexact), 10) +
            (inexact == 1 ? u" object cannot" : u" objects cannot") + u" be backed up exactly",
        GUARD_SOURCE("LDSStorage", "bcp::CLdsStorage::MoveNext"));
}

std::vector<std::u16string> CLdsStorage::KeyHolders(const std::u16string& type, const std::u16string& attribute,
                                                    const attr_value& value)
{
    static const char hex[] = "0123456789ABCDEF";
    std::u16string escaped;
    const auto values = value.value_spans();
    if (values.empty()) return {};
    for (const uint8_t b : values.front()) {
        escaped += u'\\';
        escaped += static_cast<char16_t>(hex[b >> 4]);
        escaped += static_cast<char16_t>(hex[b & 0xF]);
    }
    const std::u16string filter =
        u"(&(objectClass=" + filter_value(type.c_str(), true) + u")(" + attribute + u"=" + escaped + u"))";
    const char16_t* base = m_domainDN.empty() || m_domainDN == u"-" ? nullptr : m_domainDN.c_str();
    std::vector<std::u16string> dns;
    try {
        m_session->search_each(search_request(base, LdapHelper::SCOPE_SUBTREE, filter), {attribute},
                               [&dns](const object_ptr& object) { dns.push_back(object->get_dn()); });
    } catch (const std::exception& e) {
        // The objects are still named, those read later than the first.
        WriteTraceEx("[bcp::CLdsStorage::KeyHolders] ", e);
    }
    return dns;
}

CUnitEnumerator CLdsStorage::GetCurrent()
{
    if (m_current == m_scheme.end())
        Guard::ThrowIndexOutOfRangeException(u"Current object", u"",
                                             GUARD_SOURCE("LDSStorage", "bcp::CLdsStorage::GetCurrent"));
    const std::u16string& type = m_current->first;
    WriteTrace(u"[bcp::CLdsStorage::GetCurrent] Object Type: %s", type);
    // Only the attributes a unit keeps (the key among them).
    LdapHelper::attribute_list names;
    for (const auto& [name, info] : m_current->second.attributes) names.push_back(name);
    const char16_t* base = nullptr;
    if (!m_domainDN.empty() && m_domainDN != u"-") base = m_domainDN.c_str();
    else WriteTrace(u"[bcp::CLdsStorage::GetCurrent] m_domainDN is empty! Use Null");
    // Entries become units as they arrive; each is freed once its unit is
    // made. The computers' parts make theirs on the threads that read them.
    const search_request request = ClassSearch(base, LdapHelper::SCOPE_SUBTREE, type);
    const TSchema::const_iterator current = m_current;
    std::function<std::optional<TReadUnit>()> source;
    TSplit split;
    if (type == kSplitType) split = SplitSearch(request, u"[bcp::CLdsStorage::GetCurrent]");
    if (!split.parts.empty()) {
        auto entries = std::make_shared<LdapHelper::parallel_entries<TReadUnit>>(
            LdapHelper::open_part_cursors(split.parts, names, split.plain),
            [this, current](object_ptr object) { return ReadUnit(*current, object); }, kSplitRoom, kSplitTurn);
        source = [entries] { return entries->next(); };
    } else {
        std::shared_ptr<LdapHelper::search_cursor> cursor = m_session->open_search(request, names);
        source = [this, cursor, current]() -> std::optional<TReadUnit> {
            const object_ptr object = cursor->next();
            if (!object) return std::nullopt;
            return ReadUnit(*current, object);
        };
    }
    return CUnitEnumerator([this, source](CUnit& unit) {
        // An object the file could not carry exactly is left out: the
        // backup fails once every object has been read and checked.
        while (std::optional<TReadUnit> read = source()) {
            if (m_unitCheck && !m_unitCheck->Record(read->unit.m_name, read->dn, std::move(read->examined))) continue;
            unit = std::move(read->unit);
            return true;
        }
        return false;
    });
}

CLdsStorage::TReadUnit CLdsStorage::ReadUnit(const TSchema::value_type& type, const object_ptr& object) const
{
    TReadUnit read;
    read.dn = object->get_dn();
    read.unit = MakeUnit(type, object);
    if (m_unitCheck) read.examined = m_unitCheck->Examine(read.unit, read.dn);
    // Once prepared, the writer needs no value: they are freed here, on
    // the thread that decoded them.
    if (m_prepare && read.examined.faults.empty() && m_prepare(read.unit)) read.unit.m_attributes.clear();
    return read;
}

CLdsStorage::TSplit CLdsStorage::SplitSearch(const search_request& request, const char16_t* caller)
{
    if (m_splitSessions.size() < kSplitParts) return {};
    // Objects are split by the USN of their creation, at the quantiles of
    // the USNs the objects hold now, so that each part holds about as many
    // objects whatever the USNs' spread (objects made in one bulk hold one
    // narrow band of them). The last range is open, and the first also
    // takes an object without uSNCreated, so every object falls in exactly
    // one part, also one made meanwhile.
    // The parts are plain searches, which this kind of server answers
    // several times faster than paged ones, unless the server's size limit
    // cuts the plain read of the USNs short: the parts are then paged.
    std::vector<uint64_t> usns;
    bool readable = true;
    const auto readUsns = [&](LdapHelper::search_cursor& cursor) {
        usns.clear();
        while (const object_ptr object = cursor.next()) {
            const std::u16string text = object->get_values(u"uSNCreated").as_string();
            if (text.empty()) continue;
            uint64_t usn = 0;
            if (!ParseUsn(text, usn)) readable = false;
            usns.push_back(usn);
        }
    };
    // Part i of kSplitParts between the bounds (bounds[i - 1] <= USN < bounds[i]);
    // the first also takes the objects without a USN, the last is open.
    const auto partsAt = [&](const std::vector<std::u16string>& bounds) {
        std::vector<std::pair<LdapHelper::session_ptr, search_request>> parts;
        for (size_t i = 0; i < kSplitParts; ++i) {
            std::u16string range;
            if (i == 0) range = u"(|(!(uSNCreated>=" + bounds[0] + u"))(!(uSNCreated=*)))";
            else if (i + 1 == kSplitParts) range = u"(uSNCreated>=" + bounds[i - 1] + u")";
            else range = u"(&(uSNCreated>=" + bounds[i - 1] + u")(!(uSNCreated>=" + bounds[i] + u")))";
            search_request part = request;
            part.filter = u"(&" + request.filter + range + u")";
            parts.emplace_back(m_splitSessions[i], std::move(part));
        }
        return parts;
    };
    bool plain = true;
    try {
        // The USNs themselves are read in concurrent parts split evenly up to
        // the server's highest USN: a part never holds more than all of them,
        // so this is never slower than one search, and objects spread over
        // the USNs are read several times faster.
        const uint64_t highest = HighestCommittedUsn();
        if (highest >= kSplitParts) {
            std::vector<std::u16string> even;
            for (size_t i = 1; i < kSplitParts; ++i)
                even.push_back(torva::from_utf8(std::to_string(highest / kSplitParts * i)));
            readUsns(*LdapHelper::open_parallel_search(partsAt(even), {u"uSNCreated"}, kSplitQueue, true));
        } else {
            readUsns(*m_session->open_plain_search(request, {u"uSNCreated"}));
        }
    } catch (const LdapHelper::size_limit_exception&) {
        plain = false;
        readUsns(*m_session->open_search(request, {u"uSNCreated"}));
    }
    if (!readable || usns.empty()) return {};
    std::sort(usns.begin(), usns.end());
    std::vector<std::u16string> bounds;
    std::u16string listed;
    for (size_t i = 1; i < kSplitParts; ++i) {
        bounds.push_back(torva::from_utf8(std::to_string(usns[usns.size() * i / kSplitParts])));
        listed += (i > 1 ? u" " : u"") + bounds.back();
    }
    WriteTrace(u"%s %d concurrent %s searches of %d objects, split at USN %s", caller, static_cast<int>(kSplitParts),
               plain ? u"plain" : u"paged", static_cast<int>(usns.size()), listed);
    return {partsAt(bounds), plain};
}

uint64_t CLdsStorage::HighestCommittedUsn()
{
    // Read afresh: objects may have been made since the last search.
    try {
        const object_ptr root = m_session->open_object(u"*", {u"highestCommittedUSN"});
        uint64_t usn = 0;
        if (root && ParseUsn(root->get_values(u"highestCommittedUSN").as_string(), usn)) return usn;
    } catch (const std::exception& e) {
        WriteTraceEx("[bcp::CLdsStorage::HighestCommittedUsn] ", e);
    }
    return 0;
}

CUnit CLdsStorage::MakeUnit(const TSchema::value_type& type, const object_ptr& object) const
{
    CUnit unit(type.first);
    for (const auto& [name, info] : type.second.attributes)
        unit.m_attributes.emplace_hint(unit.m_attributes.end(), name, object->take_values(name.c_str()));
    DumpUnit(GetTrace(), unit, m_scheme);
    return unit;
}

// ---- keys, IDs and DNs ---------------------------------------------------

std::u16string CLdsStorage::GetObjectPKInfo(const std::u16string& typeName, EType& type)
{
    const auto it = m_scheme.find(typeName);
    if (it == m_scheme.end()) {
        WriteTrace(TRC_WARNING, u"[bcp::CLdsStorage::GetObjectPKInfo] Object type not found in m_schema!");
        return {};
    }
    std::u16string name;
    if (!FindPrimaryKey(it->second.attributes, name, type)) {
        WriteTrace(TRC_WARNING, u"[bcp::CLdsStorage::GetObjectPKInfo] Object PK not found in TAttrubutes!");
        return {};
    }
    return name;
}

// An ID has to be one string, so a MultiString key gives its first value, and an empty list gives
// an empty ID. A type that ValueToText cannot convert is read as a string.
std::u16string CLdsStorage::GetAttribute(const attr_value& value, EType type)
{
    std::u16string text;
    if (type == EType::MultiString) {
        WriteTrace(TRC_WARNING, u"[bcp::CLdsStorage::GetAttribute] multi_string as PK! Use first record");
        const auto strings = value.as_strings();
        return strings.empty() ? std::u16string() : strings.front();
    }
    if (ValueToText(type, value, text)) return text;
    WriteTrace(TRC_WARNING, u"[bcp::CLdsStorage::GetAttribute] Unknown attribute type! Try to get string");
    return StringValueToText(value);
}

std::u16string CLdsStorage::GetObjectID(const CUnit& unit)
{
    EType type = static_cast<EType>(0);
    const std::u16string key = GetObjectPKInfo(unit.m_name, type);
    // For an unknown unit type the key name is empty and matches no attribute, so the ID is empty
    // too. Save relies on this to reach its own check of the type without an exception.
    const auto it = unit.m_attributes.find(key);
    if (it == unit.m_attributes.end()) {
        WriteTrace(TRC_WARNING, u"[bcp::CLdsStorage::GetObjectID] Current unit has no PK!");
        return {};
    }
    return GetAttribute(it->second, type);
}

std::u16string CLdsStorage::GetObjectDN(const TSchema::value_type& schemaEntry, const std::u16string& id)
{
    // Made for every object a restore compares: no trace of its own.
    return schemaEntry.second.prefix + id + u"," + schemaEntry.second.dn + SecurityDomainDN();
}

const std::u16string& CLdsStorage::SecurityDomainDN()
{
    // The run's own domain does not move during the run.
    if (m_securityDomainDN.empty()) m_securityDomainDN = GetDomainDN(m_session);
    return m_securityDomainDN;
}

std::optional<std::u16string> CLdsStorage::KeyText(const attr_value& value, EType type)
{
    if (value.blocks() == 0) return std::nullopt;
    return GetAttribute(value, type);
}

void CLdsStorage::GetIdList(const std::u16string& typeName, CServerObjects& objects)
{
    CTraceScope scope(GetTrace(), u"[bcp::CLdsStorage::GetIdList] ", u"Load objects ID for type: %s", typeName);
    // Only the security domain that a restore writes into: objects of the
    // same classes elsewhere on the server (another security domain) are
    // neither matched nor deleted as excess.
    const std::u16string& domainDN = SecurityDomainDN();
    EType type = static_cast<EType>(0);
    const std::u16string key = GetObjectPKInfo(typeName, type);
    // The schema's attributes, the key among them.
    LdapHelper::attribute_list names;
    const auto info = m_scheme.find(typeName);
    if (info != m_scheme.end())
        for (const auto& [name, attribute] : info->second.attributes) names.push_back(name);
    if (names.empty()) names.push_back(u"objectClass");

    size_t found = 0;
    // An object's key and digests; each attribute is read once, after the
    // key: its values are taken, not copied.
    // The key's text is made when the object is recorded, on this thread,
    // since making it may write to the trace.
    struct TReadObject {
        attr_value key;
        CServerObjects::TPrepared prepared;
    };
    const auto prepare = [&](const object_ptr& object) {
        TReadObject read;
        if (!key.empty()) read.key = object->get_values(key.c_str());
        read.prepared = objects.Prepare(object->get_dn(), std::nullopt, [&object](const std::u16string& name) {
            return object->take_values(name.c_str());
        });
        return read;
    };
    const auto record = [&](TReadObject read) {
        CServerObjects::TPrepared& object = read.prepared;
        if (!key.empty()) object.key = KeyText(read.key, type);
        WriteTrace(u"[bcp::CLdsStorage::GetIdList] ID %s with name %s and PK type %s added to list",
                   object.key ? *object.key : std::u16string(u"(none)"), typeName, TypeToText(type));
        objects.Record(std::move(object));
        ++found;
    };
    const search_request request = ClassSearch(domainDN.c_str(), LdapHelper::SCOPE_SUBTREE, typeName);
    // The comparison reads every schema attribute of the objects: for the
    // type that holds nearly all of them that read is split as a backup's,
    // and each part's thread digests its objects; they are recorded here
    // in the parts' fixed turns.
    std::optional<TSplit> split;
    if (typeName == kSplitType) {
        split = SplitSearch(request, u"[bcp::CLdsStorage::GetIdList]");
        if (split->parts.empty()) split.reset();
    }
    if (split) {
        const size_t room = std::max<size_t>(1, kCompareQueue / split->parts.size());
        LdapHelper::parallel_entries<TReadObject> entries(
            LdapHelper::open_part_cursors(split->parts, names, split->plain),
            [&prepare](object_ptr object) { return prepare(object); }, room, std::max<size_t>(1, room / 4));
        while (std::optional<TReadObject> read = entries.next()) record(std::move(*read));
    } else {
        m_session->search_each(request, names, [&](const object_ptr& object) { record(prepare(object)); });
    }
    WriteTrace(u"[bcp::CLdsStorage::GetIdList] objectsList.size: %d", static_cast<int>(found));
}

size_t CLdsStorage::CountBelow(const std::u16string& dn)
{
    size_t entries = 0;
    m_session->search_each(LdapHelper::search_request(dn.c_str(), LdapHelper::SCOPE_SUBTREE, u"(objectClass=*)"),
                           {u"objectClass"}, [&entries](const object_ptr&) { ++entries; });
    // A subtree search returns the object at dn too, so it is subtracted: five entries mean four
    // below. The check keeps an empty result from wrapping size_t round to a huge count.
    return entries > 0 ? entries - 1 : 0;
}

// ---- the restore's plan --------------------------------------------------

void CLdsStorage::PlanRestore(SmartPtr<IReader> file, bool createMissing, bool deleteExcess,
                              CUnitSelection selection, const CFileUnits* units)
{
    m_fileUnits = units;
    m_fromUnits = false;
    m_planFile = std::move(file);
    m_selection = std::move(selection);
    m_planCreateMissing = createMissing;
    m_planDeleteExcess = deleteExcess;
    m_planned = false;
}

std::unordered_map<std::u16string, std::u16string> CLdsStorage::OthersInContainer(const std::u16string& typeName)
{
    std::unordered_map<std::u16string, std::u16string> others;
    const auto entry = m_scheme.find(typeName);
    if (entry == m_scheme.end()) return others;
    // A created object's DN lies directly in the container: an entry of
    // another class there makes its creation fail.
    const std::u16string container = entry->second.dn + SecurityDomainDN();
    m_session->search_each(
        search_request(container.c_str(), LdapHelper::SCOPE_ONELEVEL, u"(!(objectClass=" + typeName + u"))"),
        {u"objectClass"}, [&others](const object_ptr& object) {
            const auto classes = object->get_values(u"objectClass").as_strings();
            others.emplace(FoldDn(object->get_dn()), classes.empty() ? std::u16string(u"?") : classes.back());
        });
    return others;
}

CTypePlan* CLdsStorage::PlanOf(const std::u16string& typeName)
{
    for (CTypePlan& plan : m_plans)
        if (plan.Type() == typeName) return &plan;
    return nullptr;
}

namespace {

// Whether two schemas have the same unit types with the same attributes.
bool SameTypes(const TSchema& a, const TSchema& b)
{
    if (a.size() != b.size()) return false;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (x->first != y->first || x->second.attributes.size() != y->second.attributes.size()) return false;
        for (auto p = x->second.attributes.begin(), q = y->second.attributes.begin();
             p != x->second.attributes.end(); ++p, ++q)
            if (p->first != q->first || p->second.type != q->second.type || p->second.pk != q->second.pk)
                return false;
    }
    return true;
}

} // namespace

void CLdsStorage::ReadServerObjects()
{
    m_plans.clear();
    m_serverObjects.clear();
    for (const auto& entry : m_scheme) {
        const TSchema::value_type* type = &entry;
        // An object at the DN its key gives it is kept without its DN.
        CServerObjects& objects =
            m_serverObjects
                .try_emplace(entry.first, entry.second.attributes,
                             [this, type](const std::u16string& key) { return GetObjectDN(*type, key); })
                .first->second;
        GetIdList(entry.first, objects);
        m_plans.emplace_back(entry.first, [this, type](const std::u16string& key) { return GetObjectDN(*type, key); });
    }
}

void CLdsStorage::ReadServer()
{
    CTraceScope scope(GetTrace(), u"[bcp::CLdsStorage::ReadServer] ");
    m_serverRead = true;
    m_serverReadFailure = nullptr;
    try {
        ForgetPassword();
        ReadServerObjects();
    } catch (...) {
        WriteTrace(TRC_WARNING, u"[bcp::CLdsStorage::ReadServer] The read failed; the plan says so");
        m_serverReadFailure = std::current_exception();
    }
}

void CLdsStorage::Plan()
{
    if (!m_planFile) return;
    CTraceScope scope(GetTrace(), u"[bcp::CLdsStorage::Plan] ");
    ForgetPassword();
    m_goesWithParent.clear();
    // What the server holds, every type before the first write.
    if (!m_serverRead) {
        ReadServerObjects();
    } else if (m_serverReadFailure) {
        std::exception_ptr failure = m_serverReadFailure;
        m_serverRead = false;
        m_serverReadFailure = nullptr;
        std::rethrow_exception(failure);
    }
    m_serverRead = false; // a further plan reads the server again
    // The keys of the file's units, one unit at a time.
    std::map<std::u16string, size_t> unknown;
    size_t units = 0;
    m_decisions.Clear();
    m_pendingPlace.reset();
    m_nextPlace = 0;
    // Every unit read has its place, in the order the transfer reads them.
    uint32_t place = 0;
    m_fromUnits = m_fileUnits && m_fileUnits->Usable() && SameTypes(m_fileUnits->Schema(), m_scheme);
    if (m_fromUnits) {
        WriteTrace(u"[bcp::CLdsStorage::Plan] The file's units as its test read them");
        for (const CFileUnits::TUnit& unit : m_fileUnits->Units()) {
            const std::u16string& type = m_fileUnits->Types()[unit.type];
            CTypePlan* plan = PlanOf(type);
            const std::optional<std::u16string> id = m_fileUnits->Key(unit);
            if (!plan || !m_selection.Selects(type, id.value_or(u""))) continue;
            ++units;
            plan->FileUnit(unit.index, id, CTypePlan::TKept{unit.held, unit.digest});
        }
    } else {
        m_planFile->Reset();
        while (m_planFile->MoveNext()) {
            CUnitEnumerator enumerator = m_planFile->GetCurrent();
            enumerator.Reset();
            while (enumerator.MoveNext()) {
                const CUnit& unit = enumerator.Current();
                const uint32_t at = place++;
                CTypePlan* plan = PlanOf(unit.m_name);
                if (!plan) {
                    if (!m_selection.TouchesType(unit.m_name)) continue;
                    ++units;
                    ++unknown[unit.m_name];
                    continue;
                }
                EType type = static_cast<EType>(0);
                const std::u16string key = GetObjectPKInfo(unit.m_name, type);
                const auto value = unit.m_attributes.find(key);
                const std::optional<std::u16string> id =
                    value == unit.m_attributes.end() ? std::nullopt : KeyText(value->second, type);
                // A unit left out of the selection is neither compared nor written.
                if (!m_selection.Selects(unit.m_name, id.value_or(u""))) continue;
                ++units;
                plan->FileUnit(at, id);
            }
        }
    }
    std::vector<std::u16string> conflicts;
    for (const auto& [type, count] : unknown)
        conflicts.push_back(type + u": the server's schema version " + torva::itow(m_serverVersion.Major, 10) + u"." +
                            torva::itow(m_serverVersion.Minor, 10) + u" has no such unit type, so the file's " +
                            torva::itow(static_cast<int64_t>(count)) +
                            u" units of it cannot be restored; restore onto a server whose schema version has it");
    // Only a type selected whole has excess objects: of a type selected in
    // part, or not at all, the file's other units are not compared.
    for (CTypePlan& plan : m_plans)
        plan.Decide(m_serverObjects.at(plan.Type()), OthersInContainer(plan.Type()), m_planCreateMissing,
                    m_planDeleteExcess && m_selection.SelectsWholeType(plan.Type()), conflicts, m_decisions,
                    m_planDeleteExcess);
    // A selection leaves the server objects of the types it does not take
    // whole as they are, the ones below an object -dl deletes among them.
    std::vector<std::pair<std::u16string, std::u16string>> kept;
    if (m_planDeleteExcess && !m_selection.Empty())
        for (const CTypePlan& plan : m_plans) {
            if (m_selection.SelectsWholeType(plan.Type())) continue;
            // In the order the objects were read.
            std::vector<std::pair<uint32_t, std::pair<std::u16string, std::u16string>>> left;
            CServerObjects::CReader objects = m_serverObjects.at(plan.Type()).ByDn();
            for (CServerObjects::TObject object; objects.Next(object);) {
                if (object.key && plan.IsTarget(object.number)) continue; // checked as a target
                left.push_back({object.number, {plan.Type() + u" " + object.key.value_or(u"(no key)"), object.dn}});
            }
            std::sort(left.begin(), left.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            for (auto& each : left) kept.push_back(std::move(each.second));
        }
    m_goesWithParent = CheckDeletedSubtrees(m_plans, conflicts, kept);
    WriteTrace(u"[bcp::CLdsStorage::Plan] %d units of the file, %d conflicts", static_cast<int>(units),
               static_cast<int>(conflicts.size()));
    if (!conflicts.empty()) {
        for (const auto& text : conflicts) ConsoleExplain(text);
        const std::u16string count = torva::itow(static_cast<int64_t>(conflicts.size()));
        ConsoleExplain(u"the restore is refused before writing anything: " + count +
                       (conflicts.size() == 1 ? u" conflict" : u" conflicts") + u" between the file and the server");
        Guard::ThrowInvalidOperationException(u"Restore plan",
                                              u"LDS: " + count + u" conflicts between the backup file and the server",
                                              GUARD_SOURCE("LDSStorage", "bcp::CLdsStorage::Plan"));
    }
    m_plannedUnits = units;
    m_savedUnits = 0;
    m_planned = true;
    if (m_observer) m_observer->Planned(units);
}

// ---- writing units -------------------------------------------------------

void CLdsStorage::Save(const CUnit& unit)
{
    WriteTrace(u"[bcp::CLdsStorage::Save] Save without flags \u2014 create new, not delete existing");
    Save(unit, true);
}

// Call it before the first Save. In a preview the server's objects are still listed and compared
// and the observer is told the outcome, but no object is written or deleted. The observer may be
// null; the pointer is kept, so it must stay valid through Flush.
void CLdsStorage::SetRestoreObserver(IRestoreObserver* observer, bool previewOnly)
{
    m_observer = observer;
    m_previewOnly = previewOnly;
}

void CLdsStorage::Save(const CUnit& unit, bool isCreateNew)
{
    CTraceScope scope(GetTrace(), u"[bcp::CLdsStorage::Save] ");
    ForgetPassword();
    if (!m_planned)
        Guard::ThrowInvalidOperationException(u"Save", u"LDS: a restore is planned before its first unit is saved",
                                              GUARD_SOURCE("LDSStorage", "bcp::CLdsStorage::Save"));
    // The unit's place among those the plan read.
    const uint32_t place = m_pendingPlace ? *m_pendingPlace : m_nextPlace++;
    m_pendingPlace.reset();
    if (!m_selection.Empty()) {
        const bool known = m_scheme.count(unit.m_name) != 0;
        if (!(known ? m_selection.Selects(unit.m_name, GetObjectID(unit)) : m_selection.TouchesType(unit.m_name))) {
            WriteTrace(u"[bcp::CLdsStorage::Save] Object %s left out: not selected", unit.m_name);
            return;
        }
    }
    // The dump fails for a type the server's schema does not know; the plan
    // has refused a file holding one.
    const auto type = m_scheme.find(unit.m_name);
    if (type != m_scheme.end()) DumpUnit(GetTrace(), unit, m_scheme);
    const std::u16string id = GetObjectID(unit);
    WriteTrace(u"[bcp::CLdsStorage::Save] Object %s with ID %s processed", unit.m_name, id);

    CTypePlan* plan = PlanOf(unit.m_name);
    if (type == m_scheme.end() || !plan) {
        WriteTrace(TRC_WARNING, u"[bcp::CLdsStorage::Save] Object type not found in m_schema!");
        return;
    }
    // The plan's decision for the unit at this place, when it is this unit.
    std::optional<TUnitDecision> target;
    if (const TUnitDecision* decision = m_decisions.At(place);
        decision && decision->kind != TUnitDecision::EKind::None && decision->keyHash == TextHash(id))
        target = *decision;
    if (target && target->usual) target->dn = GetObjectDN(*type, id);
    CServerObjects& server = m_serverObjects.at(unit.m_name);
    const bool exists = target && server.Holds(target->number);
    if (!exists && (!isCreateNew || !target)) {
        if (isCreateNew || m_planCreateMissing)
            Guard::ThrowInvalidOperationException(u"Save", u"LDS: the unit " + unit.m_name + u" " + id +
                                                               u" is not the one the restore planned",
                                                  GUARD_SOURCE("LDSStorage", "bcp::CLdsStorage::Save"));
        WriteTrace(u"[bcp::CLdsStorage::Save] Object %s with ID %s will not created in LDS", unit.m_name, id);
        ++m_savedUnits;
        Tell([this, type = unit.m_name, id] { m_observer->Skipped(type, id); });
        return;
    }
    const std::u16string& dn = target->dn;
    if (!exists) WriteTrace(u"[bcp::CLdsStorage::Save] Object %s with ID %s will be created in LDS", unit.m_name, id);
    // A new object takes every attribute the unit holds, an existing one
    // only those whose values differ from the server's.
    const std::vector<std::u16string> differing = server.Differing(target->number, unit);
    const bool write = !exists || !differing.empty();
    object_ptr object;
    if (write && !m_previewOnly)
        object = exists ? m_session->existing_object(dn.c_str())
                        : m_session->add_object(dn.c_str(), unit.m_name.c_str());
    auto next = differing.begin();
    for (const auto& [name, info] : type->second.attributes) {
        const auto value = unit.m_attributes.find(name);
        if (value == unit.m_attributes.end()) {
            WriteTrace(TRC_WARNING, u"[bcp::CLdsStorage::Save] Attribute (m_shema) %s not found in Unit!", name);
            continue;
        }
        WriteTrace(u"[bcp::CLdsStorage::Save] Attribute (m_shema) %s processed", name);
        if (next != differing.end() && *next == name) {
            ++next;
            if (object) object->set_values(name.c_str(), value->second);
        }
    }
    ++m_savedUnits;
    if (!write) {
        WriteTrace(u"[bcp::CLdsStorage::Save] Object %s with ID %s unchanged", unit.m_name, id);
        Tell([this, type = unit.m_name, id] { m_observer->Unchanged(type, id); });
        return;
    }
    TWrite sent{object, unit.m_name, id, dn, differing, !exists};
    // A later unit with the same ID compares with what this one wrote.
    server.Written(target->number, unit);
    if (!object) {
        if (m_observer) {
            if (exists) {
                m_observer->Updated(unit.m_name, id, differing);
                m_observer->UpdatedValues(ValueChanges(dn, unit, type->second.attributes, differing));
            } else {
                m_observer->Created(unit.m_name, id);
            }
        }
        return;
    }
    FinishWrite();
    try {
        object->commit_begin();
    } catch (const std::exception& e) {
        ConsoleExplainA(torva::to_utf8((sent.created ? u"creating " : u"updating ") + sent.type + u" " + sent.id +
                                       u" at " + sent.dn) +
                        " failed: " + e.what());
        throw;
    }
    m_inFlight = std::move(sent);
}

bool CLdsStorage::SaveIfUnchanged(const CFileUnits& units, const CFileUnits::TUnit& unit)
{
    if (!m_planned || !m_fromUnits || &units != m_fileUnits) return false;
    const std::u16string& type = units.Types()[unit.type];
    const std::u16string id = units.Key(unit).value_or(u"");
    if (!m_selection.Empty() && !m_selection.Selects(type, id)) {
        WriteTrace(u"[bcp::CLdsStorage::Save] Object %s left out: not selected", type);
        return true;
    }
    // Save takes this unit if it is not settled here.
    m_pendingPlace = unit.index;
    const TUnitDecision* target = PlanOf(type) ? m_decisions.At(unit.index) : nullptr;
    const auto server = m_serverObjects.find(type);
    if (!target || target->kind == TUnitDecision::EKind::None || server == m_serverObjects.end() ||
        !(target->unchanged || server->second.Matches(target->number, unit.held, unit.digest)))
        return false;
    m_pendingPlace.reset();
    ++m_savedUnits;
    WriteTrace(u"[bcp::CLdsStorage::Save] Object %s with ID %s unchanged", type, id);
    Tell([this, type, id] { m_observer->Unchanged(type, id); });
    return true;
}

std::vector<TValueChange> CLdsStorage::ValueChanges(const std::u16string& dn, const CUnit& unit,
                                                    const TAttributes& attributes,
                                                    const std::vector<std::u16string>& names)
{
    const object_ptr object = m_session->open_object(dn.c_str(), LdapHelper::attribute_list(names.begin(), names.end()));
    if (!object) {
        ConsoleExplain(u"the server's values of " + unit.m_name + u" at " + dn +
                       u" cannot be shown: the object is gone since the restore compared it");
        return {};
    }
    std::vector<TValueChange> changes;
    changes.reserve(names.size());
    for (const std::u16string& name : names)
        changes.push_back({name, attributes.at(name).type, object->get_values(name.c_str()), unit.m_attributes.at(name)});
    return changes;
}

void CLdsStorage::Tell(std::function<void()> event)
{
    if (!m_observer) return;
    if (m_inFlight.object) m_afterInFlight.push_back(std::move(event));
    else event();
}

void CLdsStorage::FinishWrite()
{
    TWrite write = std::move(m_inFlight);
    m_inFlight = TWrite();
    std::vector<std::function<void()>> after = std::move(m_afterInFlight);
    m_afterInFlight.clear();
    if (!write.object) return;
    try {
        write.object->commit_end();
    } catch (const std::exception& e) {
        // The server's answer names neither the object nor the attribute.
        std::u16string text = (write.created ? u"creating " : u"updating ") + write.type + u" " + write.id + u" at " +
                              write.dn + (write.attributes.size() == 1 ? u" (attribute " : u" (attributes ");
        for (size_t i = 0; i < write.attributes.size(); ++i) text += (i ? u", " : u"") + write.attributes[i];
        ConsoleExplainA(torva::to_utf8(text) + ") failed: " + e.what());
        throw;
    }
    // Told once the server has taken it, so that the counts are of what was done.
    if (m_observer) {
        if (write.created) m_observer->Created(write.type, write.id);
        else m_observer->Updated(write.type, write.id, write.attributes);
        for (const auto& event : after) event();
    }
}

std::map<std::u16string, size_t> CLdsStorage::PlannedDeletions() const
{
    std::map<std::u16string, size_t> deletions;
    if (!m_planned || !m_planDeleteExcess) return deletions;
    for (const CTypePlan& plan : m_plans)
        if (!plan.Excess().empty()) deletions[plan.Type()] = plan.Excess().size();
    return deletions;
}

void CLdsStorage::Flush(bool isDeleteExisting)
{
    CTraceScope scope(GetTrace(), u"[bcp::CLdsStorage::Flush] ");
    FinishWrite();
    ForgetPassword();
    if (!m_planned)
        Guard::ThrowInvalidOperationException(u"Flush", u"LDS: the restore was not planned",
                                              GUARD_SOURCE("LDSStorage", "bcp::CLdsStorage::Flush"));
    // Every unit of the file is created, updated, unchanged or skipped, or
    // the run fails: a restore that silently does nothing is no success.
    if (m_savedUnits != m_plannedUnits) {
        ConsoleExplain(torva::itow(static_cast<int64_t>(m_plannedUnits - std::min(m_plannedUnits, m_savedUnits))) +
                       u" of the file's " + torva::itow(static_cast<int64_t>(m_plannedUnits)) +
                       u" units were neither written nor found unchanged on the server");
        Guard::ThrowInvalidOperationException(u"Flush", u"LDS: not every unit of the backup file was restored",
                                              GUARD_SOURCE("LDSStorage", "bcp::CLdsStorage::Flush"));
    }
    if (!isDeleteExisting) {
        WriteTrace(u"[bcp::CLdsStorage::Flush] Setting \"isDeleteExisting\" set to false, do not delete objects");
        return;
    }
    if (!m_planDeleteExcess)
        Guard::ThrowInvalidOperationException(u"Flush", u"LDS: the restore was planned without deleting",
                                              GUARD_SOURCE("LDSStorage", "bcp::CLdsStorage::Flush"));
    for (const CTypePlan& plan : m_plans) {
        const std::u16string& type = plan.Type();
        WriteTrace(u"[bcp::CLdsStorage::Flush] Check object %s by schema", type);
        CTraceScope typeScope(GetTrace(), u"[bcp::CLdsStorage::Flush] ", u"deleting object: %s", type);
        if (plan.Excess().empty()) WriteTrace(u"[bcp::CLdsStorage::Flush] No objects of type %s to delete", type);
        for (const auto& excess : plan.Excess()) {
            const std::u16string id = excess.key ? *excess.key : std::u16string(u"(no key)");
            const std::u16string& dn = excess.dn;
            if (m_goesWithParent.count(FoldDn(dn))) {
                WriteTrace(u"[bcp::CLdsStorage::Flush] Object with ID: %s and DN: %s goes with the object above it",
                           id, dn);
                if (m_observer) m_observer->Deleted(type, id, dn, 0);
                continue;
            }
            if (m_previewOnly) {
                WriteTrace(u"[bcp::CLdsStorage::Flush] Preview: object with ID: %s and DN: %s would be deleted", id,
                           dn);
                if (m_observer) m_observer->Deleted(type, id, dn, CountBelow(dn));
                continue;
            }
            WriteTrace(u"[bcp::CLdsStorage::Flush] Delete object with ID: %s and DN: %s", id, dn);
            try {
                m_session->remove_object(dn.c_str());
            } catch (const std::exception& e) {
                WriteTraceEx("[bcp::CLdsStorage::Flush] ", e);
                ConsoleExplainA(torva::to_utf8(u"deleting " + type + u" " + id + u" at " + dn) + " failed: " +
                                e.what());
                throw;
            }
            if (m_observer) m_observer->Deleted(type, id, dn, 0);
        }
    }
}

} // namespace bcp
