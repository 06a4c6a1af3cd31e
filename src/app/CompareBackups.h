#pragma once
// -c: what changed between two backup files.

#include <string>

#include "storage/UnitSelection.h"
#include "support/SmartPtr.h"
#include "support/Trace.h"

namespace bcp {

// Prints one line per unit that differs between the older and the newer
// file: "added <type> <ID>", "changed <type> <ID>: <attr>, ..." and
// "removed <type> <ID>", types in the schema's order and IDs sorted, under
// each "changed" line one line per attribute with its values in both files
// (ValueLine: older -> newer, a multi-valued one as values added and removed), then
// "<a> added, <c> changed, <s> unchanged, <r> removed". An attribute differs
// as a restore would find it: its values compared as a set of byte strings.
// With a selection only its units are read and compared.
// Returns the exit code: 0 compared, 6 a file did not pass its test, 1 the
// files are of different schema versions.
int CompareBackups(const std::u16string& olderPath, const std::u16string& newerPath,
                   const SmartPtr<torva::ITraceService>& trace, const CUnitSelection& selection = {});

} // namespace bcp
