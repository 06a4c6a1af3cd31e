#pragma once
// The transfer of a restore from a file whose units its test has read.

#include "model/Backup.h"
#include "storage/FileStorage.h"
#include "storage/FileUnits.h"
#include "storage/LDSStorage.h"

namespace bcp {

// The transfer of a restore whose plan took the file's units from its test:
// each unit the server already holds is accounted for without reading it
// again; the others are read and saved in the file's order, as Transfer
// does. A plan that read the file itself gets Transfer's loop.
// reader and streams are the same file; units: as given to the writer's
// PlanRestore.
void TransferRestore(IReader& reader, IUnitStreams& streams, CLdsStorage& writer, const CFileUnits& units,
                     bool isCreateNew, bool isDeleteExisting, bool isIgnoreDifference,
                     ITransferProgress* progress = nullptr);

} // namespace bcp
