/*
 * Prints one line per unit with its type, key and DN, but only after the whole file has passed its
 * check. The check first yields the problems and the count of units per type; a second pass then
 * reads the keys of each type in order and builds the DNs. Lines are gathered in a buffer and
 * written in blocks, so memory use does not grow with the length of the list.
 */
#include "app/ListUnits.h"

#include <map>

#include "app/ExportLdif.h"
#include "app/RunResult.h"
#include "app/TestFile.h"
#include "storage/BackupCheck.h"
#include "support/Console.h"
#include "support/Strings.h"
#include "support/Text.h"

namespace bcp {

bool ListUnits(const std::u16string& filePath, const SmartPtr<torva::ITraceService>& trace)
{
    CBackupFileCheck check(filePath);
    // The keys stay in the check's key order (held compactly, or in a
    // temporary file), read once more as the lines are written.
    const TUnitListing listing = check.ListUnits(false);
    if (!listing.Sound()) {
        for (const std::u16string& p : listing.problems) ConsoleExplain(p);
        ConsoleExplain(DamagedVerdict(listing.problems.size()) + u"; nothing was listed (see quillory -t)");
        return false;
    }
    // The counts come from the check and not from the lines, so they are recorded before anything
    // is printed. Without a current run result this step is skipped.
    if (CRunResult* result = CurrentRunResult()) {
        std::map<std::u16string, size_t> counts;
        for (const TTypeKeys& t : listing.types) counts[t.type] = t.units;
        result->SetTypeCounts(std::move(counts));
    }
    const std::u16string& domainDN = check.Domain().dn;
    if (NoDomainDN(domainDN))
        ConsoleExplain(u"the file records no domain DN: each DN ends at its type's container; a restore "
                       u"writes the objects below the server's security domain");
    std::u16string out;
    size_t units = 0;
    for (const TTypeKeys& type : listing.types) {
        const auto info = check.Schema().find(type.type);
        // The schema entry supplies the prefix and container of the DN, so a type without one
        // cannot be listed.
        if (info == check.Schema().end()) continue;
        CUnitKeyOrder::CReader keys = check.UnitsInKeyOrder(type.type);
        for (TKeyedUnit u; keys.Next(u);) {
            // A key or DN is text from the file: no control character reaches the terminal.
            out += type.type + u" " + EscapeControls(u.key) + u" " +
                   EscapeControls(BackupObjectDN(info->second, u.key, domainDN)) + u"\n";
            ++units;
            // Tested only after a complete line has been added, so a line is not split between two
            // writes. Whatever stays below the threshold is written after the loops.
            if (out.size() >= 1 << 15) {
                ConsoleWrite(out);
                out.clear();
            }
        }
        if (trace && trace->IsEnabled())
            trace->TraceW(torva::TRC_INFO, u"[bcp::ListUnits] %s: %u units", type.type,
                          static_cast<unsigned>(type.units));
    }
    ConsoleWrite(out);
    ConsoleExplain(u"listed " + torva::from_utf8(std::to_string(units)) + (units == 1 ? u" unit" : u" units"));
    return true;
}

} // namespace bcp
