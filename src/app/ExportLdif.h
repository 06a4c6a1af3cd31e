#pragma once
// -x: a backup file as LDIF on standard output.

#include <string>

#include "model/Schema.h"
#include "storage/UnitSelection.h"
#include "support/SmartPtr.h"
#include "support/Trace.h"

namespace bcp {

// Writes one LDIF record per unit, types in the schema's order and units
// in the order of their keys, each under the DN a restore would write.
// A file that does not pass its test is not exported: its problems go to
// standard error and the result is false. With a selection only its units
// are tested and exported.
bool ExportLdif(const std::u16string& filePath, const SmartPtr<torva::ITraceService>& trace,
                const CUnitSelection& selection = {});

// The DN a restore gives the unit of that type and key, below the domain DN
// the file records. Without one the DN ends at the type's container: a
// restore puts the object below the server's security domain, which the
// file cannot name.
std::u16string BackupObjectDN(const TUnitInfo& info, const std::u16string& key, const std::u16string& domainDN);

// Whether the domain DN a file records is none: empty, or "-" as a backup
// stands in for an empty one.
bool NoDomainDN(const std::u16string& domainDN);

} // namespace bcp
