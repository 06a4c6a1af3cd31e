#include "storage/BackupCheck.h"

#include <algorithm>
#include <exception>
#include <unordered_map>

#include "storage/BackupDecoder.h"
#include "storage/BackupFormat.h"
#include "support/Guard.h"
#include "support/Strings.h"
#include "support/Text.h"

namespace bcp {

namespace fmt = backup_format;

namespace {

std::u16string Number(size_t n) { return torva::from_utf8(std::to_string(n)); }

std::u16string VersionText(const TSchemaVersion& v)
{
    return torva::itow(v.Major, 10) + u"." + torva::itow(v.Minor, 10);
}

// A failure of the container, with what it found where, when it says.
std::u16string Failure(const TInspection& inspection)
{
    std::u16string text = inspection.Error();
    if (!inspection.detail.empty()) text += u" (" + ShownText(torva::from_utf8(inspection.detail), 200) + u")";
    return text;
}

void Add(std::vector<std::u16string>& problems, const std::u16string& where, const std::u16string& what)
{
    problems.push_back(where + u": " + what);
}

} // namespace

// ---- the file -------------------------------------------------------------

CBackupFileCheck::CBackupFileCheck(std::u16string path)
    : m_path(std::move(path)), m_file(new CComStorage(m_path, false))
{
}

void CBackupFileCheck::Close()
{
    m_file->InspectClose();
    m_open = false;
}

bool CBackupFileCheck::ReadText(const std::u16string& storage, const std::u16string& stream,
                                const std::u16string& where, std::u16string& text,
                                std::vector<std::u16string>& problems)
{
    const TInspection read = m_file->InspectText(storage, stream, text);
    if (read.Failed()) {
        Add(problems, where, u"cannot be read: " + Failure(read));
        return false;
    }
    if (read.size > UINT32_MAX) {
        Add(problems, where, u"is too large to be a record");
        return false;
    }
    if (read.read != read.size) {
        Add(problems, where, u"holds " + Number(read.read) + u" of its " + Number(read.size) + u" bytes");
        return false;
    }
    if (read.oddByte) Add(problems, where, u"holds an odd number of bytes (a restore drops the last one)");
    return true;
}

void CBackupFileCheck::CheckHeader(std::vector<std::u16string>& problems)
{
    std::vector<cfb::ElementInfo> elements;
    m_file->InspectElements(u"", elements);
    auto read = [&](const std::u16string& name, std::u16string& text) {
        for (const cfb::ElementInfo& e : elements)
            if (e.type == cfb::ElementType::Stream && SameElementName(e.name, name))
                return ReadText(u"", e.name, name, text, problems);
        Add(problems, name, u"missing");
        return false;
    };
    CProblemList list;

    std::u16string text;
    m_schema.clear();
    bool versionRead = false;
    if (read(fmt::kVersionRecord, text) && DecodeSchemaVersion(text, list, m_version)) {
        versionRead = true;
        m_schema = GetSchemaRepository()->GetSchema(m_version);
        if (m_schema.empty()) {
            // A file of another product version: its type storages are its
            // own, so one line says it all.
            std::u16string known;
            for (const TSchemaVersion& v : GetSchemaRepository()->Versions())
                known += (known.empty() ? u"" : u", ") + VersionText(v);
            Add(list.lines, fmt::kVersionRecord,
                u"schema version " + VersionText(m_version) + u": this build knows " + known);
        }
    }
    torva::SystemTime date;
    if (read(fmt::kDateRecord, text)) DecodeBackupDate(text, list, date);
    if (read(fmt::kDomainRecord, text)) DecodeDomainInfo(text, list, m_domain);
    problems.insert(problems.end(), list.lines.begin(), list.lines.end());

    // Nothing else belongs at the root: a renamed or stray storage would
    // make a restore take its type as absent. Without a version there is no
    // telling which storages belong, nor with a version this build has no
    // table for.
    for (const cfb::ElementInfo& e : elements) {
        if (e.type == cfb::ElementType::Stream) {
            bool known = false;
            for (const char16_t* name : fmt::kHeaderRecords) known = known || SameElementName(e.name, name);
            if (!known) Add(problems, ShownText(e.name), u"unknown stream at the root");
        } else if (versionRead && !m_schema.empty()) {
            bool known = false;
            for (const auto& [type, info] : m_schema) known = known || SameElementName(e.name, type);
            if (!known) Add(problems, ShownText(e.name), u"unknown storage at the root");
        }
    }
}

void CBackupFileCheck::CheckTypeStorage(const std::u16string& type, const TUnitInfo& info, TBackupReport& report,
                                        const TUnitVisitor& onUnit)
{
    if (!m_selection.TouchesType(type)) return;
    std::vector<cfb::ElementInfo> elements;
    const TInspection listed = m_file->InspectElements(type, elements);
    if (listed.code == cfb::STG_E_FILENOTFOUND) return;  // a type the file holds no storage for
    if (listed.Failed()) {
        Add(report.problems, type, u"cannot be listed: " + Failure(listed));
        return;
    }
    TTypeUnits counted{type, 0};
    std::unordered_map<std::u16string, std::u16string> keys;  // key text -> stream
    std::u16string text, key;
    CUnit unit;
    CProblemList list;
    for (const cfb::ElementInfo& e : elements) {
        const std::u16string where = type + u"/" + ShownText(e.name, 64);
        if (e.type != cfb::ElementType::Stream) {
            Add(report.problems, where, u"a storage inside a type storage");
            continue;
        }
        if (!ReadText(type, e.name, where, text, report.problems)) {
            ++counted.units;
            continue;
        }
        list.lines.clear();
        const bool decoded = DecodeUnit(text, type, info, where, list, unit, key);
        if (decoded && !m_selection.Selects(type, key)) continue;
        ++counted.units;
        report.problems.insert(report.problems.end(), list.lines.begin(), list.lines.end());
        if (!decoded) continue;
        if (!key.empty()) {
            const auto [it, added] = keys.emplace(key, where);
            if (!added) {
                Add(report.problems, where, u"key " + ShownText(key, 80) + u" is also the key of " + it->second);
                continue;
            }
        }
        if (onUnit) onUnit(type, e.name, key, unit);
    }
    report.types.push_back(counted);
}

bool CBackupFileCheck::OpenForReading(std::vector<std::u16string>& problems)
{
    Close();
    m_version = {};
    m_domain = {};
    m_schema.clear();
    const TInspection opened = m_file->InspectOpen();
    if (opened.code == cfb::STG_E_INVALIDHEADER || opened.code == cfb::STG_E_DOCFILECORRUPT ||
        opened.code == cfb::STG_E_READFAULT) {
        Add(problems, u"file", u"cannot be read: " + Failure(opened));
        return false;
    }
    if (opened.Failed())
        torva::Guard::ThrowSystemException(static_cast<uint32_t>(opened.code),
                                           GUARD_SOURCE("BackupCheck", "bcp::CBackupFileCheck::Run"));
    m_open = true;
    return true;
}

bool CBackupFileCheck::ReadSchemaVersion(TSchemaVersion& version)
{
    std::vector<std::u16string> problems;
    if (!OpenForReading(problems)) return false;
    std::vector<cfb::ElementInfo> elements;
    m_file->InspectElements(u"", elements);
    std::u16string text;
    CProblemList list;
    bool read = false;
    for (const cfb::ElementInfo& e : elements)
        if (e.type == cfb::ElementType::Stream && SameElementName(e.name, fmt::kVersionRecord))
            read = ReadText(u"", e.name, fmt::kVersionRecord, text, problems) &&
                   DecodeSchemaVersion(text, list, version);
    Close();
    return read;
}

TUnitListing CBackupFileCheck::ListUnits()
{
    TUnitListing listing;
    if (!OpenForReading(listing.problems)) return listing;
    CheckHeader(listing.problems);
    std::u16string text, key;
    CProblemList list;
    for (const auto& [type, info] : m_schema) {
        std::vector<cfb::ElementInfo> elements;
        const TInspection listed = m_file->InspectElements(type, elements);
        if (listed.code == cfb::STG_E_FILENOTFOUND) continue;
        if (listed.Failed()) {
            Add(listing.problems, type, u"cannot be listed: " + Failure(listed));
            continue;
        }
        TTypeKeys keys{type, {}};
        std::unordered_map<std::u16string, std::u16string> seen;  // key text -> stream
        for (const cfb::ElementInfo& e : elements) {
            if (e.type != cfb::ElementType::Stream) continue;
            const std::u16string where = type + u"/" + ShownText(e.name, 64);
            if (!ReadText(type, e.name, where, text, listing.problems)) continue;
            list.lines.clear();
            const bool decoded = DecodeUnitKey(text, info, where, list, key);
            listing.problems.insert(listing.problems.end(), list.lines.begin(), list.lines.end());
            if (!decoded) continue;
            if (const auto [it, added] = seen.emplace(key, where); !added) {
                Add(listing.problems, where, u"key " + ShownText(key, 80) + u" is also the key of " + it->second);
                continue;
            }
            keys.keys.push_back(key);
        }
        std::sort(keys.keys.begin(), keys.keys.end());
        listing.types.push_back(std::move(keys));
    }
    Close();
    return listing;
}

TBackupReport CBackupFileCheck::Run(const TUnitVisitor& onUnit)
{
    TBackupReport report;
    if (!OpenForReading(report.problems)) return report;
    CheckHeader(report.problems);
    for (const auto& [type, info] : m_schema) CheckTypeStorage(type, info, report, onUnit);
    // The file is not held: a restore opens it next, exclusively.
    Close();
    return report;
}

CUnit CBackupFileCheck::ReadUnit(const std::u16string& type, const std::u16string& stream)
{
    const auto info = m_schema.find(type);
    if (info == m_schema.end())
        torva::Guard::ThrowIndexOutOfRangeException(u"type", type,
                                                    GUARD_SOURCE("BackupCheck", "bcp::CBackupFileCheck::ReadUnit"));
    if (!m_open) {
        const TInspection opened = m_file->InspectOpen();
        if (opened.Failed())
            torva::Guard::ThrowSystemException(static_cast<uint32_t>(opened.code),
                                               GUARD_SOURCE("BackupCheck", "bcp::CBackupFileCheck::ReadUnit"));
        m_open = true;
    }
    const std::u16string where = type + u"/" + stream;
    std::u16string text, key;
    CProblemList list;
    CUnit unit;
    const bool decoded = ReadText(type, stream, where, text, list.lines) &&
                         DecodeUnit(text, type, info->second, where, list, unit, key);
    if (!decoded || !list.lines.empty())
        torva::Guard::ThrowInvalidOperationException(u"Backup file", list.lines.empty() ? u"damaged" : list.lines.front(),
                                                     GUARD_SOURCE("BackupCheck", "bcp::CBackupFileCheck::ReadUnit"));
    return unit;
}

} // namespace bcp
