// -x: the units of a backup file as LDIF content records.

#include "app/ExportLdif.h"

#include <exception>
#include <utility>

#include "app/TestFile.h"
#include "model/Ldif.h"
#include "model/Schema.h"
#include "storage/BackupCheck.h"
#include "support/Console.h"
#include "support/OrderedWork.h"
#include "support/Text.h"

namespace bcp {

namespace {

constexpr size_t kFlushSize = 1 << 16;
// Units read ahead of the record being written.
constexpr size_t kRecordsInFlight = 32;

struct TRecord {
    TKeyedUnit unit;
    std::u16string text;  // its XML, as the file holds it
    std::string ldif;     // the record made of it
    std::exception_ptr unread;  // why its text could not be read
};

} // namespace

bool NoDomainDN(const std::u16string& domainDN) { return domainDN.empty() || domainDN == u"-"; }

// Prefix, key, a comma, the type's container (which ends in a comma) and
// the domain DN.
std::u16string BackupObjectDN(const TUnitInfo& info, const std::u16string& key, const std::u16string& domainDN)
{
    std::u16string dn = info.prefix + key + u"," + info.dn;
    if (!NoDomainDN(domainDN)) return dn + domainDN;
    if (!dn.empty() && dn.back() == u',') dn.pop_back();
    return dn;
}

bool ExportLdif(const std::u16string& filePath, const SmartPtr<torva::ITraceService>& trace,
                const CUnitSelection& selection)
{
    CBackupFileCheck check(filePath);
    check.Select(selection);
    // The test reads every unit once and puts the keys in order; the export
    // reads each unit again in key order from the same open file, so no more
    // than one unit is held.
    check.KeepOpen();
    const TBackupReport report = check.Run();
    if (!report.Sound()) {
        check.Close();
        for (const std::u16string& p : report.problems) ConsoleExplain(p);
        ConsoleExplain(DamagedVerdict(report.problems.size()) + u"; nothing was exported (see quillory -t)");
        return false;
    }
    const std::u16string& domainDN = check.Domain().dn;
    if (trace && trace->IsEnabled())
        trace->TraceW(torva::TRC_INFO, u"[bcp::ExportLdif] Domain DN: %s", domainDN);
    if (NoDomainDN(domainDN))
        ConsoleExplain(u"the file records no domain DN: each DN ends at its type's container; a restore "
                       u"writes the objects below the server's security domain");

    std::string out = "version: 1\n";
    size_t records = 0;
    for (const auto& [type, info] : check.Schema()) {
        // This thread reads the units' texts in key order; the work's
        // threads decode them and make their records, which are written
        // here in the same order.
        torva::COrderedWork<TRecord> work(CBackupFileCheck::DefaultDecodeThreads(), kRecordsInFlight,
                                          [&, &type = type, &info = info](TRecord& r) {
                                              if (r.unread) return;
                                              r.ldif = LdifRecord(BackupObjectDN(info, r.unit.key, domainDN),
                                                                  check.DecodeUnitText(type, r.unit, r.text),
                                                                  info.attributes);
                                          });
        const auto writeOne = [&] {
            TRecord& r = work.Take();
            // A unit that could not be read fails the export where the
            // records before it are written, as when each is read in turn.
            if (r.unread) std::rethrow_exception(std::exchange(r.unread, nullptr));
            out += '\n';
            out += r.ldif;
            work.Release();
            ++records;
            if (out.size() >= kFlushSize) {
                ConsoleWriteA(out);
                out.clear();
            }
        };
        CUnitKeyOrder::CReader units = check.UnitsInKeyOrder(type);
        for (TKeyedUnit u; units.Next(u);) {
            while (!work.Slot()) writeOne();
            TRecord& r = *work.Slot();
            r.unit = std::move(u);
            try {
                check.ReadUnitTextAt(type, r.unit, r.text);
            } catch (...) {
                r.unread = std::current_exception();
            }
            work.Give();
            // Nothing is read past a unit that could not be.
            if (r.unread) break;
        }
        while (work.Pending()) writeOne();
    }
    check.Close();
    ConsoleWriteA(out);
    ConsoleExplain(u"exported " + torva::from_utf8(std::to_string(records)) + u" objects as LDIF");
    return true;
}

} // namespace bcp
