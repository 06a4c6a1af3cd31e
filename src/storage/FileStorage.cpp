/*
 * Stores a backup as header records and one XML text for each unit, and reads both back through
 * m_storage. When writing, SetSchemaVersion must come before Save, because it loads into m_scheme
 * the attribute lists that GetXml follows, and Flush comes last. When reading, Reset loads the
 * table for the version recorded in the file; then MoveNext selects a unit type and GetCurrent
 * hands out an enumerator that reads one unit at a time through MakeUnit. m_current points into
 * m_scheme, so whatever replaces the table must reset the iterator too.
 */
#include "storage/FileStorage.h"

#include <vector>

#include "model/BackupHelper.h"
#include "support/ComError.h"
#include "support/Guard.h"
#include "support/Guid.h"
#include "support/Strings.h"
#include "support/Text.h"
#include "support/Value.h"
#include "support/Xml.h"
#include "support/XmlWriter.h"

namespace bcp {

using torva::checked_node;
using torva::element;
using torva::Guard;
using torva::nodelist;
using torva::pdocument;
using torva::pnode;
using torva::pnodelist;

namespace {
// GetXml nests this deep for a MultiString attribute. If it ever nests further, raise this limit
// as well, or MakeUnit will refuse the units written here.
constexpr size_t kMaxUnitDepth = 3;
}

// Members are initialised in the order the class declares them: m_scheme comes before m_current,
// so its end() can be taken here. Swapping the two declarations would break this.
CFileStorage::CFileStorage(std::u16string path, bool rewrite, SmartPtr<torva::ITraceService> trace)
    : CTraceObject(std::move(trace)),
      m_current(m_scheme.end()),
      m_storage(new CComStorage(std::move(path), rewrite, GetTrace()))
{
}

// A stream name in a compound file holds at most 31 characters, so a GUID text of 36 characters
// loses its last 5, while one of 31 or fewer is kept whole. The cut name need not become a GUID
// again: GetCurrent gets the names from RestoreUnitNames and passes them back unchanged.
std::u16string CFileStorage::MakeStreamName(const std::u16string& guidText)
{
    return guidText.size() >= 32 ? guidText.substr(0, 31) : guidText;
}

// ---- header records -------------------------------------------------------

void CFileStorage::SetBackupDate(const torva::_time_t& date)
{
    torva::CTraceScope scope(GetTrace(), u"[bcp::CFileStorage::SetBackupDate] ");
    const std::u16string text = torva::SystemTime2Iso8601Time(date.systemtime());
    WriteTrace(u"[bcp::CFileStorage::SetBackupDate] DateTime: %s", text);
    m_storage->WriteBackupInfo(u"Date", text);
}

void CFileStorage::SetDomainInfo(const TDomainInfo& info)
{
    torva::CTraceScope scope(GetTrace(), u"[bcp::CFileStorage::SetDomainInfo] ");
    std::u16string xml;
    {
        // Declared before the document, so it is destroyed after it: locals go in reverse order,
        // and the XML objects must be gone before COM is released. The text lives outside the
        // block and outlasts both.
        [[maybe_unused]] torva::CoInitializeEx com;
        pdocument doc;
        pnode root = doc << element(u"DomainInfo");
        root << element(u"cn") << info.cn;
        root << element(u"dn") << info.dn;
        root << element(u"id") << info.id;
        root << element(u"name") << info.name;
        doc.normalize_text();
        xml = doc.get_root().get_xml();
    }
    WriteTrace(u"[bcp::CFileStorage::SetDomainInfo] Domain Info: %s", xml);
    m_storage->WriteBackupInfo(u"DomainInfo", xml);
}

// The table for the version is loaded before the record is written, and Save relies on it. A
// version with an empty table passes here, but then Save throws for the first unit because it
// finds no type. The difference flag has no effect: a file takes the version it is given.
void CFileStorage::SetSchemaVersion(const TSchemaVersion& version, bool /*isIgnoreDifference*/)
{
    torva::CTraceScope scope(GetTrace(), u"[bcp::CFileStorage::SetSchemaVersion] ");
    m_scheme = GetSchemaRepository()->GetSchema(version);
    // The assignment above replaced the table's elements, so an iterator from before may no longer
    // be used.
    m_current = m_scheme.end();
    m_beforeFirst = false;
    DumpSchema(GetTrace(), m_scheme);
    WriteTrace(u"[bcp::CFileStorage::SetSchemaVersion] m_scheme.size: %d", static_cast<int>(m_scheme.size()));
    std::u16string xml;
    {
        [[maybe_unused]] torva::CoInitializeEx com;
        pdocument doc;
        pnode root = doc << element(u"Version");
        root << element(u"Major") << torva::itow(version.Major, 10);
        root << element(u"Minor") << torva::itow(version.Minor, 10);
        doc.normalize_text();
        xml = doc.get_root().get_xml();
    }
    WriteTrace(u"[bcp::CFileStorage::SetSchemaVersion] Schema Version: %s", xml);
    m_storage->WriteBackupInfo(u"SchemeVersion", xml);
}

TSchemaVersion CFileStorage::GetSchemaVersion()
{
    torva::CTraceScope scope(GetTrace(), u"[bcp::CFileStorage::GetSchemaVersion] ");
    const std::u16string text = m_storage->ReadBackupInfo(u"SchemeVersion");
    WriteTrace(u"[bcp::CFileStorage::GetSchemaVersion] Schema Version: %s", text);
    [[maybe_unused]] torva::CoInitializeEx com;
    pdocument doc(text);
    TSchemaVersion version;
    // These paths repeat the element names that SetSchemaVersion writes; files already written
    // depend on them.
    version.Major = (doc >> checked_node(u"Version/Major")).get_value().as_ulong();
    version.Minor = (doc >> checked_node(u"Version/Minor")).get_value().as_ulong();
    return version;
}

torva::_time_t CFileStorage::GetBackupDate()
{
    torva::CTraceScope scope(GetTrace(), u"[bcp::CFileStorage::GetBackupDate] ");
    const std::u16string text = m_storage->ReadBackupInfo(u"Date");
    WriteTrace(u"[bcp::CFileStorage::GetBackupDate] DateTime: %s", text);
    return torva::_time_t::mktime(torva::Iso8601Time2SystemTime(text), true);
}

TDomainInfo CFileStorage::GetDomainInfo()
{
    torva::CTraceScope scope(GetTrace(), u"[bcp::CFileStorage::GetDomainInfo] ");
    const std::u16string text = m_storage->ReadBackupInfo(u"DomainInfo");
    TDomainInfo info;
    {
        [[maybe_unused]] torva::CoInitializeEx com;
        pdocument doc(text);
        info.cn = (doc >> checked_node(u"DomainInfo/cn")).get_value().as_wstring();
        info.dn = (doc >> checked_node(u"DomainInfo/dn")).get_value().as_wstring();
        info.id = (doc >> checked_node(u"DomainInfo/id")).get_value().as_wstring();
        info.name = (doc >> checked_node(u"DomainInfo/name")).get_value().as_wstring();
    }
    DumpDomain(GetTrace(), info);
    return info;
}

// ---- writing units --------------------------------------------------------

void CFileStorage::Save(const CUnit& unit, bool /*isCreateNew*/)
{
    WriteTrace(u"[bcp::CFileStorage::Save] Save with flags \u2014 just save");
    static_cast<IWriter*>(this)->Save(unit);
}

void CFileStorage::Save(const CUnit& unit)
{
    WriteTrace(u"[bcp::CFileStorage::Save] unit.m_name: %s", unit.m_name);
    // A type missing from m_scheme ends in an exception, also when SetSchemaVersion was not called
    // and the table is still empty.
    const auto type = m_scheme.find(unit.m_name);
    if (type == m_scheme.end())
        Guard::ThrowIndexOutOfRangeException(u"unit.m_name", u"",
                                             GUARD_SOURCE("FileStorage", "bcp::CFileStorage::Save"));
    // The text is complete before BackupUnit is called, so a unit that cannot be converted throws
    // before its stream is begun.
    const std::u16string text = GetXml(type->second.attributes, unit);
    WriteTrace(u"[bcp::CFileStorage::Save] unitData: %s", text);
    const std::u16string streamName = MakeStreamName(torva::CGuid().toString());
    m_storage->BackupUnit(text, unit.m_name, streamName);
}

void CFileStorage::Flush(bool /*isDeleteExisting*/)
{
    WriteTrace(u"[bcp::CFileStorage::Flush] CFileStorage flush \u2014 do nothing");
    // The one thing flushing does here: the transfer ended well, so the
    // temporary file becomes the backup file.
    m_storage->Complete();
    WriteTrace(u"[bcp::CFileStorage::Flush] Backup file completed");
}

// The type's attribute list drives the loop, not the unit, so the elements follow the order of the
// list, and an attribute the list does not name is left out of the file. A MultiString attribute
// with two values becomes one element with two string children.
std::u16string CFileStorage::GetXml(const TAttributes& attributes, const CUnit& unit) const
{
    // Written straight as text: the same markup a document of the unit
    // serialises to, without building the document.
    std::u16string xml;
    xml.reserve(4096);
    torva::xml_writer out(xml);
    out.start(u"Unit");
    out.attribute(u"type", unit.m_name);
    std::u16string text;
    for (const auto& [name, info] : attributes) {
        WriteTrace(u"[bcp::CFileStorage::GetXml] Current attribute: %s", name);
        const auto value = unit.m_attributes.find(name);
        // Leaving the element out keeps the difference between a missing attribute and an empty
        // one: MakeUnit does not add it to the unit either.
        if (value == unit.m_attributes.end()) {
            WriteTrace(torva::TRC_WARNING, u"[bcp::CFileStorage::GetXml] Current attribute is not found");
            continue;
        }
        // An empty list still writes its element, so it comes back as an empty list and not as a
        // missing attribute.
        if (info.type == EType::MultiString) {
            out.start(name);
            for (const auto& s : value->second.as_strings()) {
                out.start(u"string");
                out.text(s);
                out.end();
            }
            out.end();
        } else if (ValueToText(info.type, value->second, text)) {
            out.start(name);
            out.text(text);
            out.end();
        } else {
            Guard::ThrowArgumentException(u"EType", u"Incorrect unit attrubute type!",
                                          GUARD_SOURCE("FileStorage", "bcp::CFileStorage::GetXml"));
        }
    }
    out.end();
    return xml;
}

// ---- reading units --------------------------------------------------------

CUnit CFileStorage::MakeUnit(const std::u16string& text, const TAttributes& attributes) const
{
    [[maybe_unused]] torva::CoInitializeEx com;
    pdocument doc(text);
    const pnode root = doc.get_root();
    // Unit, attribute, string: a unit nests three deep at most, so a deeper
    // one is damaged (or crafted) and refused before any value is read.
    if (const size_t depth = root.element_depth(); depth > kMaxUnitDepth)
        Guard::ThrowArgumentException(u"Unit", u"Damaged unit: elements nested " + torva::itow(int64_t(depth), 10) +
                                                   u" deep, more than " + torva::itow(int64_t(kMaxUnitDepth), 10),
                                      GUARD_SOURCE("FileStorage", "bcp::CFileStorage::MakeUnit"));
    CUnit unit((doc >> checked_node(u"Unit/@type")).get_value().as_wstring());
    for (const auto& [name, info] : attributes) {
        const std::u16string condition = u"Unit/" + name;
        WriteTrace(u"[bcp::CFileStorage::MakeUnit] condition: %s", condition);
        // An element missing from a file written elsewhere leaves the
        // attribute out: a restore then keeps the server's value instead of
        // clearing it.
        const pnodelist found = root >> nodelist(name);
        if (found.length() == 0) {
            WriteTrace(torva::TRC_WARNING, u"[bcp::CFileStorage::MakeUnit] Attribute %s not found in Unit!", name);
            continue;
        }
        const pnode node = found.item(0);
        const std::u16string valueText = node.get_value().as_wstring();
        WriteTrace(u"[bcp::CFileStorage::MakeUnit] data: %s", LeftText(valueText, 64));
        attr_value value;
        if (info.type == EType::MultiString) {
            // The list is built from the string children, because the node's own text in valueText
            // could not show where one string ends and the next begins.
            const pnodelist strings = node >> nodelist(u"string");
            std::vector<std::u16string> list;
            for (int32_t i = 0; i < strings.length(); ++i) list.push_back(strings.item(i).get_value().as_wstring());
            value = MultiStringTextToValue(std::move(list));
        } else if (!TextToValue(info.type, valueText, value)) {
            Guard::ThrowArgumentException(u"EType", u"Incorrect unit attrubute type!",
                                          GUARD_SOURCE("FileStorage", "bcp::CFileStorage::MakeUnit"));
        }
        unit.m_attributes.insert({name, std::move(value)});
    }
    DumpUnit(GetTrace(), unit, m_scheme);
    return unit;
}

void CFileStorage::Reset()
{
    torva::CTraceScope scope(GetTrace(), u"[bcp::CFileStorage::Reset] ");
    // The version comes from the file itself, so units are read with the attribute lists they were
    // written with.
    m_scheme = GetSchemaRepository()->GetSchema(GetSchemaVersion());
    m_current = m_scheme.end();
    WriteTrace(u"[bcp::CFileStorage::Reset] m_scheme.size: %d", static_cast<int>(m_scheme.size()));
    m_beforeFirst = true;
}

bool CFileStorage::MoveNext() { return MoveToNextType(m_scheme, m_current, m_beforeFirst); }

CUnitEnumerator CFileStorage::GetCurrent()
{
    if (m_current == m_scheme.end())
        Guard::ThrowIndexOutOfRangeException(u"Current object", u"m_schema is empty!",
                                             GUARD_SOURCE("FileStorage", "bcp::CFileStorage::GetCurrent"));
    const std::u16string& type = m_current->first;
    WriteTrace(u"[bcp::CFileStorage::GetCurrent] Object Type: %s", type);
    std::vector<std::u16string> names;
    try {
        names = m_storage->RestoreUnitNames(type);
    } catch (const torva::ESystemException& e) {
        WriteTrace(torva::TRC_WARNING,
                   u"[bcp::CFileStorage::GetCurrent] Objects with type %s are missing in backup file. Error: %s", type,
                   torva::from_utf8(e.what()));
        // With no names the enumerator ends on its first call, and the pass can go on to the next
        // type.
        names.clear();
    }
    // One stream at a time: each unit is read and made when it is asked for.
    auto pending = std::make_shared<std::vector<std::u16string>>(std::move(names));
    // A copy of the iterator, so a later MoveNext does not change the type of an enumerator
    // already handed out. Reset and SetSchemaVersion replace m_scheme and so end its use, and the
    // enumerator must not outlive this object.
    const TSchema::const_iterator current = m_current;
    size_t next = 0;
    return CUnitEnumerator([this, pending, current, next](CUnit& unit) mutable {
        std::u16string text;
        while (next < pending->size()) {
            // next moves on before the stream is read, so a unit whose reading throws is not tried
            // again by the following call. A name whose text cannot be restored is passed over,
            // and false is returned when no name is left.
            const std::u16string& name = (*pending)[next++];
            if (!m_storage->RestoreUnitText(current->first, name, text)) continue;
            unit = MakeUnit(text, current->second.attributes);
            return true;
        }
        return false;
    });
}

} // namespace bcp
