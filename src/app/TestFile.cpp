// -t: reads a backup file as a restore would and says what is wrong with it.

#include "app/TestFile.h"

#include <map>

#include "app/RunResult.h"
#include "storage/BackupCheck.h"
#include "support/Console.h"
#include "support/Text.h"

namespace bcp {

namespace {

// Tells the run's result and the trace what the test found.
void Note(const TBackupReport& report, const SmartPtr<torva::ITraceService>& trace)
{
    // Null without -j. Counts are noted for a damaged file too, since this runs before the verdict
    // is acted on.
    if (CRunResult* result = CurrentRunResult()) {
        std::map<std::u16string, size_t> counts;
        for (const TTypeUnits& t : report.types) counts[t.type] = t.units;
        result->SetTypeCounts(std::move(counts));
    }
    if (trace && trace->IsEnabled()) {
        for (const TTypeUnits& t : report.types)
            trace->TraceW(torva::TRC_INFO, u"[bcp::TestBackupFile] %s: %u units", t.type,
                          static_cast<unsigned>(t.units));
        for (const std::u16string& p : report.problems)
            trace->TraceW(torva::TRC_WARNING, u"[bcp::TestBackupFile] %s", p);
    }
}

TBackupReport Check(const std::u16string& filePath, const SmartPtr<torva::ITraceService>& trace,
                    const CUnitSelection& selection = {})
{
    CBackupFileCheck check(filePath);
    // The selection must be in place before Run; the default one is used when the caller gives
    // none.
    check.Select(selection);
    TBackupReport report = check.Run();
    Note(report, trace);
    return report;
}

// Either returns the units per type or throws, so a caller that gets a value may go on to write.
std::map<std::u16string, size_t> RequireSound(const TBackupReport& report)
{
    if (report.Sound()) {
        std::map<std::u16string, size_t> units;
        for (const TTypeUnits& t : report.types) units[t.type] = t.units;
        return units;
    }
    // The restore's output ends as a failed run's does; what is wrong with
    // the file is its explanation.
    for (const std::u16string& p : report.problems) ConsoleExplain(p);
    ConsoleExplain(DamagedVerdict(report.problems.size()));
    ConsoleExplain(u"nothing was written to the server: the backup file did not pass its test (see quillory -t)");
    // CRunResult::ReasonOf turns this type into "damaged".
    throw CBackupDamagedException();
}

} // namespace

// Only 1 takes the singular, so 0 would read "0 problems".
std::u16string DamagedVerdict(size_t problems)
{
    return u"Backup file is damaged: " + torva::from_utf8(std::to_string(problems)) +
           (problems == 1 ? u" problem" : u" problems");
}

// Damage is a return value here, not an exception, and the problems are part of the normal output.
// The text is gathered first and written in one call.
bool TestBackupFile(const std::u16string& filePath, const SmartPtr<torva::ITraceService>& trace,
                    const CUnitSelection& selection)
{
    const TBackupReport report = Check(filePath, trace, selection);
    std::u16string text;
    for (const TTypeUnits& t : report.types)
        text += t.type + u": " + torva::from_utf8(std::to_string(t.units)) + u" units\n";
    if (report.Sound()) {
        ConsoleWrite(text + u"Backup file is sound\n");
        return true;
    }
    for (const std::u16string& p : report.problems) text += p + u"\n";
    ConsoleWrite(text + DamagedVerdict(report.problems.size()) + u"\n");
    return false;
}

std::map<std::u16string, size_t> RequireSoundBackup(const std::u16string& filePath,
                                                    const SmartPtr<torva::ITraceService>& trace)
{
    // No selection is passed, unlike in TestBackupFile.
    return RequireSound(Check(filePath, trace));
}

// Filled by the test's thread and read by the owner only after the join, which is why it needs no
// lock. Either failure is set or report holds the outcome.
struct CRestoreFileTest::TResult {
    TBackupReport report;
    std::exception_ptr failure;
};

CRestoreFileTest::CRestoreFileTest(std::u16string filePath, TUnitSink onUnit) : m_result(std::make_unique<TResult>())
{
    // Made once here, not first on the test's thread and this one at once.
    GetSchemaRepository();
    // The thread gets a plain pointer to the result, which stays valid because the destructor
    // joins before m_result is freed. The path and the sink are moved in, so the caller's own need
    // not outlive the call.
    m_thread = std::thread([result = m_result.get(), path = std::move(filePath), sink = std::move(onUnit)] {
        try {
            CBackupFileCheck check(path);
            const TUnitVisitor visitor = [&](const std::u16string& type, const std::u16string& stream,
                                             const std::u16string&, const CUnit& unit) {
                // The sink runs on the test's thread and must guard what it shares with others. An
                // exception from it that leaves Run is kept as the test's failure.
                if (sink) sink(check.Schema(), type, stream, unit);
            };
            result->report = check.Run(visitor);
        } catch (...) {
            // An exception that left the thread's function would end the process through
            // std::terminate, so it is carried over to Require.
            result->failure = std::current_exception();
        }
    });
}

CRestoreFileTest::~CRestoreFileTest()
{
    // Still joinable when Require was never called, for example when the restore failed first.
    // Destroying a joinable std::thread would terminate the process.
    if (m_thread.joinable()) m_thread.join();
}

std::map<std::u16string, size_t> CRestoreFileTest::Require(const SmartPtr<torva::ITraceService>& trace)
{
    // After the first join this is false, so a second call goes straight to the stored result.
    if (m_thread.joinable()) m_thread.join();
    if (m_result->failure) std::rethrow_exception(m_result->failure);
    // Done here and not on the test's thread, so the run's result and the trace are used from the
    // caller's thread.
    Note(m_result->report, trace);
    return RequireSound(m_result->report);
}

} // namespace bcp
