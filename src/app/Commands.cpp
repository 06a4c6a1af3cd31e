// The backup and restore commands: the two storages of the direction, and
// Transfer between them framed by the start and completion lines.

#include "app/Commands.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>

#include "app/BackupSummary.h"
#include "app/FailureCause.h"
#include "app/Progress.h"
#include "app/RestoreInterrupt.h"
#include "app/RestoreProgress.h"
#include "app/RestoreReport.h"
#include "app/RunResult.h"
#include "app/TestFile.h"
#include "model/Backup.h"
#include "platform/Process.h"
#include "storage/FileStorage.h"
#include "storage/FileUnits.h"
#include "storage/RestoreTransfer.h"
#include "storage/LDSStorage.h"
#include "support/Console.h"
#include "support/Strings.h"
#include "support/Text.h"

namespace bcp {

void RunBackup(const TRunSettings& settings, const SmartPtr<torva::ITraceService>& trace)
{
    const auto began = std::chrono::steady_clock::now();
    // The four searches of the computers make their units on their own
    // threads, beside the main thread and the unit writer: an arena for
    // each busy thread spares them the waits on each other's arena locks
    // (with four, a fifth of the backup's CPU was spent in them). Each
    // thread now frees most of what it allocates itself, so the memory
    // no longer spreads over the arenas as the objects grow.
    platform::SetAllocatorArenas(8);
    // The file storage first; building the LDS storage connects to the server.
    SmartPtr<IWriter> writer(new CFileStorage(settings.filePath, settings.rewrite, trace));
    SmartPtr<CLdsStorage> server(new CLdsStorage(settings.connection.server, settings.connection.port,
                                                 settings.connection.useSsl, settings.userName,
                                                 settings.password.Text(), trace));
    settings.password.Wipe();
    // A server whose version has no unit types would give a file without
    // objects; it fails here, before the file is made.
    try {
        server->RequireUnitTypes();
    } catch (...) {
        NoteRunReason("schema");
        throw;
    }
    SmartPtr<IReader> reader(server);
    ConsoleWrite(u"\nBackup started");
    CConsoleProgress display;
    display.SetTypeVerb(u"backed up");
    CBackupTally progress(display);
    // Each object the file could not carry exactly is named as it is found;
    // the backup then fails before the file is published.
    server->SetUnitFaultSink([&display](const TUnitFault& fault) {
        display.Finished();
        ConsoleExplain(u"cannot back up exactly: " + FaultText(fault));
    });
    const bool replacing = settings.rewrite && std::filesystem::exists(torva::to_utf8(settings.filePath));
    try {
        Transfer(reader, writer, true, false, false, &progress);
    } catch (...) {
        TellFailureCause();
        if (const size_t inexact = server->InexactObjects(); inexact > 0) {
            // The server's objects do not fit a backup file.
            NoteRunReason("server-error");
            display.Finished();
            ConsoleExplain(torva::itow(static_cast<int64_t>(inexact), 10) +
                           (inexact == 1 ? u" object" : u" objects") +
                           u" of the server cannot be backed up exactly (listed above), so no backup file was "
                           u"written" +
                           (replacing ? u"; the file that was there is left as it was" : u""));
        }
        throw;
    }
    progress.Finished();
    if (CRunResult* result = CurrentRunResult()) result->SetTypeCounts(progress.Counts());
    ConsoleWrite(u"\nBackup completed");
    // The run's last console text ends its line before the summary follows
    // on standard error, so that on a terminal the two do not share a line.
    ConsoleEndLine();
    ConsoleExplain(progress.Summary(server->Schema()) + u" in " + SecondsText(std::chrono::steady_clock::now() - began),
                   torva::TRC_INFO);
}

void RunRestore(const TRunSettings& settings, const SmartPtr<torva::ITraceService>& trace)
{
    const auto began = std::chrono::steady_clock::now();
    // The file's test (a reading thread and three decoding ones) and the
    // four searches of the server, each digesting its own objects, allocate
    // at once: with fewer arenas than busy threads they wait on each other's
    // locks. Eight make the restore that changes nothing about a sixth
    // faster than four; since the plan keeps no table of the objects, the
    // memory stays flat with them.
    platform::SetAllocatorArenas(8);
    // Made first, so that the plan's step counts the file's test and the
    // server's read as well.
    CConsoleProgress progress;
    // The whole file is tested before the first write: a damaged unit must
    // not stop a restore halfway, nor a lost type storage make -dl delete.
    // The test runs on a thread of its own while the server's objects are
    // read; what it reads of each unit serves the plan and the comparison.
    // A damaged file is told as such whatever the server answered.
    CFileUnits units;
    std::map<std::u16string, size_t> fileUnits;
    CRestoreFileTest test(settings.filePath, [&units](const TSchema& schema, const std::u16string& type,
                                                      const std::u16string& stream, const CUnit& unit) {
        units.Add(schema, type, stream, unit);
    });
    const auto requireSound = [&] {
        try {
            fileUnits = test.Require(trace);
        } catch (...) {
            TellFailureCause();
            settings.password.Wipe();
            throw;
        }
    };
    SmartPtr<CFileStorage> file(new CFileStorage(settings.filePath, settings.rewrite, trace));
    SmartPtr<IReader> reader(file);
    CLdsStorage* lds = nullptr;
    try {
        lds = new CLdsStorage(settings.connection.server, settings.connection.port, settings.connection.useSsl,
                              settings.userName, settings.password.Text(), trace);
    } catch (...) {
        requireSound();
        throw;
    }
    SmartPtr<IWriter> writer(lds);
    settings.password.Wipe();
    // Every unit of the file is matched with the server before the first
    // write; a conflict refuses the restore with nothing written.
    try {
        lds->PlanRestore(reader, settings.createMissing, settings.deleteExcess, settings.selection, &units);
    } catch (const torva::CInvalidOperationException&) {
        // The server's objects or schema do not fit the file.
        NoteRunReason("server-error");
        throw;
    }
    lds->ReadServer();
    requireSound();
    // The test's thread and the searches' threads are done: what they freed
    // goes back before the plan and the transfer allocate again.
    platform::ReleaseFreeMemory();
    CRestoreReport report(settings.previewOnly);
    progress.SetTotals(std::move(fileUnits));
    CRestoreProgress shown(report, progress, settings.previewOnly);
    shown.SetDeletions([lds] { return lds->PlannedDeletions(); });
    lds->SetRestoreObserver(&shown, settings.previewOnly);
    // The run's result counts what the restore did, however it ends.
    struct TCountsToResult {
        const CRestoreReport& report;
        explicit TCountsToResult(const CRestoreReport& r) : report(r)
        {
            if (CRunResult* result = CurrentRunResult()) result->SetRestoreCountsSource([&r] { return r.Counts(); });
        }
        ~TCountsToResult()
        {
            if (CRunResult* result = CurrentRunResult()) {
                result->SetRestoreCountsSource({});
                result->SetRestoreCounts(report.Counts());
            }
        }
    } countsToResult(report);
    if (!settings.previewOnly) ConsoleWrite(u"\nRestore started");
    {
        std::unique_ptr<CRestoreInterrupt> interrupt;
        if (!settings.previewOnly)
            interrupt = std::make_unique<CRestoreInterrupt>([&report] {
                // One reading of the counts, for the line and the run's result alike.
                const TRestoreCounts counts = report.Counts();
                if (CRunResult* result = CurrentRunResult()) {
                    result->SetRestoreCountsSource({});
                    result->SetRestoreCounts(counts);
                }
                return CRestoreReport::StoppedLine(counts);
            });
        try {
            TransferRestore(*file, *file, *lds, units, settings.createMissing, settings.deleteExcess,
                            settings.ignoreSchemaDifference, &progress);
        } catch (...) {
            // What failed is said; what was done before it, too.
            TellFailureCause();
            if (lds->Writing()) {
                ConsoleEndLine();
                ConsoleExplain(report.StoppedLine());
            }
            throw;
        }
    }
    progress.Finished();
    shown.Finished();
    lds->SetRestoreObserver(nullptr, settings.previewOnly);
    if (settings.previewOnly) {
        ConsoleWrite(u"\n" + report.PlanSummary() + u"\n");
        return;
    }
    ConsoleWrite(u"\nRestore completed");
    ConsoleEndLine();
    // A summary, not a warning: informational in the trace.
    ConsoleExplain(report.RestoreSummary() + u" in " + SecondsText(std::chrono::steady_clock::now() - began),
                   torva::TRC_INFO);
}

} // namespace bcp
