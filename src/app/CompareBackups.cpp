#include "app/CompareBackups.h"

#include <map>
#include <vector>

#include "app/RunResult.h"
#include "app/TestFile.h"
#include "storage/AttributeDigest.h"
#include "storage/BackupCheck.h"
#include "support/Console.h"
#include "support/Strings.h"
#include "support/Text.h"

namespace bcp {

namespace {

using TStreams = std::map<std::u16string, std::map<std::u16string, std::u16string>>;  // type -> key -> stream

std::u16string Number(size_t n) { return torva::from_utf8(std::to_string(n)); }

std::u16string VersionText(const TSchemaVersion& v)
{
    return torva::itow(v.Major, 10) + u"." + torva::itow(v.Minor, 10);
}

// Tests the file and keeps the stream of each key; false, with its
// problems on standard error, when it is not sound.
bool Read(CBackupFileCheck& check, const std::u16string& path, TStreams& streams)
{
    const TBackupReport report =
        check.Run([&streams](const std::u16string& type, const std::u16string& stream, const std::u16string& key,
                             const CUnit&) { streams[type][key] = stream; });
    if (report.Sound()) return true;
    for (const std::u16string& p : report.problems) ConsoleExplain(path + u": " + p);
    ConsoleExplain(path + u": " + DamagedVerdict(report.problems.size()) + u"; nothing was compared (see quillory -t)");
    return false;
}

TAttributeDigest DigestIn(const CUnit& unit, const std::u16string& name)
{
    const auto value = unit.m_attributes.find(name);
    return DigestOf(value == unit.m_attributes.end() ? attr_value() : value->second);
}

} // namespace

int CompareBackups(const std::u16string& olderPath, const std::u16string& newerPath,
                   const SmartPtr<torva::ITraceService>& trace, const CUnitSelection& selection)
{
    CBackupFileCheck older(olderPath), newer(newerPath);
    older.Select(selection);
    newer.Select(selection);
    TStreams olderStreams, newerStreams;
    const bool olderSound = Read(older, olderPath, olderStreams);
    const bool newerSound = Read(newer, newerPath, newerStreams);
    if (!olderSound || !newerSound) return 6;
    if (!(older.Version() == newer.Version())) {
        NoteRunReason("schema");
        ConsoleExplain(u"the files are of schema versions " + VersionText(older.Version()) + u" and " +
                       VersionText(newer.Version()) + u": -c compares files of one version");
        return 1;
    }

    size_t added = 0, changed = 0, unchanged = 0, removed = 0;
    std::u16string out;
    const auto line = [&out](const std::u16string& text) {
        out += text + u"\n";
        if (out.size() >= 1 << 15) {
            ConsoleWrite(out);
            out.clear();
        }
    };
    static const std::map<std::u16string, std::u16string> kNone;
    for (const auto& [type, info] : older.Schema()) {
        const auto o = olderStreams.find(type), n = newerStreams.find(type);
        const auto& os = o == olderStreams.end() ? kNone : o->second;
        const auto& ns = n == newerStreams.end() ? kNone : n->second;
        auto oi = os.begin(), ni = ns.begin();
        // Both in key order: one walk through each.
        while (oi != os.end() || ni != ns.end()) {
            if (ni == ns.end() || (oi != os.end() && oi->first < ni->first)) {
                line(u"removed " + type + u" " + EscapeControls(oi->first));
                ++removed;
                ++oi;
            } else if (oi == os.end() || ni->first < oi->first) {
                line(u"added " + type + u" " + EscapeControls(ni->first));
                ++added;
                ++ni;
            } else {
                const CUnit before = older.ReadUnit(type, oi->second);
                const CUnit after = newer.ReadUnit(type, ni->second);
                std::u16string names;
                for (const auto& [name, attribute] : info.attributes)
                    if (DigestIn(before, name) != DigestIn(after, name)) names += (names.empty() ? u"" : u", ") + name;
                if (names.empty()) {
                    ++unchanged;
                } else {
                    line(u"changed " + type + u" " + EscapeControls(oi->first) + u": " + names);
                    ++changed;
                }
                ++oi;
                ++ni;
            }
        }
    }
    older.Close();
    newer.Close();
    ConsoleWrite(out + Number(added) + u" added, " + Number(changed) + u" changed, " + Number(unchanged) +
                 u" unchanged, " + Number(removed) + u" removed\n");
    if (CRunResult* result = CurrentRunResult())
        result->SetRestoreCounts({added, changed, unchanged, removed});
    if (trace && trace->IsEnabled())
        trace->TraceW(torva::TRC_INFO, u"[bcp::CompareBackups] %s -> %s", olderPath, newerPath);
    return 0;
}

} // namespace bcp
