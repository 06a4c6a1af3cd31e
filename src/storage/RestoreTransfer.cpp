/*
 * Hands the backup's header data to the writer, then its units in one of two ways, and ends with a
 * single flush. If the plan did not come from the listed units, the reader's enumerators supply
 * each one. Otherwise the list drives the loop, and a unit is read from its stream only when
 * SaveIfUnchanged declines it.
 */
#include "storage/RestoreTransfer.h"

#include "support/Guard.h"

namespace bcp {

void TransferRestore(IReader& reader, IUnitStreams& streams, CLdsStorage& writer, const CFileUnits& units,
                     bool isCreateNew, bool isDeleteExisting, bool isIgnoreDifference, ITransferProgress* progress)
{
    writer.SetBackupDate(reader.GetBackupDate());
    writer.SetDomainInfo(reader.GetDomainInfo());
    writer.SetSchemaVersion(reader.GetSchemaVersion(), isIgnoreDifference);
    reader.Reset();
    if (!writer.PlannedFromUnits()) {
        while (reader.MoveNext()) {
            CUnitEnumerator enumerator = reader.GetCurrent();
            enumerator.Reset();
            size_t done = 0;
            while (enumerator.MoveNext()) {
                const CUnit& unit = enumerator.Current();
                writer.Save(unit, isCreateNew);
                if (progress) progress->UnitSaved(unit.m_name, ++done);
            }
            if (progress) progress->TypeFinished();
        }
    } else {
        // The units come type by type in the reader's order of types.
        const auto& all = units.Units();
        // One cursor serves all types and is not rewound, so the list must hold the units grouped
        // by type, in the order the reader visits the types.
        auto next = all.begin();
        while (reader.MoveNext()) {
            const std::u16string& type = streams.CurrentType();
            if (next == all.end() || units.Types()[next->type] != type) {
                // No unit of the type: the reader finds none either (and
                // traces a storage the file lacks).
                CUnitEnumerator none = reader.GetCurrent();
                none.Reset();
                while (none.MoveNext()) writer.Save(none.Current(), isCreateNew);
                if (progress) progress->TypeFinished();
                continue;
            }
            size_t done = 0;
            // The index is copied because next moves on: with type indexes 0, 0, 1 the first pass
            // takes two units and leaves next at the third for a later type.
            for (const uint32_t index = next->type; next != all.end() && next->type == index; ++next) {
                if (!writer.SaveIfUnchanged(units, *next))
                    writer.Save(streams.ReadUnit(type, units.Stream(*next)), isCreateNew);
                if (progress) progress->UnitSaved(type, ++done);
            }
            if (progress) progress->TypeFinished();
        }
        // Units left over belong to a type that did not come up in its turn. Throwing here keeps
        // Flush, and the deletion it is told about, from running on a partial transfer.
        if (next != all.end())
            torva::Guard::ThrowInvalidOperationException(u"Restore", u"the file's units are not those of its types",
                                                         GUARD_SOURCE("RestoreTransfer", "bcp::TransferRestore"));
    }
    writer.Flush(isDeleteExisting);
    if (progress) progress->Finished();
}

} // namespace bcp
