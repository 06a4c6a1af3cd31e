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
    const TUnitListing listing = check.ListUnits();
    if (!listing.Sound()) {
        for (const std::u16string& p : listing.problems) ConsoleExplain(p);
        ConsoleExplain(DamagedVerdict(listing.problems.size()) + u"; nothing was listed (see quillory -t)");
        return false;
    }
    if (CRunResult* result = CurrentRunResult()) {
        std::map<std::u16string, size_t> counts;
        for (const TTypeKeys& t : listing.types) counts[t.type] = t.keys.size();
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
        if (info == check.Schema().end()) continue;
        for (const std::u16string& key : type.keys) {
            // A key or DN is text from the file: no control character reaches the terminal.
            out += type.type + u" " + EscapeControls(key) + u" " +
                   EscapeControls(BackupObjectDN(info->second, key, domainDN)) + u"\n";
            ++units;
        }
        if (trace && trace->IsEnabled())
            trace->TraceW(torva::TRC_INFO, u"[bcp::ListUnits] %s: %u units", type.type,
                          static_cast<unsigned>(type.keys.size()));
    }
    ConsoleWrite(out);
    ConsoleExplain(u"listed " + torva::from_utf8(std::to_string(units)) + (units == 1 ? u" unit" : u" units"));
    return true;
}

} // namespace bcp
