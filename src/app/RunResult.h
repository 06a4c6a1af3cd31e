#pragma once
// -j: one JSON object that says how a run ended, for monitoring: written
// when the run ends, however it ends, to a file (atomically) or to
// standard error.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "model/Schema.h"

namespace bcp {

// What a restore did to the server's objects.
struct TRestoreCounts {
    size_t created = 0;
    size_t updated = 0;
    size_t unchanged = 0;
    size_t deleted = 0;
};

class CRunResult {
public:
    // target: the file to write, or "-" for standard error.
    explicit CRunResult(std::string target);

    void SetCommand(std::string word) { m_command = std::move(word); }
    void SetFile(std::u16string path) { m_file = std::move(path); }
    void SetSsl(bool ssl) { m_ssl = ssl; }
    const std::string& Command() const { return m_command; }
    const std::u16string& File() const { return m_file; }
    const std::string& Reason() const { return m_reason; }
    // Whether the result would be written over that file.
    bool WritesOver(const std::u16string& path) const;
    // No result is written for this run.
    void Drop() { m_target.clear(); }
    // The cause of a failure, as one of the reason words; the first one
    // noted stays, since later failures follow from it.
    void NoteReason(const char* word);
    void SetTypeCounts(std::map<std::u16string, size_t> counts) { m_types = std::move(counts); }
    void SetRestoreCounts(const TRestoreCounts& counts) { m_restore = counts; }
    // Asked for the counts when the run ends before the restore has given
    // them (a signal); empty to stop asking.
    void SetRestoreCountsSource(std::function<TRestoreCounts()> source) { m_restoreSource = std::move(source); }
    void SetSchemaVersion(const TSchemaVersion& version) { m_version = version; }

    // The reason word of a failure that reached the entry point.
    const char* ReasonOf(std::exception_ptr failure) const;
    // Notes the reason of the failure unless one is noted already.
    void NoteFailure(std::exception_ptr failure) { NoteReason(ReasonOf(failure)); }

    // The object for a run that ended with exitCode; interrupted: by a signal.
    std::string Json(int exitCode, bool interrupted) const;
    // Writes it to the target. A file is written beside the target and
    // renamed onto it, so a reader never sees half an object. Returns false,
    // with the cause on standard error, when it cannot be written.
    bool Write(int exitCode, bool interrupted) const;

private:
    std::string m_target;
    std::string m_command;
    std::u16string m_file;
    int64_t m_startMs = 0;   // since the epoch
    uint64_t m_startTick = 0;  // a monotonic clock, in milliseconds
    bool m_ssl = false;
    std::string m_reason;
    std::optional<std::map<std::u16string, size_t>> m_types;
    std::optional<TRestoreCounts> m_restore;
    std::function<TRestoreCounts()> m_restoreSource;
    std::optional<TSchemaVersion> m_version;
};

// The result of the run in progress, or null when -j was not given.
CRunResult* CurrentRunResult();
// Makes result the one of the run in progress (null: none).
void SetCurrentRunResult(CRunResult* result);
// Notes a reason on the run's result, when there is one.
void NoteRunReason(const char* word);

} // namespace bcp
