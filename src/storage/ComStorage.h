#pragma once
// The backup file as a container: named text records in the root storage and
// unit texts in one storage per unit type, over our compound-file library.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cfb/CompoundFile.h"
#include "support/SmartPtr.h"
#include "support/Trace.h"

namespace ServiceUtils {

// Structured-storage mode flags.
inline constexpr std::uint32_t STGM_READWRITE = 0x00000002;
inline constexpr std::uint32_t STGM_SHARE_EXCLUSIVE = 0x00000010;
inline constexpr std::uint32_t STGM_CREATE = 0x00001000;
inline constexpr std::uint32_t STGM_FAILIFTHERE = 0x00000000;

// One open compound file and a stack of open storages: element 0 is the
// root, the last element the current storage.
class CStructuredStorage {
public:
    CStructuredStorage() = default;
    CStructuredStorage(const CStructuredStorage&) = delete;
    CStructuredStorage& operator=(const CStructuredStorage&) = delete;
    virtual ~CStructuredStorage();

    // Releases every storage, top first.
    void Close();
    // Every operation below returns the container's answer: its code, and on
    // a failure what a damaged file showed and the file failure behind it.
    // Creates the file with mode (STGM_CREATE: replace an existing one).
    // publishOnComplete: the file is written under a temporary name in the
    // same folder and appears at path only through Complete; closed without
    // it, it is deleted.
    cfb::Result Create(const std::u16string& path, std::uint32_t mode, bool publishOnComplete = false);
    cfb::Result Open(const std::u16string& path);
    cfb::Result CreateSubStorage(const std::u16string& name);
    cfb::Result OpenSubStorage(const std::u16string& name);
    // The stream is not pushed; on failure the handle is empty.
    cfb::Result CreateStream(const std::u16string& name, cfb::Stream& stream);
    void PopToRoot();
    // The current storage (an empty handle when nothing is open).
    cfb::Storage Top() const;

    // Operations on the top storage.
    cfb::Result OpenStream(const std::u16string& name, cfb::Stream& stream);
    cfb::Result EnumElements(std::vector<cfb::ElementInfo>& elements);
    cfb::Result Commit();
    // Commits the file, forces it to disk and publishes it at its path.
    cfb::Result Complete();

    const std::u16string& Path() const { return m_path; }
    std::size_t Depth() const { return m_storages.size(); }
    // Counts every storage opened or created: an unchanged count and depth
    // mean the top storage is still the one opened at that count.
    std::uint64_t Opened() const { return m_opened; }

private:
    std::u16string m_path;
    std::vector<cfb::Storage> m_storages;
    std::uint64_t m_opened = 0;
};

} // namespace ServiceUtils

namespace bcp {

// The code units of a stream's bytes, UTF-16 little-endian; a last odd byte
// is no code unit and is dropped (oddByte tells of it).
std::u16string StreamText(const unsigned char* bytes, std::size_t size, bool* oddByte = nullptr);

// Whether two element names name the same element (the container compares
// names without regard to case).
bool SameElementName(const std::u16string& a, const std::u16string& b);

// What the container answered to one step of an inspection.
struct TInspection {
    cfb::HRESULT code = 0;
    std::string detail;       // what a damaged file showed, and where; may be empty
    std::uint64_t size = 0;   // a stream read: its size
    std::uint64_t read = 0;   // a stream read: the bytes read
    bool oddByte = false;     // a stream read: a last byte no code unit holds
    bool Failed() const { return cfb::Failed(code); }
    // What the code says (the detail tells where).
    std::u16string Error() const;
};

class IBackupStorage : public virtual SmartPtrObj {
public:
    virtual void FinishBackup() = 0;
    virtual void BackupUnit(const std::u16string& data, const std::u16string& storageName,
                            const std::u16string& streamName) = 0;
    virtual void WriteBackupInfo(const std::u16string& streamName, const std::u16string& data) = 0;
    virtual std::u16string ReadBackupInfo(const std::u16string& streamName) = 0;
    virtual std::u16string RestoreUnit(const std::u16string& storageName, const std::u16string& streamName) = 0;
    virtual std::vector<std::u16string> RestoreUnits(const std::u16string& storageName) = 0;
    // The stream names of a unit type's storage, in directory order; throws
    // the system error when the storage cannot be opened.
    virtual std::vector<std::u16string> RestoreUnitNames(const std::u16string& storageName) = 0;
    // The text of one stream of that storage, read only when asked for;
    // false when the stream cannot be opened.
    virtual bool RestoreUnitText(const std::u16string& storageName, const std::u16string& streamName,
                                 std::u16string& text) = 0;
    // Marks the backup file complete: commits it and puts it in place of the
    // target. A container released without it after a backup began leaves
    // no file (and a replaced file as it was). Does nothing before a backup.
    virtual void Complete() = 0;
};

class CComStorage : public IBackupStorage {
public:
    // Touches no file: it is created by the first write, opened by the first
    // read. trace, when given, gets what a damaged file showed and where.
    CComStorage(std::u16string path, bool rewrite, SmartPtr<torva::ITraceService> trace = {});

    void FinishBackup() override;
    void BackupUnit(const std::u16string& data, const std::u16string& storageName,
                    const std::u16string& streamName) override;
    void WriteBackupInfo(const std::u16string& streamName, const std::u16string& data) override;
    std::u16string ReadBackupInfo(const std::u16string& streamName) override;
    std::u16string RestoreUnit(const std::u16string& storageName, const std::u16string& streamName) override;
    std::vector<std::u16string> RestoreUnits(const std::u16string& storageName) override;
    std::vector<std::u16string> RestoreUnitNames(const std::u16string& storageName) override;
    bool RestoreUnitText(const std::u16string& storageName, const std::u16string& streamName,
                         std::u16string& text) override;
    void Complete() override;
    virtual std::vector<std::u16string> RestoreUncheckedUnits(const std::u16string& storageName);

    // The test of a file reads through these: they say nothing on the
    // console and throw nothing, but return what the container answered.
    // The file is opened read-only, and closed by InspectClose or with the
    // container. A storage name "" stands for the root.
    TInspection InspectOpen();
    void InspectClose();
    TInspection InspectElements(const std::u16string& storageName, std::vector<cfb::ElementInfo>& elements);
    // A stream's text (StreamText of all its bytes); a stream above 4 GiB
    // is not read (size tells of it).
    TInspection InspectText(const std::u16string& storageName, const std::u16string& streamName,
                            std::u16string& text);
    // The elements of a storage one at a time, in directory order, holding
    // no list of them (cfb::Storage::ForEachElement); visit may read them
    // with InspectTextAt.
    TInspection InspectWalk(const std::u16string& storageName,
                            const std::function<bool(const cfb::ElementInfo&)>& visit);
    // InspectText of the stream at a directory entry that a walk or
    // listing of that storage gave.
    TInspection InspectTextAt(const std::u16string& storageName, std::uint32_t entry, std::u16string& text);

private:
    void Write2Stream(cfb::Stream& stream, const std::u16string& text);
    std::u16string ReadStream(cfb::Stream& stream);
    // The storage of an inspection made the top one ("" for the root).
    cfb::Result InspectStorage(const std::u16string& storageName);
    static TInspection InspectStream(const cfb::Result& opened, cfb::Stream& stream, std::u16string& text);
    void InitializeBackup();
    void InitializeRestore();
    void InitBackupIfNeeded();
    void InitRestoreIfNeeded();
    std::u16string RestoreUncheckedUnit(const std::u16string& storageName, const std::u16string& streamName);
    std::u16string ReadAdditionalInfo();
    void WriteAdditionalInfo();
    bool AddStorageName(const std::u16string& name);
    // Traces the detail of a failure on a damaged file (nothing when empty).
    void TraceDamage(const char* function, const std::string& detail) const;
    // Makes the unit type's storage the top one, opening it when needed.
    cfb::Result OpenUnitStorage(const std::u16string& storageName);
    // Why the file could not be <action>ed ("open", "create", "write",
    // "read", "complete"), as the user is told it; a failure thrown carries
    // it as its cause.
    std::string FailureCause(const char* action, const cfb::Result& failure) const;

    std::unique_ptr<ServiceUtils::CStructuredStorage> m_storage;
    std::u16string m_path;
    bool m_backupStarted = false;
    bool m_restoreStarted = false;
    bool m_rewrite = false;
    std::vector<std::u16string> m_storageNames;
    SmartPtr<torva::ITraceService> m_trace;
    std::u16string m_unitStorage;   // the storage OpenUnitStorage put on top
    std::uint64_t m_unitOpened = 0; // the container's count of opened storages just after
    mutable bool m_notedNotBackup = false; // a file without header records is told once
    // Units written since the last commit; a commit follows every kUnitsPerCommit.
    static constexpr std::uint32_t kUnitsPerCommit = 512;
    std::uint32_t m_uncommittedUnits = 0;
};

} // namespace bcp
