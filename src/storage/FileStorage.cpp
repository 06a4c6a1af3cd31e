/*
 * Turns header records and units into XML or date text and back, and keeps them in one container
 * held by m_storage. For a backup, SetSchemaVersion loads m_scheme, Save makes a unit's markup and
 * posts it to m_writer, and Flush waits for the writer before it completes the file. For a
 * restore, Reset loads m_scheme from the version record, MoveNext steps m_current through its
 * types, and GetCurrent gives an enumerator that reads the units of one type on demand. The schema
 * decides which types are accepted and which attributes are written, so it must be loaded before
 * units are saved or read.
 */
#include "storage/FileStorage.h"

#include <vector>

#include "model/BackupHelper.h"
#include "storage/BackupDecoder.h"
#include "storage/BackupFormat.h"
#include "support/Base64.h"
#include "support/ComError.h"
#include "support/Guard.h"
#include "support/Guid.h"
#include "support/Strings.h"
#include "support/Text.h"
#include "support/Value.h"
#include "support/Xml.h"
#include "support/XmlWriter.h"

namespace bcp {

using torva::element;
using torva::Guard;
using torva::pdocument;
using torva::pnode;

namespace fmt = backup_format;

namespace {

// Spare buffers kept for the preparer: as many as units may wait between it and the file.
constexpr size_t kSpareBuffers = 512;

// The restore's reader: it takes what the decoder makes and stops at the
// first text that leaves it nothing to use; the test of the file has named
// every problem before a restore begins.
class CReaderSink final : public IProblemSink {
public:
    explicit CReaderSink(const char* function) : m_function(function) {}

    // Returning lets the decoder carry on; throwing ends the decoding and reaches the caller of
    // the read method. Only Unsafe is let through.
    void Problem(const TProblem& problem) override
    {
        switch (problem.kind) {
        case EProblem::Unsafe: return;
        case EProblem::BadValue:
            // The first failure is passed on with its own type and message. A bad value that
            // brings no cause is reported as a damaged unit instead.
            if (problem.cause) std::rethrow_exception(problem.cause);
            [[fallthrough]];
        case EProblem::Unreadable:
            Guard::ThrowArgumentException(fmt::kUnitElement, u"Damaged unit: " + problem.what,
                                          GUARD_SOURCE("FileStorage", m_function));
        case EProblem::NotXml:
            Guard::ThrowArgumentException(u"XML text", problem.what, GUARD_SOURCE("FileStorage", m_function));
        case EProblem::NotFound:
            Guard::ThrowArgumentException(problem.node, u"Node not found", GUARD_SOURCE("FileStorage", m_function));
        }
    }
    bool Strict() const override { return false; }

private:
    // A bare pointer, not a copy: the name must outlive the sink. The methods below pass string
    // literals.
    const char* m_function;
};

// The reader's trace of each attribute it looks for.
class CUnitTrace final : public IUnitObserver {
public:
    explicit CUnitTrace(const torva::CTraceObject& owner) : m_owner(owner) {}

    // A null text means the unit has no such attribute, which is a warning and not a failure.
    // Found text is cut for the trace, so a large blob does not flood it.
    void Attribute(const std::u16string& name, const std::u16string* text) override
    {
        m_owner.WriteTrace(u"[bcp::CFileStorage::MakeUnit] condition: %s", std::u16string(fmt::kUnitElement) + u"/" + name);
        if (!text)
            m_owner.WriteTrace(torva::TRC_WARNING, u"[bcp::CFileStorage::MakeUnit] Attribute %s not found in Unit!",
                               name);
        else
            m_owner.WriteTrace(u"[bcp::CFileStorage::MakeUnit] data: %s", LeftText(*text, 64));
    }

private:
    // A reference to the storage that is decoding; the observer lives only for one MakeUnit call.
    const torva::CTraceObject& m_owner;
};

} // namespace

// The trace is moved into the base first, so the container gets it through GetTrace() and not from
// the emptied parameter. m_current starts at the end of an empty schema, so asking for the current
// type before Reset and MoveNext throws.
CFileStorage::CFileStorage(std::u16string path, bool rewrite, SmartPtr<torva::ITraceService> trace)
    : CTraceObject(std::move(trace)),
      m_current(m_scheme.end()),
      m_storage(new CComStorage(std::move(path), rewrite, GetTrace()))
{
}

// A compound file allows an element name 31 characters at most. A text of 36 characters loses its
// last five, one of 31 or fewer is used whole. Names must therefore differ within their first 31
// characters.
std::u16string CFileStorage::MakeStreamName(const std::u16string& guidText)
{
    return guidText.size() >= 32 ? guidText.substr(0, 31) : guidText;
}

// ---- header records -------------------------------------------------------

void CFileStorage::WriteRecord(const std::u16string& streamName, const std::u16string& text)
{
    // The file is written by one thread at a time: units posted before go first.
    if (m_writer) m_writer->Drain();
    m_storage->WriteBackupInfo(streamName, text);
}

void CFileStorage::SetBackupDate(const torva::_time_t& date)
{
    torva::CTraceScope scope(GetTrace(), u"[bcp::CFileStorage::SetBackupDate] ");
    const std::u16string text = torva::SystemTime2Iso8601Time(date.systemtime());
    WriteTrace(u"[bcp::CFileStorage::SetBackupDate] DateTime: %s", text);
    WriteRecord(fmt::kDateRecord, text);
}

void CFileStorage::SetDomainInfo(const TDomainInfo& info)
{
    torva::CTraceScope scope(GetTrace(), u"[bcp::CFileStorage::SetDomainInfo] ");
    std::u16string xml;
    {
        // Declared before doc and so destroyed after it. The text is copied out to xml, which
        // outlives the block, and both are gone before the record is written.
        [[maybe_unused]] torva::CoInitializeEx com;
        pdocument doc;
        pnode root = doc << element(fmt::kDomainElement);
        root << element(fmt::kDomainCnElement) << info.cn;
        root << element(fmt::kDomainDnElement) << info.dn;
        root << element(fmt::kDomainIdElement) << info.id;
        root << element(fmt::kDomainNameElement) << info.name;
        doc.normalize_text();
        xml = doc.get_root().get_xml();
    }
    WriteTrace(u"[bcp::CFileStorage::SetDomainInfo] Domain Info: %s", xml);
    WriteRecord(fmt::kDomainRecord, xml);
}

void CFileStorage::SetSchemaVersion(const TSchemaVersion& version, bool /*isIgnoreDifference*/)
{
    torva::CTraceScope scope(GetTrace(), u"[bcp::CFileStorage::SetSchemaVersion] ");
    m_scheme = GetSchemaRepository()->GetSchema(version);
    // Replacing the schema invalidates iterators into the old one, so the position has to be set
    // anew.
    m_current = m_scheme.end();
    m_beforeFirst = false;
    DumpSchema(GetTrace(), m_scheme);
    WriteTrace(u"[bcp::CFileStorage::SetSchemaVersion] m_scheme.size: %d", static_cast<int>(m_scheme.size()));
    std::u16string xml;
    {
        [[maybe_unused]] torva::CoInitializeEx com;
        pdocument doc;
        pnode root = doc << element(fmt::kVersionElement);
        root << element(fmt::kMajorElement) << torva::itow(version.Major, 10);
        root << element(fmt::kMinorElement) << torva::itow(version.Minor, 10);
        doc.normalize_text();
        xml = doc.get_root().get_xml();
    }
    WriteTrace(u"[bcp::CFileStorage::SetSchemaVersion] Schema Version: %s", xml);
    WriteRecord(fmt::kVersionRecord, xml);
}

TSchemaVersion CFileStorage::GetSchemaVersion()
{
    torva::CTraceScope scope(GetTrace(), u"[bcp::CFileStorage::GetSchemaVersion] ");
    const std::u16string text = m_storage->ReadBackupInfo(fmt::kVersionRecord);
    WriteTrace(u"[bcp::CFileStorage::GetSchemaVersion] Schema Version: %s", text);
    // The sink makes a damaged record an exception, so the version returned is not one left half
    // decoded after a reported error.
    CReaderSink sink("bcp::CFileStorage::GetSchemaVersion");
    TSchemaVersion version;
    DecodeSchemaVersion(text, sink, version);
    return version;
}

torva::_time_t CFileStorage::GetBackupDate()
{
    torva::CTraceScope scope(GetTrace(), u"[bcp::CFileStorage::GetBackupDate] ");
    const std::u16string text = m_storage->ReadBackupInfo(fmt::kDateRecord);
    WriteTrace(u"[bcp::CFileStorage::GetBackupDate] DateTime: %s", text);
    CReaderSink sink("bcp::CFileStorage::GetBackupDate");
    torva::SystemTime date;
    DecodeBackupDate(text, sink, date);
    return torva::_time_t::mktime(date, true);
}

TDomainInfo CFileStorage::GetDomainInfo()
{
    torva::CTraceScope scope(GetTrace(), u"[bcp::CFileStorage::GetDomainInfo] ");
    const std::u16string text = m_storage->ReadBackupInfo(fmt::kDomainRecord);
    CReaderSink sink("bcp::CFileStorage::GetDomainInfo");
    TDomainInfo info;
    DecodeDomainInfo(text, sink, info);
    DumpDomain(GetTrace(), info);
    return info;
}

// ---- writing units --------------------------------------------------------

void CFileStorage::Save(const CUnit& unit, bool /*isCreateNew*/)
{
    WriteTrace(u"[bcp::CFileStorage::Save] Save with flags \u2014 just save");
    // The cast picks the one-argument Save, so both forms write by the same path. The flag plays
    // no part: each call adds a stream.
    static_cast<IWriter*>(this)->Save(unit);
}

void CFileStorage::Save(const CUnit& unit)
{
    WriteTrace(u"[bcp::CFileStorage::Save] unit.m_name: %s", unit.m_name);
    const auto type = m_scheme.find(unit.m_name);
    if (type == m_scheme.end())
        Guard::ThrowIndexOutOfRangeException(u"unit.m_name", u"",
                                             GUARD_SOURCE("FileStorage", "bcp::CFileStorage::Save"));
    // Empty means that no preparer made the markup, so it is made here. Otherwise the swap takes
    // the ready text over without copying it.
    const bool prepared = !unit.m_prepared.empty();
    if (prepared) m_xml.swap(unit.m_prepared);
    else GetXml(type->second.attributes, unit, m_xml);
    // Traced before Post, which takes the text and leaves a spent buffer in m_xml.
    WriteTrace(u"[bcp::CFileStorage::Save] unitData: %s", m_xml);
    // A new GUID for each call keeps units of one type in separate streams; saving the same unit
    // twice writes it twice.
    const std::u16string streamName = MakeStreamName(torva::CGuid().toString());
    if (!m_writer) {
        // Made by the first Save, so a storage used only for reading has no writer. The callback
        // holds its own copy of m_storage and not this.
        m_writer = std::make_unique<CUnitWriter>(
            [storage = m_storage](const std::u16string& data, const std::u16string& storageName,
                                  const std::u16string& name) {
                storage->BackupUnit(data, storageName, name);
            });
    }
    // A unit that could not be written fails a later Save, or Flush.
    m_writer->Post(m_xml, unit.m_name, streamName);
    if (prepared) {
        // The spent buffer Post gave back goes to the preparer again.
        std::lock_guard lock(m_buffers->mutex);
        // With 512 spares already kept the buffer is not moved, and the assignment below drops its
        // contents.
        if (m_buffers->spare.size() < kSpareBuffers) m_buffers->spare.push_back(std::move(m_xml));
        // A moved-from string has unspecified contents. Starting from an empty one, the next swap
        // leaves that unit's m_prepared empty.
        m_xml = std::u16string();
    }
}

// The callable reads m_scheme through this, so it must not outlive the storage, nor run while
// SetSchemaVersion or Reset replaces the schema. The spare buffers are shared with Save under
// their mutex.
TUnitPreparer CFileStorage::GetUnitPreparer()
{
    // The schema is set by now and stays as it is for the transfer.
    return [this, buffers = m_buffers](CUnit& unit) {
        const auto type = m_scheme.find(unit.m_name);
        if (type == m_scheme.end()) return false;  // Save fails it
        std::u16string text;
        {
            // The lock covers only the taking of a buffer; the markup is built outside it, so Save
            // is not held up. With no spare left, a new string serves.
            std::lock_guard lock(buffers->mutex);
            if (!buffers->spare.empty()) {
                text = std::move(buffers->spare.back());
                buffers->spare.pop_back();
            }
        }
        GetXml(type->second.attributes, unit, text);
        // A unit's markup is never empty: it has its element at least.
        unit.m_prepared = std::move(text);
        return true;
    };
}

void CFileStorage::Flush(bool /*isDeleteExisting*/)
{
    WriteTrace(u"[bcp::CFileStorage::Flush] CFileStorage flush \u2014 do nothing");
    // The one thing flushing does here: the transfer ended well, so once
    // every unit is written the temporary file becomes the backup file.
    if (m_writer) m_writer->Drain();
    // Not reached when Drain throws for a unit that failed to be written: without Complete, a file
    // being replaced stays as it was.
    m_storage->Complete();
    WriteTrace(u"[bcp::CFileStorage::Flush] Backup file completed");
}

// The schema drives the loop, not the unit: with a, b and c in the schema and a, c and d in the
// unit, a and c are written, b is traced as missing and d is left out. A reused buffer is cleared
// but keeps its capacity.
void CFileStorage::GetXml(const TAttributes& attributes, const CUnit& unit, std::u16string& xml) const
{
    // Written straight as text: the same markup a document of the unit
    // serialises to, without building the document.
    xml.clear();
    xml.reserve(4096);
    torva::xml_writer out(xml);
    out.start(fmt::kUnitElement);
    out.attribute(fmt::kTypeAttribute, unit.m_name);
    std::u16string text;
    for (const auto& [name, info] : attributes) {
        WriteTrace(u"[bcp::CFileStorage::GetXml] Current attribute: %s", name);
        const auto value = unit.m_attributes.find(name);
        if (value == unit.m_attributes.end()) {
            WriteTrace(torva::TRC_WARNING, u"[bcp::CFileStorage::GetXml] Current attribute is not found");
            continue;
        }
        // An empty blob still writes its element, which keeps it apart from an attribute the unit
        // lacks.
        if (info.type == EType::Blob) {
            // Base64 needs no escaping: it goes straight into the markup.
            const auto& bytes = value->second.data();
            out.start(name);
            if (!bytes.empty()) torva::base64::EncodeTo(out.plain_content(), bytes.data(), bytes.size());
            out.end();
        } else if (info.type == EType::MultiString) {
            // Each string gets its own child element, so no separator is needed and empty strings
            // keep their place: "a" and "" give two children, an empty list gives none.
            out.start(name);
            for (const auto& s : value->second.as_strings()) {
                out.start(fmt::kStringElement);
                out.text(s);
                out.end();
            }
            out.end();
        } else if (ValueToText(info.type, value->second, text)) {
            out.start(name);
            out.text(text);
            out.end();
        } else {
            // The markup is half written here, but Save has not posted it yet, and the next GetXml
            // clears the buffer.
            Guard::ThrowArgumentException(u"EType", u"Incorrect unit attrubute type!",
                                          GUARD_SOURCE("FileStorage", "bcp::CFileStorage::GetXml"));
        }
    }
    out.end();
}

// ---- reading units --------------------------------------------------------

CUnit CFileStorage::MakeUnit(const std::u16string& text, const std::u16string& type, const TUnitInfo& info) const
{
    CReaderSink sink("bcp::CFileStorage::MakeUnit");
    CUnitTrace observer(*this);
    CUnit unit;
    // DecodeUnit asks for it; the reader makes no use of it.
    std::u16string key;
    DecodeUnit(text, type, info, type, sink, unit, key, &observer);
    DumpUnit(GetTrace(), unit, m_scheme);
    return unit;
}

void CFileStorage::Reset()
{
    torva::CTraceScope scope(GetTrace(), u"[bcp::CFileStorage::Reset] ");
    m_scheme = GetSchemaRepository()->GetSchema(GetSchemaVersion());
    m_current = m_scheme.end();
    WriteTrace(u"[bcp::CFileStorage::Reset] m_scheme.size: %d", static_cast<int>(m_scheme.size()));
    // The end position alone cannot tell a walk not yet begun from one that is over; this flag
    // does, so the next MoveNext starts at the first type.
    m_beforeFirst = true;
}

// The reference points into m_scheme and is valid until the schema is replaced.
const std::u16string& CFileStorage::CurrentType() const
{
    if (m_current == m_scheme.end())
        Guard::ThrowIndexOutOfRangeException(u"Current object", u"m_schema is empty!",
                                             GUARD_SOURCE("FileStorage", "bcp::CFileStorage::CurrentType"));
    return m_current->first;
}

// Reads one unit by name without touching the position of MoveNext. A stream that cannot be opened
// throws here, whereas the enumerator of GetCurrent skips it.
CUnit CFileStorage::ReadUnit(const std::u16string& type, const std::u16string& stream)
{
    const auto info = m_scheme.find(type);
    if (info == m_scheme.end())
        Guard::ThrowIndexOutOfRangeException(u"type", type, GUARD_SOURCE("FileStorage", "bcp::CFileStorage::ReadUnit"));
    std::u16string text;
    if (!m_storage->RestoreUnitText(type, stream, text))
        Guard::ThrowArgumentException(type + u"/" + stream, u"Unit cannot be read",
                                      GUARD_SOURCE("FileStorage", "bcp::CFileStorage::ReadUnit"));
    return MakeUnit(text, type, info->second);
}

bool CFileStorage::MoveNext() { return MoveToNextType(m_scheme, m_current, m_beforeFirst); }

// Units come in directory order, which need not be the order they were saved in.
CUnitEnumerator CFileStorage::GetCurrent()
{
    if (m_current == m_scheme.end())
        Guard::ThrowIndexOutOfRangeException(u"Current object", u"m_schema is empty!",
                                             GUARD_SOURCE("FileStorage", "bcp::CFileStorage::GetCurrent"));
    const std::u16string& type = m_current->first;
    WriteTrace(u"[bcp::CFileStorage::GetCurrent] Object Type: %s", type);
    std::vector<std::u16string> names;
    // A type whose storage cannot be opened gives an enumerator without units, so a walk over all
    // types goes on. Other exceptions pass through.
    try {
        names = m_storage->RestoreUnitNames(type);
    } catch (const torva::ESystemException& e) {
        WriteTrace(torva::TRC_WARNING,
                   u"[bcp::CFileStorage::GetCurrent] Objects with type %s are missing in backup file. Error: %s", type,
                   torva::from_utf8(e.what()));
        names.clear();
    }
    // One stream at a time: each unit is read and made when it is asked for.
    auto pending = std::make_shared<std::vector<std::u16string>>(std::move(names));
    // A copy of the position: a later MoveNext does not shift this enumerator to another type. It
    // still points into m_scheme, so Reset or SetSchemaVersion must not run while the enumerator
    // is in use.
    const TSchema::const_iterator current = m_current;
    size_t next = 0;
    // Captures this, so the enumerator must not outlive the storage. A copy of the callable shares
    // the list of names but counts on from its own next.
    return CUnitEnumerator([this, pending, current, next](CUnit& unit) mutable {
        std::u16string text;
        while (next < pending->size()) {
            // Advanced before the read, so a unit that throws is not tried again by the next call.
            // Of three names with the second unopenable, the calls give the first, the third, then
            // false.
            const std::u16string& name = (*pending)[next++];
            if (!m_storage->RestoreUnitText(current->first, name, text)) continue;
            unit = MakeUnit(text, current->first, current->second);
            return true;
        }
        return false;
    });
}

} // namespace bcp
