#pragma once
// -x: a backup file as LDIF on standard output.

#include <string>

#include "support/SmartPtr.h"
#include "support/Trace.h"

namespace bcp {

// Writes one LDIF record per unit, types in the schema's order and units
// in the order of their keys, each under the DN a restore would write.
// A file that does not pass its test is not exported: its problems go to
// standard error and the result is false.
bool ExportLdif(const std::u16string& filePath, const SmartPtr<torva::ITraceService>& trace);

} // namespace bcp
