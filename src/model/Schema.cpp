/*
 * Holds the table that says which directory object types a backup covers, under which prefix and
 * DN they lie, and which attributes they have. The repository maps a schema version to such a
 * table and hands out copies of it. MoveToNextType and FindPrimaryKey let a caller walk the types
 * and find the key attribute of one. The names serve as lookup keys: DumpUnit finds a unit's type
 * by the name given here and its attributes by the row names.
 */
#include "model/Schema.h"

#include <initializer_list>

namespace bcp {

namespace {

struct AttributeRow {
    const char16_t* name;
    EType type;
    bool pk;
};

TUnitInfo MakeUnitInfo(const char16_t* prefix, const char16_t* dn, std::initializer_list<AttributeRow> rows)
{
    TUnitInfo info;
    info.prefix = prefix;
    info.dn = dn;
    for (const auto& row : rows) info.attributes.insert({row.name, TAttributeInfo{row.type, row.pk}});
    return info;
}

// The table of schema version 7.17.
TSchema MakeSchema717()
{
    using enum EType;
    TSchema schema;
    // Each dn ends in a comma, so that the rest of a distinguished name can follow it directly.
    // Each type has one row marked true, the key that FindPrimaryKey returns; a second one would
    // go unnoticed there, as the search stops at the first.
    schema.insert({u"velmoraTWOMS",
                   MakeUnitInfo(u"CN=", u"CN=Operational Management Servers,CN=Tarnwick 5.0 Configuration,",
                                {
                                    {u"velmoraTWOMSSID", SID, true},
                                    {u"velmoraTWOMSParentSID", SID, false},
                                    {u"velmoraTWProductVersionMajor", Int, false},
                                    {u"velmoraTWProductVersionMinor", Int, false},
                                    {u"velmoraTWProductBuild", Int, false},
                                    {u"velmoraTWProductLicense", MultiString, false},
                                    {u"velmoraTWPolicyLink", MultiString, false},
                                    {u"velmoraTWOMSUAFilter", String, false},
                                    {u"velmoraTWOMSArchiveJournalSchedule", String, false},
                                    {u"velmoraTWOMSCertificate", Blob, false},
                                    {u"velmoraTWOMSHttpTransportSettings", Blob, false},
                                    {u"velmoraTWOMSMailSettings", String, false},
                                    {u"velmoraTWOMSSecurityDescriptor", Blob, false},
                                    {u"velmoraTWOMSShedule", String, false},
                                })});
    schema.insert({u"velmoraTWPolicyObject",
                   MakeUnitInfo(u"CN=", u"CN=Policies,CN=Tarnwick 5.0 Configuration,",
                                {
                                    {u"velmoraTWObjectGuid", GUID, true},
                                    {u"velmoraTWPolicyVersion", Int, false},
                                    {u"velmoraTWPolicyRevision", Int, false},
                                    {u"velmoraTWPolicyType", String, false},
                                    {u"velmoraTWPolicyBase", String, false},
                                    {u"velmoraTWPolicyDevices", String, false},
                                })});
    // The only type here with the prefix OU=, the naming attribute of an organizational unit; the
    // others use CN=.
    schema.insert({u"organizationalUnit", MakeUnitInfo(u"OU=", u"CN=Organizational Units,",
                                                       {
                                                           {u"velmoraTWObjectGuid", GUID, true},
                                                           {u"velmoraTWPolicyLink", MultiString, false},
                                                       })});
    // A row matches an attribute of a unit only in this exact spelling, Tw or TW, since a unit
    // keeps its attributes in a std::map keyed by name. A new row that holds key material has to
    // be named in IsSecretAttribute too, or DumpUnit would trace its value.
    schema.insert({u"computer", MakeUnitInfo(u"CN=", u"CN=Computers,",
                                             {
                                                 {u"velmoraTWObjectSid", SID, true},
                                                 {u"velmoraTWOMSParentSID", SID, false},
                                                 {u"velmoraTWProductVersionMajor", Int, false},
                                                 {u"velmoraTWProductVersionMinor", Int, false},
                                                 {u"velmoraTwProductLicense", MultiString, false},
                                                 {u"velmoraTWProductBuild", Int, false},
                                                 {u"velmoraTwComputerOsType", Int, false},
                                                 {u"velmoraTwComputerCriticalityLevel", Int, false},
                                                 {u"velmoraTWComputerfAgent", Bool, false},
                                                 {u"velmoraTWOMSHttpTransportSettings", Blob, false},
                                                 {u"velmoraTWOMSShedule", String, false},
                                                 {u"velmoraTWComputerRegWSDepartement", String, false},
                                                 {u"velmoraTWComputerRegWSLocation", String, false},
                                                 {u"velmoraTWComputerRegWSNumber", String, false},
                                                 {u"velmoraTWComputerRegWSSystem", String, false},
                                                 {u"velmoraTWComputerMosswynKeyInfoImit", Blob, false},
                                                 {u"velmoraTWComputerMosswynPlantNumber", String, false},
                                                 {u"velmoraTWComputerMosswynPublicKey", Blob, false},
                                                 {u"velmoraTWComputerMosswynSyncData", Blob, false},
                                                 {u"velmoraTWComputerMosswynVK", Blob, false},
                                             })});
    return schema;
}

} // namespace

// A further version needs one more insert here, with a table of its own.
CSchemaRepository::CSchemaRepository() { m_schemes.insert({TSchemaVersion{7, 17}, MakeSchema717()}); }

TSchema CSchemaRepository::GetSchema(TSchemaVersion version)
{
    const auto it = m_schemes.find(version);
    // An unknown version gives an empty schema and no exception, so the caller has to test for it;
    // DumpUnit would throw for any unit with such a schema. A known one is returned as a copy.
    return it == m_schemes.end() ? TSchema() : it->second;
}

std::vector<TSchemaVersion> CSchemaRepository::Versions()
{
    std::vector<TSchemaVersion> versions;
    for (const auto& [version, schema] : m_schemes) versions.push_back(version);
    return versions;
}

SmartPtr<ISchemaRepository> GetSchemaRepository()
{
    // Built on first use, kept until process exit.
    static SmartPtr<ISchemaRepository> repository;
    if (!repository) repository = SmartPtr<ISchemaRepository>(new CSchemaRepository());
    return repository;
}

// Steps as CUnitEnumerator::MoveNext does for a list. The caller sets beforeFirst to begin, and
// current is assigned then without being read. With the four types of 7.17 it returns true four
// times and then false; current stays at the end, so further calls give false too. An empty schema
// gives false at once.
bool MoveToNextType(const TSchema& schema, TSchema::const_iterator& current, bool& beforeFirst)
{
    if (beforeFirst) {
        beforeFirst = false;
        current = schema.begin();
    } else if (current != schema.end()) {
        ++current;
    }
    return current != schema.end();
}

// Stops at the first attribute marked as key. Without one, name and type keep their old content,
// so they count only when the result is true.
bool FindPrimaryKey(const TAttributes& attributes, std::u16string& name, EType& type)
{
    for (const auto& [attributeName, info] : attributes) {
        if (info.pk) {
            name = attributeName;
            type = info.type;
            return true;
        }
    }
    return false;
}

// Compares exactly, case included, so a row renamed in MakeSchema717 has to be renamed here as
// well. velmoraTWComputerMosswynPublicKey is not in the list, so DumpUnit traces it like other
// Blob values.
bool IsSecretAttribute(const std::u16string& name)
{
    return name == u"velmoraTWComputerMosswynKeyInfoImit" || name == u"velmoraTWComputerMosswynSyncData" ||
           name == u"velmoraTWComputerMosswynVK";
}

} // namespace bcp
