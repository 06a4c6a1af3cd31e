#pragma once
// -t: the test of a backup file, and the same test before a restore.

#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "model/Backup.h"
#include "model/Schema.h"

#include "storage/UnitSelection.h"
#include "support/SmartPtr.h"
#include "support/Trace.h"

namespace bcp {

// A backup file that did not pass its test; its problems have been told on
// standard error.
class CBackupDamagedException : public std::exception {
public:
    const char* what() const noexcept override { return "Backup file is damaged"; }
};

// "Backup file is damaged: 3 problems", "…: 1 problem".
std::u16string DamagedVerdict(size_t problems);

// Prints one line per unit type the file holds, then either the verdict
// that it is sound or its problems and the count of them. Returns whether
// the file is sound. With a selection only its units are counted and checked.
bool TestBackupFile(const std::u16string& filePath, const SmartPtr<torva::ITraceService>& trace,
                    const CUnitSelection& selection = {});

// Before a restore: nothing is said of a sound file; a damaged one gets its
// problems and the verdict on standard error and ends with
// CBackupDamagedException.
// Returns the units of each type the file holds.
std::map<std::u16string, size_t> RequireSoundBackup(const std::u16string& filePath,
                                                    const SmartPtr<torva::ITraceService>& trace);

// The same test run on a thread of its own, so that the restore reads the
// server meanwhile; onUnit is told, on that thread, of each unit the test
// read whole, with the file's unit types.
class CRestoreFileTest {
public:
    using TUnitSink = std::function<void(const TSchema& schema, const std::u16string& type,
                                         const std::u16string& stream, const CUnit& unit)>;
    CRestoreFileTest(std::u16string filePath, TUnitSink onUnit);
    // Waits for the test.
    ~CRestoreFileTest();
    CRestoreFileTest(const CRestoreFileTest&) = delete;
    CRestoreFileTest& operator=(const CRestoreFileTest&) = delete;

    // Waits for the test, then does what RequireSoundBackup does with its
    // result; a failure of the test itself is thrown here.
    std::map<std::u16string, size_t> Require(const SmartPtr<torva::ITraceService>& trace);

private:
    struct TResult;
    std::unique_ptr<TResult> m_result;
    std::thread m_thread;
};

} // namespace bcp
