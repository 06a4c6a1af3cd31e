#pragma once
// -lu: the units of a backup file, one line each.

#include <string>

#include "support/SmartPtr.h"
#include "support/Trace.h"

namespace bcp {

// Prints "<type> <ID> <DN>" per unit, types in the schema's order and IDs
// sorted, the DN as -x gives it. Reads the header records and each unit's
// key only. A file whose keys cannot all be read lists nothing: its
// problems go to standard error and the result is false.
bool ListUnits(const std::u16string& filePath, const SmartPtr<torva::ITraceService>& trace);

} // namespace bcp
