#pragma once
// The three command procedures and the settings of a run.

#include <string>

#include "app/LdsConnect.h"
#include "storage/UnitSelection.h"
#include "support/Secret.h"
#include "support/SmartPtr.h"
#include "support/Trace.h"

namespace bcp {

// The settings of a backup or restore run, as the command line gave them.
struct TRunSettings {
    std::u16string filePath;          // the backup file (-f)
    std::u16string command;           // u"Backup" or u"Restore"
    LdsConnectionInfo connection;     // server, port and SSL flag go to the LDS storage
    std::u16string userName;          // empty: the current user
    // Empty: the current user; never printed or traced. The command wipes
    // it as soon as the LDS storage holds its own copy.
    mutable torva::CSecretText password;
    bool deleteExcess = false;        // -dl
    bool createMissing = true;        // not -cb
    bool rewrite = false;             // -rf
    bool ignoreSchemaDifference = false;  // -is
    bool previewOnly = false;         // -n with -r: compare, print the plan, write nothing
    CUnitSelection selection;         // -o: the units restored; empty, every unit
};

// -g: prints the header records of an existing backup file.
void ShowInfo(const std::u16string& filePath, const SmartPtr<torva::ITraceService>& trace);
// -b: LDS server to backup file.
void RunBackup(const TRunSettings& settings, const SmartPtr<torva::ITraceService>& trace);
// -r: backup file to LDS server.
void RunRestore(const TRunSettings& settings, const SmartPtr<torva::ITraceService>& trace);

} // namespace bcp
