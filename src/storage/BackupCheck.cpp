/*
 * Tests a backup file without restoring it, and reads single units back. Run and ListUnits take
 * one path: OpenForReading drops the earlier results and opens the file, CheckHeader settles
 * m_schema, and WalkTypeStorage goes through the storage of a type. The calling thread reads the
 * streams, work threads may decode them, and the findings are taken in walk order. Keys are
 * gathered in m_keys, one group for a walk, which serves both the search for duplicates and
 * UnitsInKeyOrder. The readers of single units depend on the schema such a pass left behind.
 */
#include "storage/BackupCheck.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <unordered_map>

#include "storage/BackupDecoder.h"
#include "storage/BackupFormat.h"
#include "support/Guard.h"
#include "support/OrderedWork.h"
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

size_t CBackupFileCheck::DefaultDecodeThreads()
{
    // Three decoders keep up with one thread reading the file; the restore
    // runs the test beside its own searches, so more would only wait.
    const size_t cores = std::thread::hardware_concurrency();
    // An unknown core count is given as 0 and falls in the first case, where the reading thread
    // decodes by itself. 3 cores give 2 decoders, 4 or more give 3.
    return cores <= 2 ? 0 : std::min<size_t>(3, cores - 1);
}

CBackupFileCheck::CBackupFileCheck(std::u16string path)
    : m_path(std::move(path)), m_file(new CComStorage(m_path, false))
{
}

void CBackupFileCheck::Close()
{
    // The schema and the keys are kept, so ReadUnit can open the file again afterwards.
    m_file->InspectClose();
    m_open = false;
}

bool CBackupFileCheck::ReadText(const std::u16string& storage, const std::u16string& stream,
                                const std::u16string& where, std::u16string& text,
                                std::vector<std::u16string>& problems)
{
    return ReadInspected(m_file->InspectText(storage, stream, text), where, problems);
}

bool CBackupFileCheck::ReadInspected(const TInspection& read, const std::u16string& where,
                                     std::vector<std::u16string>& problems)
{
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
    // The text still counts as read, so the unit is decoded and tested as well; the readers of
    // single units refuse it because of this line.
    if (read.oddByte) Add(problems, where, u"holds an odd number of bytes (a restore drops the last one)");
    return true;
}

void CBackupFileCheck::CheckHeader(std::vector<std::u16string>& problems)
{
    std::vector<cfb::ElementInfo> elements;
    m_file->InspectElements(u"", elements);
    // Searches the listed root elements instead of opening by name, so an absent record is told as
    // missing, and the stream is opened under the spelling the file holds.
    auto read = [&](const std::u16string& name, std::u16string& text) {
        for (const cfb::ElementInfo& e : elements)
            if (e.type == cfb::ElementType::Stream && SameElementName(e.name, name))
                return ReadText(u"", e.name, name, text, problems);
        Add(problems, name, u"missing");
        return false;
    };
    CProblemList list;

    std::u16string text;
    // Stays empty unless a version with a known schema is read. Run and ListUnits loop over it, so
    // they then walk no storage at all.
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
    // Problems of reading a record went straight into problems; those of decoding were gathered in
    // list and follow them here.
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

CBackupFileCheck::EWalk CBackupFileCheck::WalkTypeStorage(const std::u16string& type, const TUnitInfo& info,
                                                         bool keysOnly, std::vector<std::u16string>& problems,
                                                         size_t& units, const TUnitVisitor& onUnit)
{
    units = 0;
    const size_t first = problems.size();
    // Used at the end to put the lines about duplicate keys among the others in stream order.
    std::vector<uint32_t> ordinals;  // of each problem from first on: the stream it concerns
    // Tags the lines added since the last call with a stream's ordinal: if stream 4 added two
    // lines, two entries of 4 are appended, and if it added none, nothing is.
    const auto noteProblems = [&](uint32_t ordinal) { ordinals.resize(problems.size() - first, ordinal); };
    const size_t group = m_keys.NewGroup();
    uint32_t ordinal = 0;

    // This thread walks the storage and reads each stream's text; the
    // decoding is done by the work's threads; what a stream found is then
    // taken here in the order of the walk, so the counts, the key order and
    // the problems come out as a walk by one thread makes them.
    torva::COrderedWork<TStreamRead> work(m_threads, kStreamsInFlight, [&](TStreamRead& s) {
        // This function writes to nothing but its own slot, since several threads may run it at
        // once.
        s.list.lines.clear();
        if (!s.stream || !s.read) return;
        s.decoded = keysOnly ? DecodeUnitKey(s.text, info, s.where, s.list, s.key)
                             : DecodeUnit(s.text, type, info, s.where, s.list, s.unit, s.key);
    });
    // What one stream found; a visitor that throws ends the walk, and the
    // work with it.
    const auto use = [&](const TStreamRead& s) {
        if (!s.stream) {
            // A nested storage does not stand in the way of any key, so a listing leaves it
            // untold.
            if (!keysOnly) Add(problems, s.where, u"a storage inside a type storage");
            noteProblems(s.ordinal);
            return;
        }
        problems.insert(problems.end(), s.readLines.begin(), s.readLines.end());
        if (!s.read) {
            // Without a text there is no key to hold against the selection, so a test counts the
            // stream whatever was selected.
            if (!keysOnly) ++units;
            noteProblems(s.ordinal);
            return;
        }
        if (!keysOnly && s.decoded && !m_selection.Selects(type, s.key)) return;
        // A listing counts the keys it lists; a test, every unit stream.
        if (!keysOnly || s.decoded) ++units;
        problems.insert(problems.end(), s.list.lines.begin(), s.list.lines.end());
        noteProblems(s.ordinal);
        if (!s.decoded) return;
        // In a test a unit without a key has an empty one. Two of those would look like one key
        // held twice, so they stay out of the key order.
        if (keysOnly || !s.key.empty()) m_keys.Add(s.ordinal, s.entry, s.key);
        if (onUnit) onUnit(type, s.name, s.key, s.unit);
    };
    const auto takeOne = [&] {
        // The slot is released only after its findings are used, because use works on the slot
        // itself and not on a copy.
        use(work.Take());
        work.Release();
    };
    // When no slot is free, the walk takes findings until one is, which keeps the number of texts
    // in memory bounded.
    const TInspection walked = m_file->InspectWalk(type, [&](const cfb::ElementInfo& e) {
        while (!work.Slot()) takeOne();
        TStreamRead& s = *work.Slot();
        // Storages get an ordinal too, so ordinal is still 0 after the walk only if it met no
        // element.
        s.ordinal = ordinal++;
        s.entry = e.entry;
        s.name = e.name;
        s.where = type + u"/" + ShownText(e.name, 64);
        s.stream = e.type == cfb::ElementType::Stream;
        s.read = false;
        s.decoded = false;
        // ReadInspected only appends, so lines left from an earlier stream would be told again.
        // The new lines wait in the slot and not in problems, as streams before this one may still
        // be in flight.
        s.readLines.clear();
        if (s.stream) s.read = ReadInspected(m_file->InspectTextAt(type, e.entry, s.text), s.where, s.readLines);
        work.Give();
        return true;
    });
    while (work.Pending()) takeOne();
    // The code stands for an absent storage only when no element was met; after the first one it
    // is a failure like the others.
    if (walked.code == cfb::STG_E_FILENOTFOUND && ordinal == 0) {
        problems.resize(first);
        return EWalk::Absent;  // a type the file holds no storage for
    }
    if (walked.Failed()) {
        // Nothing of a storage that cannot be walked to its end counts.
        problems.resize(first);
        // Only the count and the lines are taken back: the visitor may already have been told of
        // units from this storage.
        units = 0;
        Add(problems, type, u"cannot be listed: " + Failure(walked));
        return EWalk::Failed;
    }
    // Reached only when the storage was walked to its end. For other types UnitsInKeyOrder finds
    // no group, though one was made above.
    m_keyGroups[type] = group;

    // A key held twice: the stream later in the walk is the problem, told
    // after that stream's own problems.
    struct TTwice {
        // The first two fields are of the repeated stream, firstEntry is of the unit it repeats.
        uint32_t ordinal, entry, firstEntry;
        std::u16string key;
    };
    std::vector<TTwice> twice;
    {
        CUnitKeyOrder::CReader reader = m_keys.Read(group);
        TKeyedUnit u, head;
        bool any = false;
        while (reader.Next(u)) {
            // Units come in key order, so equal keys are neighbours. head stays at the first of a
            // run: a key held three times gives two lines, both naming the same first stream.
            if (any && u.key == head.key) {
                twice.push_back({u.ordinal, u.entry, head.entry, u.key});
            } else {
                head = std::move(u);
                any = true;
            }
        }
    }
    if (twice.empty()) return EWalk::Listed;
    // A listing counts distinct keys: 5 streams with 2 repeats make 3. A test keeps counting
    // streams.
    if (keysOnly) units -= twice.size();
    // The repeats were found in key order, but the merge below needs them in walk order.
    std::sort(twice.begin(), twice.end(), [](const TTwice& a, const TTwice& b) { return a.ordinal < b.ordinal; });
    std::unordered_map<uint32_t, std::u16string> names;  // entry -> stream, of those the lines name
    // Subscripting makes an empty name for each entry, and the second walk fills it in. Fetching
    // names only now means that memory grows with the duplicates and not with the units.
    for (const TTwice& t : twice) names[t.entry], names[t.firstEntry];
    m_file->InspectWalk(type, [&names](const cfb::ElementInfo& e) {
        const auto it = names.find(e.entry);
        if (it != names.end()) it->second = e.name;
        return true;
    });
    const auto where = [&](uint32_t entry) { return type + u"/" + ShownText(names[entry], 64); };
    std::vector<std::u16string> merged;
    merged.reserve(problems.size() - first + twice.size());
    size_t i = 0;
    for (const TTwice& t : twice) {
        // Equal ordinals go first, so a stream's own lines precede the one about its key. With
        // lines tagged 1, 4, 4, 7 and a repeat at 4, the order is 1, 4, 4, the repeat, 7.
        for (; i < ordinals.size() && ordinals[i] <= t.ordinal; ++i) merged.push_back(std::move(problems[first + i]));
        merged.push_back(where(t.entry) + u": key " + ShownText(t.key, 80) + u" is also the key of " +
                         where(t.firstEntry));
    }
    for (; i < ordinals.size(); ++i) merged.push_back(std::move(problems[first + i]));
    problems.resize(first);
    problems.insert(problems.end(), std::make_move_iterator(merged.begin()), std::make_move_iterator(merged.end()));
    return EWalk::Listed;
}

// Clears the results of the pass before, so after a failed opening there is no schema and there
// are no keys. The selection and the options stay. False comes with one line in problems; a
// failure that is not about the file's content throws.
bool CBackupFileCheck::OpenForReading(std::vector<std::u16string>& problems)
{
    Close();
    m_version = {};
    m_domain = {};
    m_schema.clear();
    m_keys.Clear();
    m_keyGroups.clear();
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

// Goes through OpenForReading, so it also discards the schema and keys of an earlier Run or
// ListUnits, and it closes the file even after KeepOpen. The problems found are dropped and the
// caller learns only that there is no version. Opening can still throw.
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

TUnitListing CBackupFileCheck::ListUnits(bool withKeys)
{
    TUnitListing listing;
    if (!OpenForReading(listing.problems)) return listing;
    CheckHeader(listing.problems);
    for (const auto& [type, info] : m_schema) {
        size_t units = 0;
        // An absent type and a failed one both get no entry in the listing; the failed one shows
        // in problems.
        if (WalkTypeStorage(type, info, true, listing.problems, units, {}) != EWalk::Listed) continue;
        TTypeKeys keys{type, {}, units};
        if (withKeys) {
            CUnitKeyOrder::CReader reader = UnitsInKeyOrder(type);
            for (TKeyedUnit u; reader.Next(u);) keys.keys.push_back(std::move(u.key));
        }
        listing.types.push_back(std::move(keys));
    }
    if (!m_keepOpen) Close();
    return listing;
}

TBackupReport CBackupFileCheck::Run(const TUnitVisitor& onUnit)
{
    TBackupReport report;
    if (!OpenForReading(report.problems)) return report;
    CheckHeader(report.problems);
    for (const auto& [type, info] : m_schema) {
        // An untouched type is not walked at all, so damage inside its storage goes untold.
        if (!m_selection.TouchesType(type)) continue;
        TTypeUnits counted{type, 0};
        if (WalkTypeStorage(type, info, false, report.problems, counted.units, onUnit) == EWalk::Listed)
            report.types.push_back(counted);
    }
    // The file is not held unless asked: a restore opens it next, exclusively.
    if (!m_keepOpen) Close();
    return report;
}

CUnitKeyOrder::CReader CBackupFileCheck::UnitsInKeyOrder(const std::u16string& type)
{
    // Needs the gathered keys but not the file, so it works after Close too.
    const auto group = m_keyGroups.find(type);
    return group == m_keyGroups.end() ? CUnitKeyOrder::CReader() : m_keys.Read(group->second);
}

CUnit CBackupFileCheck::ReadUnit(const std::u16string& type, const std::u16string& stream)
{
    const auto info = m_schema.find(type);
    if (info == m_schema.end())
        torva::Guard::ThrowIndexOutOfRangeException(u"type", type,
                                                    GUARD_SOURCE("BackupCheck", "bcp::CBackupFileCheck::ReadUnit"));
    // Opened directly, because OpenForReading would clear the schema that info points into, and
    // the keys with it. The file then stays open for further calls until Close.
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
    // A sound Run had no problem with this stream, so a single line is reason enough to refuse a
    // unit that did decode.
    if (!decoded || !list.lines.empty())
        torva::Guard::ThrowInvalidOperationException(u"Backup file", list.lines.empty() ? u"damaged" : list.lines.front(),
                                                     GUARD_SOURCE("BackupCheck", "bcp::CBackupFileCheck::ReadUnit"));
    return unit;
}

CUnit CBackupFileCheck::ReadUnitAt(const std::u16string& type, const TKeyedUnit& unit)
{
    std::u16string text;
    ReadUnitTextAt(type, unit, text);
    return DecodeUnitText(type, unit, text);
}

void CBackupFileCheck::ReadUnitTextAt(const std::u16string& type, const TKeyedUnit& unit, std::u16string& text)
{
    // Does not open the file by itself as ReadUnit does: unit.entry is a place in the directory of
    // the file that was walked, and means nothing in another file put under the same path.
    if (m_schema.find(type) == m_schema.end() || !m_open)
        torva::Guard::ThrowInvalidOperationException(u"Backup file", u"not open for reading " + type,
                                                     GUARD_SOURCE("BackupCheck", "bcp::CBackupFileCheck::ReadUnitAt"));
    std::vector<std::u16string> lines;
    if (!ReadInspected(m_file->InspectTextAt(type, unit.entry, text), type + u"/" + ShownText(unit.key, 80), lines) ||
        !lines.empty())
        torva::Guard::ThrowInvalidOperationException(u"Backup file", lines.empty() ? u"damaged" : lines.front(),
                                                     GUARD_SOURCE("BackupCheck", "bcp::CBackupFileCheck::ReadUnitAt"));
}

CUnit CBackupFileCheck::DecodeUnitText(const std::u16string& type, const TKeyedUnit& unit,
                                       const std::u16string& text) const
{
    // Uses only m_schema and the arguments, never the file, which is what lets other threads call
    // it. A Run or ListUnits at the same time would clear m_schema under it.
    const auto info = m_schema.find(type);
    if (info == m_schema.end())
        torva::Guard::ThrowInvalidOperationException(u"Backup file", u"not open for reading " + type,
                                                     GUARD_SOURCE("BackupCheck", "bcp::CBackupFileCheck::ReadUnitAt"));
    const std::u16string where = type + u"/" + ShownText(unit.key, 80);
    std::u16string key;
    CProblemList list;
    CUnit read;
    const bool decoded = DecodeUnit(text, type, info->second, where, list, read, key);
    // The stream was found by its entry alone, so the key is compared too: a stream that decodes
    // well but holds another unit is refused.
    if (decoded && list.lines.empty() && key != unit.key) list.lines.push_back(where + u": holds another key");
    if (!decoded || !list.lines.empty())
        torva::Guard::ThrowInvalidOperationException(u"Backup file", list.lines.empty() ? u"damaged" : list.lines.front(),
                                                     GUARD_SOURCE("BackupCheck", "bcp::CBackupFileCheck::ReadUnitAt"));
    return read;
}

} // namespace bcp
