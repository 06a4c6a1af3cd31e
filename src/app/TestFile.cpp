// -t: reads a backup file as a restore would and says what is wrong with it.

#include "app/TestFile.h"

#include "storage/BackupCheck.h"
#include "support/Console.h"
#include "support/Text.h"

namespace bcp {

namespace {

// Runs the check for both public functions, so -t and the test before a restore judge a file by
// the same report. Tracing only copies the report out and does not change the result.
TBackupReport Check(const std::u16string& filePath, const SmartPtr<torva::ITraceService>& trace)
{
    CBackupFileCheck check(filePath);
    TBackupReport report = check.Run();
    // The trace service is optional: with a null pointer the check runs the same, just untraced.
    if (trace && trace->IsEnabled()) {
        for (const TTypeUnits& t : report.types)
            trace->TraceW(torva::TRC_INFO, u"[bcp::TestBackupFile] %s: %u units", t.type,
                          static_cast<unsigned>(t.units));
        for (const std::u16string& p : report.problems)
            trace->TraceW(torva::TRC_WARNING, u"[bcp::TestBackupFile] %s", p);
    }
    return report;
}

void PrintProblems(const TBackupReport& report)
{
    // Gathers all problems and the closing count into one text, so they reach the console in a
    // single write.
    std::u16string text;
    for (const std::u16string& p : report.problems) text += p + u"\n";
    text += u"Backup file is damaged: " + torva::from_utf8(std::to_string(report.problems.size())) + u" problems\n";
    ConsoleWrite(text);
}

} // namespace

bool TestBackupFile(const std::u16string& filePath, const SmartPtr<torva::ITraceService>& trace)
{
    const TBackupReport report = Check(filePath, trace);
    std::u16string text;
    // The unit counts are printed before the verdict, so a damaged file also shows what could be
    // read from it.
    for (const TTypeUnits& t : report.types)
        text += t.type + u": " + torva::from_utf8(std::to_string(t.units)) + u" units\n";
    ConsoleWrite(text);
    if (report.Sound()) {
        ConsoleWrite(u"Backup file is sound\n");
        return true;
    }
    PrintProblems(report);
    return false;
}

// Must run before the restore's first write to the server, because the message below tells the
// user that nothing was written.
void RequireSoundBackup(const std::u16string& filePath, const SmartPtr<torva::ITraceService>& trace)
{
    const TBackupReport report = Check(filePath, trace);
    if (report.Sound()) return;
    ConsoleWrite(u"\n");
    PrintProblems(report);
    ConsoleExplain(u"nothing was written to the server: the backup file did not pass its test (see quillory -t)");
    throw CBackupDamagedException();
}

} // namespace bcp
