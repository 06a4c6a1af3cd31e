#pragma once
// bcp::CLdsStorage: the storage on the directory server. As a reader it is
// the source of a backup, as a writer the target of a restore.

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ldap/Session.h"
#include "model/Backup.h"
#include "model/Schema.h"
#include "storage/BackupUnitCheck.h"
#include "storage/FileUnits.h"
#include "storage/RestoreObserver.h"
#include "storage/RestorePlan.h"
#include "storage/ServerObjects.h"
#include "storage/UnitSelection.h"
#include "support/Secret.h"
#include "support/Trace.h"

namespace bcp {

// Opens a bound session: (server, ssl, user, password); user and password
// null for the caller's own credentials.
using TSessionFactory = std::function<LdapHelper::session_ptr(const LdapHelper::server_info& info, bool ssl,
                                                              const char16_t* user, const char16_t* password)>;

class CLdsStorage : private torva::CTraceObject, public virtual IReader, public virtual IWriter {
public:
    // Opens the session to the server and loads the unit types of the
    // server's schema version.
    CLdsStorage(const std::u16string& server, uint32_t port, bool useSsl, const std::u16string& user,
                const std::u16string& password, SmartPtr<torva::ITraceService> trace);
    // The same with every session, the first and the further ones, opened by open.
    CLdsStorage(TSessionFactory open, const std::u16string& server, uint32_t port, bool useSsl,
                const std::u16string& user, const std::u16string& password, SmartPtr<torva::ITraceService> trace);
    ~CLdsStorage() override;

    // IEnumerator<CUnitEnumerator>: the unit types and their units.
    void Reset() override;
    bool MoveNext() override;
    CUnitEnumerator GetCurrent() override;

    // IReader
    TSchemaVersion GetSchemaVersion() override;
    torva::_time_t GetBackupDate() override;
    TDomainInfo GetDomainInfo() override;
    void SetUnitPreparer(TUnitPreparer prepare) override { m_prepare = std::move(prepare); }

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

    // Makes this storage the target of a restore of file: once the schema
    // version is settled, and before any unit is saved, every unit of file
    // is read and matched with the server's objects of its type, and every
    // conflict between them is decided. A conflict refuses the restore with
    // nothing written, each one named on standard error. The flags are
    // those the transfer will pass to Save and Flush.
    // With a selection only its units are compared and written, and
    // deleteExcess deletes only objects of the types it selects whole.
    // units: the file's units as its test read them, held by the caller
    // until the restore ends; when they were read with the unit types of
    // the server's schema, the plan takes the units' keys from them instead
    // of reading the file, and SaveIfUnchanged may settle a unit.
    void PlanRestore(SmartPtr<IReader> file, bool createMissing, bool deleteExcess,
                     CUnitSelection selection = {}, const CFileUnits* units = nullptr);
    // Reads what the server holds of every type, as the plan compares it,
    // ahead of the plan, so that the caller may test the file meanwhile.
    // Throws nothing: a failure is thrown by the plan, where the read would
    // otherwise have failed (after the check of the schema versions).
    void ReadServer();
    // The plan took the file's units from the units given to PlanRestore.
    bool PlannedFromUnits() const { return m_planned && m_fromUnits; }
    // Once planned from units: accounts for the unit as Save would when the
    // server object it goes to already holds its values, or when a
    // selection leaves it out, and returns true; false when the unit has to
    // be read and saved.
    bool SaveIfUnchanged(const CFileUnits& units, const CFileUnits::TUnit& unit);
    // The plan has passed and the restore writes (it is no preview): from
    // here on a failure leaves the server changed in part.
    bool Writing() const { return m_planned && !m_previewOnly; }
    // Per type, the server objects the planned restore deletes (or would
    // delete when it previews); only types with any, none without deleting.
    std::map<std::u16string, size_t> PlannedDeletions() const;

    // Fails when the server's schema version has no unit types: a backup
    // would then hold no object and a restore would write none. Typically
    // the version reads 0.0 because the account may not read it.
    void RequireUnitTypes();
    // The unit types of the server's schema version.
    const TSchema& Schema() const { return m_scheme; }

    // As a reader: each object that a backup file could not carry exactly
    // is told to sink (without one, to the trace) and left out of the units;
    // once every type is read, the enumeration fails if there was any. A
    // security domain whose identity the file could not carry fails
    // GetDomainInfo the same way.
    void SetUnitFaultSink(CBackupUnitCheck::TFaultSink sink) { m_faultSink = std::move(sink); }
    // The objects found so far that a backup could not carry exactly.
    size_t InexactObjects() const
    {
        return (m_unitCheck ? m_unitCheck->InexactObjects() : 0) + (m_domainInexact ? 1 : 0);
    }

private:
    // Says on standard error which version was read where, and why it
    // probably reads so.
    void ExplainMissingUnitTypes(const TSchemaVersion& version);

    CUnit MakeUnit(const TSchema::value_type& type, const LdapHelper::object_ptr& object) const;
    // One entry of a backup's search, made into its unit and examined by
    // the unit check, on the thread that read it; prepared by the writer's
    // preparer unless the check found faults.
    struct TReadUnit {
        CUnit unit;
        std::u16string dn;
        CBackupUnitCheck::TExamined examined;
    };
    TReadUnit ReadUnit(const TSchema::value_type& type, const LdapHelper::object_ptr& object) const;
    // The server's highestCommittedUSN, 0 when it does not tell.
    uint64_t HighestCommittedUsn();
    // After the last type: names every object that shares its key with
    // another, and fails if any object could not be carried exactly.
    void RequireExactUnits();
    // The DNs of the objects of type in the security domain whose attribute
    // holds value.
    std::vector<std::u16string> KeyHolders(const std::u16string& type, const std::u16string& attribute,
                                           const attr_value& value);
    // The request as concurrent searches over parts of the objects, each on a
    // connection of its own: the parts, and whether they are plain searches;
    // no parts without the further connections or when the objects' USNs
    // cannot be read. caller: the trace's prefix.
    struct TSplit {
        std::vector<std::pair<LdapHelper::session_ptr, LdapHelper::search_request>> parts;
        bool plain = true;
    };
    TSplit SplitSearch(const LdapHelper::search_request& request, const char16_t* caller);
    std::u16string GetObjectPKInfo(const std::u16string& typeName, EType& type);
    std::u16string GetAttribute(const attr_value& value, EType type);
    std::u16string GetObjectID(const CUnit& unit);
    // The text of the key value, none when the value holds none.
    std::optional<std::u16string> KeyText(const attr_value& value, EType type);
    std::u16string GetObjectDN(const TSchema::value_type& schemaEntry, const std::u16string& id);
    // Records every object of the type in the security domain, with its key
    // and digests, into objects.
    void GetIdList(const std::u16string& typeName, CServerObjects& objects);
    // Reads the server and the file and decides every unit; throws when a
    // conflict stands in the way.
    void Plan();
    // Records what the server holds of every type into m_serverObjects and
    // makes the plan of each type.
    void ReadServerObjects();
    CTypePlan* PlanOf(const std::u16string& typeName);
    // The entries directly in the type's container that are not of the
    // type: folded DN -> their most specific class.
    std::unordered_map<std::u16string, std::u16string> OthersInContainer(const std::u16string& typeName);
    // The DN of the security domain a restore writes into, looked up once.
    const std::u16string& SecurityDomainDN();
    // The number of entries below dn.
    size_t CountBelow(const std::u16string& dn);
    // The server's values and the unit's of the attributes an update of the
    // object at dn would replace, read again for this object only: the
    // comparison keeps digests, not values.
    std::vector<TValueChange> ValueChanges(const std::u16string& dn, const CUnit& unit, const TAttributes& attributes,
                                           const std::vector<std::u16string>& names);
    // Waits for the answer to the last write, which fails here if it failed,
    // saying on standard error what failed.
    void FinishWrite();
    // The domainDNS objects of a global catalog or domain controller.
    LdapHelper::object_list SearchADDomains(const LdapHelper::server_info& server);
    // Wipes the password once no further session will need it, after the
    // further connections of the split searches are open.
    void ForgetPassword();
    // Opens the further connections once; without them nothing is split.
    void OpenSplitSessions();

    TSessionFactory m_open;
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
    std::optional<TDomainInfo> m_domainInfo;  // as GetDomainInfo read it last
    // The check of the units read, made by Reset.
    std::unique_ptr<CBackupUnitCheck> m_unitCheck;
    CBackupUnitCheck::TFaultSink m_faultSink;
    // The writer's work on each unit, done on the threads that read them.
    TUnitPreparer m_prepare;
    bool m_domainInexact = false;  // the security domain's identity is not exact as text
    // Per unit type: what the server objects hold, for the comparison.
    std::map<std::u16string, CServerObjects> m_serverObjects;
    std::u16string m_securityDomainDN;
    // The restore's plan: its file and flags, and per type of m_scheme (in
    // its order) the decisions.
    SmartPtr<IReader> m_planFile;
    bool m_planCreateMissing = true;
    bool m_planDeleteExcess = false;
    CUnitSelection m_selection;
    bool m_planned = false;
    const CFileUnits* m_fileUnits = nullptr;
    bool m_fromUnits = false;          // the plan took the file's units from m_fileUnits
    bool m_serverRead = false;         // ReadServer has read the server ahead of the plan
    std::exception_ptr m_serverReadFailure;
    std::vector<CTypePlan> m_plans;
    // Per unit of the file with a key, by its place among the units the
    // plan read: where it goes.
    CUnitDecisions m_decisions;
    // The place of the unit Save takes next: that of the unit
    // SaveIfUnchanged last left to it, else the next one of the file.
    std::optional<uint32_t> m_pendingPlace;
    uint32_t m_nextPlace = 0;
    // Folded DNs of excess objects that go with an excess object above them.
    std::set<std::u16string> m_goesWithParent;
    size_t m_plannedUnits = 0; // units of the file the plan decided
    size_t m_savedUnits = 0;   // units Save accounted for
    // The write sent last and not yet answered: the next unit is read and
    // compared while the server works on it.
    struct TWrite {
        LdapHelper::object_ptr object;
        std::u16string type, id, dn;
        std::vector<std::u16string> attributes; // those written
        bool created = false;
    };
    TWrite m_inFlight;
    // What the observer is told once the write in flight is answered: the
    // units that came after it, in their order.
    std::vector<std::function<void()>> m_afterInFlight;
    // Tells the observer at once, or after the write in flight.
    void Tell(std::function<void()> event);
    IRestoreObserver* m_observer = nullptr;
    bool m_previewOnly = false;
    TSchemaVersion m_serverVersion;   // as the constructor read it
    std::u16string m_schemaVersionDN; // the object the version was read from
};

} // namespace bcp
