#pragma once
// bcp::CLdsStorage: the storage on the directory server. As a reader it is
// the source of a backup, as a writer the target of a restore.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ldap/Session.h"
#include "model/Backup.h"
#include "model/Schema.h"
#include "storage/RestoreObserver.h"
#include "storage/ServerObjects.h"
#include "support/Secret.h"
#include "support/Trace.h"

namespace bcp {

class CLdsStorage : private torva::CTraceObject, public virtual IReader, public virtual IWriter {
public:
    // Opens the session to the server and loads the unit types of the
    // server's schema version.
    CLdsStorage(const std::u16string& server, uint32_t port, bool useSsl, const std::u16string& user,
                const std::u16string& password, SmartPtr<torva::ITraceService> trace);
    ~CLdsStorage() override;

    // IEnumerator<CUnitEnumerator>: the unit types and their units.
    void Reset() override;
    bool MoveNext() override;
    CUnitEnumerator GetCurrent() override;

    // IReader
    TSchemaVersion GetSchemaVersion() override;
    torva::_time_t GetBackupDate() override;
    TDomainInfo GetDomainInfo() override;

    // IWriter
    void Save(const CUnit& unit, bool isCreateNew) override;
    void Save(const CUnit& unit) override;
    void SetSchemaVersion(const TSchemaVersion& version, bool isIgnoreDifference) override;
    void SetBackupDate(const torva::_time_t& date) override;
    void SetDomainInfo(const TDomainInfo& info) override;
    void Flush(bool isDeleteExisting) override;

    // Tells observer of every object a restore touches. With previewOnly
    // the restore reads and compares as always but writes nothing.
    void SetRestoreObserver(IRestoreObserver* observer, bool previewOnly);

    // Fails when the server's schema version has no unit types: a backup
    // would then hold no object and a restore would write none. Typically
    // the version reads 0.0 because the account may not read it.
    void RequireUnitTypes();
    // The unit types of the server's schema version.
    const TSchema& Schema() const { return m_scheme; }

private:
    // Says on standard error which version was read where, and why it
    // probably reads so.
    void ExplainMissingUnitTypes(const TSchemaVersion& version);

    CUnit MakeUnit(const TSchema::value_type& type, const LdapHelper::object_ptr& object);
    // The request as concurrent searches over parts of the objects, each on a
    // connection of its own; null without the further connections or when
    // the objects' USNs cannot be read. caller: the trace's prefix.
    std::unique_ptr<LdapHelper::search_cursor> SplitSearch(const LdapHelper::search_request& request,
                                                           const LdapHelper::attribute_list& names,
                                                           const char16_t* caller);
    std::u16string GetObjectPKInfo(const std::u16string& typeName, EType& type);
    std::u16string GetAttribute(const attr_value& value, EType type);
    std::u16string GetObjectID(const CUnit& unit);
    std::u16string GetObjectDN(const TSchema::value_type& schemaEntry, const std::u16string& id);
    // objects: when given, also receives each object's digests.
    std::map<std::u16string, std::u16string> GetIdList(const std::u16string& typeName,
                                                       CServerObjects* objects = nullptr);
    // The DN of the security domain a restore writes into, looked up once.
    const std::u16string& SecurityDomainDN();
    // The number of entries below dn.
    size_t CountBelow(const std::u16string& dn);
    // Waits for the answer to the last write, which fails here if it failed.
    void FinishWrite();
    void PrepareSave(const std::u16string& typeName);
    void PostSave(const std::u16string& typeName, const std::u16string& id);
    // The domainDNS objects of a global catalog or domain controller.
    LdapHelper::object_list SearchADDomains(const LdapHelper::server_info& server);
    // Wipes the password once no further session will need it, after the
    // further connections of the split searches are open.
    void ForgetPassword();
    // Opens the further connections once; without them nothing is split.
    void OpenSplitSessions();

    LdapHelper::session_ptr m_session;
    std::vector<LdapHelper::session_ptr> m_splitSessions; // the further connections of split searches
    bool m_splitOpened = false;
    TSchema m_scheme;
    TSchema::const_iterator m_current;
    bool m_beforeFirst = false;
    std::u16string m_user;
    // Held only while a session may still be opened with it.
    torva::CSecretText m_password;
    bool m_passwordForgotten = false;
    bool m_useSsl = false;
    std::u16string m_domainDN;
    std::map<std::u16string, std::map<std::u16string, std::u16string>> m_objectsIDlist;
    // Per unit type: what the server objects hold, for the comparison.
    std::map<std::u16string, CServerObjects> m_serverObjects;
    std::u16string m_securityDomainDN;
    // The object whose write was sent last and not yet answered: the next
    // unit is read and compared while the server works on it.
    LdapHelper::object_ptr m_inFlight;
    IRestoreObserver* m_observer = nullptr;
    bool m_previewOnly = false;
    TSchemaVersion m_serverVersion;   // as the constructor read it
    std::u16string m_schemaVersionDN; // the object the version was read from
};

} // namespace bcp
