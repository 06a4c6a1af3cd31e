#include "app/CompareBackups.h"

#include <map>
#include <vector>

#include "app/RunResult.h"
#include "app/TestFile.h"
#include "model/ValueLines.h"
#include "storage/AttributeDigest.h"
#include "storage/BackupCheck.h"
#include "support/Console.h"
#include "support/Strings.h"
#include "support/Text.h"

namespace bcp {

namespace {

std::u16string Number(size_t n) { return torva::from_utf8(std::to_string(n)); }

std::u16string VersionText(const TSchemaVersion& v)
{
    return torva::itow(v.Major, 10) + u"." + torva::itow(v.Minor, 10);
}

// Tests the file, which stays open with its units in key order; false,
// with its problems on standard error, when it is not sound.
bool Read(CBackupFileCheck& check, const std::u16string& path)
{
    check.KeepOpen();
    const TBackupReport report = check.Run();
    if (report.Sound()) return true;
    check.Close();
    for (const std::u16string& p : report.problems) ConsoleExplain(path + u": " + p);
    ConsoleExplain(path + u": " + DamagedVerdict(report.problems.size()) + u"; nothing was compared (see quillory -t)");
    return false;
}

const attr_value& ValueIn(const CUnit& unit, const std::u16string& name)
{
    static const attr_value kNone;
    const auto value = unit.m_attributes.find(name);
    return value == unit.m_attributes.end() ? kNone : value->second;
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
    const bool olderSound = Read(older, olderPath);
    const bool newerSound = Read(newer, newerPath);
    if (!olderSound || !newerSound) return 6;
    if (!(older.Version() == newer.Version())) {
        NoteRunReason("schema");
        ConsoleExplain(u"the files are of schema versions " + VersionText(older.Version()) + u" and " +
                       VersionText(newer.Version()) + u": -c compares files of one version");
        return 1;
    }

    size_t added = 0, changed = 0, unchanged = 0, removed = 0;
    std::string out;
    const auto lines = [&out](const std::string& utf8) {
        out += utf8;
        if (out.size() >= 1 << 16) {
            ConsoleWriteA(out);
            out.clear();
        }
    };
    const auto line = [&lines](const std::u16string& text) { lines(torva::to_utf8(text) + "\n"); };
    for (const auto& [type, info] : older.Schema()) {
        CUnitKeyOrder::CReader os = older.UnitsInKeyOrder(type), ns = newer.UnitsInKeyOrder(type);
        TKeyedUnit o, n;
        bool oi = os.Next(o), ni = ns.Next(n);
        // Both in key order: one walk through each.
        while (oi || ni) {
            if (!ni || (oi && o.key < n.key)) {
                line(u"removed " + type + u" " + EscapeControls(o.key));
                ++removed;
                oi = os.Next(o);
            } else if (!oi || n.key < o.key) {
                line(u"added " + type + u" " + EscapeControls(n.key));
                ++added;
                ni = ns.Next(n);
            } else {
                const CUnit before = older.ReadUnitAt(type, o);
                const CUnit after = newer.ReadUnitAt(type, n);
                std::u16string names;
                std::string values;
                for (const auto& [name, attribute] : info.attributes)
                    if (DigestIn(before, name) != DigestIn(after, name)) {
                        names += (names.empty() ? u"" : u", ") + name;
                        values += EscapeControls(
                                      ValueLine({name, attribute.type, ValueIn(before, name), ValueIn(after, name)})) +
                                  "\n";
                    }
                if (names.empty()) {
                    ++unchanged;
                } else {
                    line(u"changed " + type + u" " + EscapeControls(o.key) + u": " + names);
                    lines(values);
                    ++changed;
                }
                oi = os.Next(o);
                ni = ns.Next(n);
            }
        }
    }
    older.Close();
    newer.Close();
    ConsoleWriteA(out);
    ConsoleWrite(Number(added) + u" added, " + Number(changed) + u" changed, " + Number(unchanged) +
                 u" unchanged, " + Number(removed) + u" removed\n");
    if (CRunResult* result = CurrentRunResult())
        result->SetRestoreCounts({added, changed, unchanged, removed});
    if (trace && trace->IsEnabled())
        trace->TraceW(torva::TRC_INFO, u"[bcp::CompareBackups] %s -> %s", olderPath, newerPath);
    return 0;
}

} // namespace bcp
