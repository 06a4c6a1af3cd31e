#include "app/CompareBackups.h"

#include <exception>
#include <map>
#include <utility>
#include <vector>

#include "app/RunResult.h"
#include "app/TestFile.h"
#include "model/ValueLines.h"
#include "storage/AttributeDigest.h"
#include "storage/BackupCheck.h"
#include "support/Console.h"
#include "support/OrderedWork.h"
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

// Units read ahead of the lines being written.
constexpr size_t kPairsInFlight = 32;

// One step of the walk through both files' key orders: a unit of one file
// only, or the units of one key in both, with their texts as read.
struct TPair {
    enum EKind { Removed, Added, Both } kind = Both;
    TKeyedUnit o, n;
    std::u16string oText, nText;
    std::exception_ptr unread;  // why a text could not be read
    bool changed = false;       // Both: some attribute differs
    std::string lines;          // its lines then
};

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
        // This thread walks both key orders and reads the texts of the units
        // both files hold; the work's threads decode and compare them; the
        // lines are written here in key order.
        torva::COrderedWork<TPair> work(
            CBackupFileCheck::DefaultDecodeThreads(), kPairsInFlight, [&, &type = type, &info = info](TPair& p) {
                p.lines.clear();
                p.changed = false;
                if (p.kind != TPair::Both || p.unread) return;
                const CUnit before = older.DecodeUnitText(type, p.o, p.oText);
                const CUnit after = newer.DecodeUnitText(type, p.n, p.nText);
                std::u16string names;
                std::string values;
                for (const auto& [name, attribute] : info.attributes)
                    if (DigestIn(before, name) != DigestIn(after, name)) {
                        names += (names.empty() ? u"" : u", ") + name;
                        values += EscapeControls(
                                      ValueLine({name, attribute.type, ValueIn(before, name), ValueIn(after, name)})) +
                                  "\n";
                    }
                if (names.empty()) return;
                p.changed = true;
                p.lines = torva::to_utf8(u"changed " + type + u" " + EscapeControls(p.o.key) + u": " + names) + "\n" +
                          values;
            });
        const auto takeOne = [&, &type = type] {
            TPair& p = work.Take();
            // A unit that could not be read fails the comparison where the
            // lines before it are written, as when each is read in turn.
            if (p.unread) std::rethrow_exception(std::exchange(p.unread, nullptr));
            if (p.kind == TPair::Removed) {
                line(u"removed " + type + u" " + EscapeControls(p.o.key));
                ++removed;
            } else if (p.kind == TPair::Added) {
                line(u"added " + type + u" " + EscapeControls(p.n.key));
                ++added;
            } else if (p.changed) {
                lines(p.lines);
                ++changed;
            } else {
                ++unchanged;
            }
            work.Release();
        };
        CUnitKeyOrder::CReader os = older.UnitsInKeyOrder(type), ns = newer.UnitsInKeyOrder(type);
        TKeyedUnit o, n;
        bool oi = os.Next(o), ni = ns.Next(n);
        // Both in key order: one walk through each.
        while (oi || ni) {
            while (!work.Slot()) takeOne();
            TPair& p = *work.Slot();
            if (!ni || (oi && o.key < n.key)) {
                p.kind = TPair::Removed;
                p.o = std::move(o);
                oi = os.Next(o);
            } else if (!oi || n.key < o.key) {
                p.kind = TPair::Added;
                p.n = std::move(n);
                ni = ns.Next(n);
            } else {
                p.kind = TPair::Both;
                p.o = std::move(o);
                p.n = std::move(n);
                try {
                    older.ReadUnitTextAt(type, p.o, p.oText);
                    newer.ReadUnitTextAt(type, p.n, p.nText);
                } catch (...) {
                    p.unread = std::current_exception();
                }
                oi = os.Next(o);
                ni = ns.Next(n);
            }
            work.Give();
            // Nothing is read past a unit that could not be.
            if (p.unread) break;
        }
        while (work.Pending()) takeOne();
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
