#pragma once
// -t: the test of a backup file, and the same test before a restore.

#include <cstddef>
#include <exception>
#include <map>
#include <string>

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

} // namespace bcp
