#pragma once
// The test of a backup file: reads every record and every unit stream as a
// restore would, and lists what a restore would get wrong, drop or change.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "model/Backup.h"
#include "model/Schema.h"
#include "storage/BackupDecoder.h"
#include "storage/ComStorage.h"
#include "storage/UnitKeyOrder.h"
#include "storage/UnitSelection.h"
#include "support/SmartPtr.h"

namespace bcp {

struct TTypeUnits {
    std::u16string type;
    size_t units = 0;  // unit streams in the type's storage, sound or not
};

struct TBackupReport {
    // The types whose storage the file holds, in the schema's type order.
    std::vector<TTypeUnits> types;
    // One line per problem: "<stream>: <what is wrong>".
    std::vector<std::u16string> problems;
    bool Sound() const { return problems.empty(); }
};

// The keys of a file's units, by type.
struct TTypeKeys {
    std::u16string type;
    std::vector<std::u16string> keys;  // key texts, sorted (ListUnits(false) leaves them out)
    size_t units = 0;                  // the keys read
};

struct TUnitListing {
    std::vector<TTypeKeys> types;  // the types whose storage the file holds, in the schema's type order
    std::vector<std::u16string> problems;  // as in TBackupReport; only what stands in the way of a key
    bool Sound() const { return problems.empty(); }
};

// Told of every unit stream that reads as a unit of its storage's type,
// with the text of its key (empty when the key is missing). Keys found
// twice are known only once the whole storage is read: on a file with such
// problems the visitor may have been told of both units.
using TUnitVisitor = std::function<void(const std::u16string& type, const std::u16string& stream,
                                        const std::u16string& key, const CUnit& unit)>;

class CBackupFileCheck {
public:
    explicit CBackupFileCheck(std::u16string path);

    // Limits Run to the units of selection: other types are not read, and a
    // unit stream whose key is not selected is neither counted nor told,
    // nor are its problems. A stream whose key cannot be read stays a
    // problem, since it may be a selected unit.
    void Select(CUnitSelection selection) { m_selection = std::move(selection); }

    // Opens the file and reads all of it. A file that is no compound file,
    // or a damaged one, is a problem of the report. Fails (a system
    // exception) only when the file cannot be opened for another reason,
    // as when another process holds it. The file is closed at the end.
    TBackupReport Run(const TUnitVisitor& onUnit = {});

    // Opens the file and reads the header records and the key of each unit,
    // no other value. Fails as Run does; the file is closed at the end.
    // Without withKeys the listing holds the count of each type's keys but
    // not the keys: UnitsInKeyOrder gives them.
    TUnitListing ListUnits(bool withKeys = true);

    // Run and ListUnits leave the file open, until Close: what they found
    // is then read again from the very file they read (a file put in its
    // place meanwhile does not count).
    void KeepOpen() { m_keepOpen = true; }

    // After a sound Run or ListUnits: the units of a type in key order,
    // with the directory entry of each one's stream. Valid until the next
    // Run or ListUnits.
    CUnitKeyOrder::CReader UnitsInKeyOrder(const std::u16string& type);
    // One of them read again, as a restore reads it; throws when it no
    // longer reads so, or holds another key.
    CUnit ReadUnitAt(const std::u16string& type, const TKeyedUnit& unit);
    // ReadUnitAt in its two steps, for a reader that decodes on other
    // threads: the unit's text read from the file, on the thread that reads
    // it, then the unit made of that text, which may run on any thread
    // (while nothing else is read with Run or ListUnits). Each throws as
    // ReadUnitAt does.
    void ReadUnitTextAt(const std::u16string& type, const TKeyedUnit& unit, std::u16string& text);
    CUnit DecodeUnitText(const std::u16string& type, const TKeyedUnit& unit, const std::u16string& text) const;

    // The schema version the file records, read alone; false when the file
    // gives none.
    bool ReadSchemaVersion(TSchemaVersion& version);

    // What Run read of the header records; meaningful when it was sound.
    const TSchemaVersion& Version() const { return m_version; }
    const TDomainInfo& Domain() const { return m_domain; }
    const TSchema& Schema() const { return m_schema; }

    // After a sound Run: one unit stream read again, as a restore reads it.
    CUnit ReadUnit(const std::u16string& type, const std::u16string& stream);

    // Closes the file that ReadUnit opened.
    void Close();

    // Threads that decode the units' texts beside the one reading the file
    // (none: the reading thread decodes them); by default a few, fewer on a
    // machine of few cores. Problems, counts and keys do not depend on it.
    void SetDecodeThreads(size_t threads) { m_threads = threads; }
    static size_t DefaultDecodeThreads();

private:
    // Units read ahead of the one whose findings are taken: what is in
    // flight stays bounded however many units the file holds.
    static constexpr size_t kStreamsInFlight = 32;
    // One stream of a type storage: read by the walking thread, decoded by
    // a work thread, its findings then taken in the walk's order.
    struct TStreamRead {
        uint32_t ordinal = 0, entry = 0;
        bool stream = false;   // a stream, not a storage
        bool read = false;     // its text read whole
        bool decoded = false;  // the text gave a unit (or its key)
        std::u16string name, where, text, key;
        std::vector<std::u16string> readLines;  // the problems of reading it
        CProblemList list;                      // those of decoding it
        CUnit unit;
    };

    void CheckHeader(std::vector<std::u16string>& problems);
    enum class EWalk { Absent, Listed, Failed };
    // Reads every stream of a type's storage in directory order: the unit
    // (or its key alone, keysOnly) decoded, its key put in key order; then
    // finds the keys held twice. Problems are added in the order of the
    // streams they concern; units counts the streams counted.
    EWalk WalkTypeStorage(const std::u16string& type, const TUnitInfo& info, bool keysOnly,
                          std::vector<std::u16string>& problems, size_t& units, const TUnitVisitor& onUnit);
    bool OpenForReading(std::vector<std::u16string>& problems);
    bool ReadText(const std::u16string& storage, const std::u16string& stream, const std::u16string& where,
                  std::u16string& text, std::vector<std::u16string>& problems);
    // The problems of a stream read (none when it read whole).
    bool ReadInspected(const TInspection& read, const std::u16string& where, std::vector<std::u16string>& problems);

    std::u16string m_path;
    SmartPtr<CComStorage> m_file;
    bool m_open = false;
    TSchemaVersion m_version;
    TDomainInfo m_domain;
    TSchema m_schema;
    CUnitSelection m_selection;
    bool m_keepOpen = false;
    CUnitKeyOrder m_keys;
    size_t m_threads = DefaultDecodeThreads();
    std::map<std::u16string, size_t> m_keyGroups;  // type -> its group in m_keys
};

} // namespace bcp
