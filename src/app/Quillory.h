#pragma once
// The entry point of the tool: options, preconditions, connection settings,
// the settings echo, the command and the report of every failure.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "app/Commands.h"
#include "app/CompareBackups.h"
#include "app/ExportLdif.h"
#include "app/ListUnits.h"
#include "app/TestFile.h"
#include "support/SmartPtr.h"
#include "support/Trace.h"

namespace bcp {

// Exit codes.
enum EExitCode : int {
    EXIT_COMPLETED = 0,
    EXIT_USAGE = 1,
    EXIT_ARGUMENT = 2,
    EXIT_INDEX_OUT_OF_RANGE = 3,
    EXIT_INVALID_OPERATION = 4,
    EXIT_SYSTEM = 5,
    EXIT_DAMAGED = 6,  // -t, -x, -lu or -r of a backup file that did not pass its test
    EXIT_STD_EXCEPTION = 10,
    EXIT_UNKNOWN = 100,
};

// The process-wide trace service ("TwQuillory"), made before main runs.
const SmartPtr<torva::ITraceService>& ProcessTraceService();

void PrintUsage();
void PrintAbortBanner();

// Called with the index of each argument that carried a password, as soon
// as the command line has been read.
using TArgumentWiper = std::function<void(size_t index)>;

// The command procedures a run calls: the real ones unless a caller (a test)
// puts in its own.
struct TCommandSet {
    std::function<void(const std::u16string&, const SmartPtr<torva::ITraceService>&)> showInfo = ShowInfo;
    std::function<void(const TRunSettings&, const SmartPtr<torva::ITraceService>&)> runBackup = RunBackup;
    std::function<void(const TRunSettings&, const SmartPtr<torva::ITraceService>&)> runRestore = RunRestore;
    // -t and -x: true when the file (its selected units) passed its test.
    std::function<bool(const std::u16string&, const SmartPtr<torva::ITraceService>&, const CUnitSelection&)>
        testFile = TestBackupFile;
    std::function<bool(const std::u16string&, const SmartPtr<torva::ITraceService>&, const CUnitSelection&)>
        exportFile = ExportLdif;
    // -lu: true when every unit's key could be read.
    std::function<bool(const std::u16string&, const SmartPtr<torva::ITraceService>&)> listUnits = ListUnits;
    // -c: the older file, the newer one, the units compared; the exit code.
    std::function<int(const std::u16string&, const std::u16string&, const SmartPtr<torva::ITraceService>&,
                      const CUnitSelection&)>
        compareFiles = CompareBackups;
};

// Runs the tool in this process. args are the arguments as the process got
// them (UTF-8; args[0] is the program path); returns the exit code.
int QuilloryMain(const std::vector<std::string>& args, const SmartPtr<torva::ITraceService>& trace,
                 const TArgumentWiper& wipe = {}, const TCommandSet& commands = {});

// The process's entry, called by main: as QuilloryMain with the process's
// trace service, and overwrites passwords in argv and in the system's copies
// of the command line in place so that process listings no longer show
// them. commands: as for QuilloryMain.
int QuilloryEntry(int argc, char** argv, const TCommandSet& commands = {});

// Overwrites the text of one argument in place, keeping its length.
void WipeArgument(char* arg);

} // namespace bcp
