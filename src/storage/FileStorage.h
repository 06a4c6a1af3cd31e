#pragma once
// The backup file seen as a storage of units: header records in root
// streams, one XML stream per unit in the storage of its unit type.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/Backup.h"
#include "model/Schema.h"
#include "storage/ComStorage.h"
#include "storage/UnitWriter.h"
#include "support/SmartPtr.h"
#include "support/Trace.h"

namespace bcp {

// A file whose units a restore reads again one at a time, by their streams.
class IUnitStreams {
public:
    virtual ~IUnitStreams() = default;
    // After MoveNext of the file as a reader: the unit type it is at.
    virtual const std::u16string& CurrentType() const = 0;
    // After Reset: the unit in stream of the type's storage, read and made
    // as the enumeration makes it; fails when the stream cannot be read.
    virtual CUnit ReadUnit(const std::u16string& type, const std::u16string& stream) = 0;
};

class CFileStorage : private torva::CTraceObject, public virtual IReader, public virtual IWriter,
                     public IUnitStreams {
public:
    // Touches no file: the file is created by the first write or opened by
    // the first read. rewrite allows a backup to replace an existing file.
    CFileStorage(std::u16string path, bool rewrite, SmartPtr<torva::ITraceService> trace);

    // Unit types of the file's schema version, in the table's key order.
    void Reset() override;
    bool MoveNext() override;
    CUnitEnumerator GetCurrent() override;

    TSchemaVersion GetSchemaVersion() override;
    torva::_time_t GetBackupDate() override;
    TDomainInfo GetDomainInfo() override;

    void Save(const CUnit& unit, bool isCreateNew) override;
    void Save(const CUnit& unit) override;
    void SetSchemaVersion(const TSchemaVersion& version, bool isIgnoreDifference) override;
    void SetBackupDate(const torva::_time_t& date) override;
    void SetDomainInfo(const TDomainInfo& info) override;
    // Marks the backup file complete: only a flushed writer leaves a file.
    void Flush(bool isDeleteExisting) override;
    // Makes a unit's XML, on any thread: Save then only posts it to the file.
    TUnitPreparer GetUnitPreparer() override;

    // IUnitStreams
    const std::u16string& CurrentType() const override;
    CUnit ReadUnit(const std::u16string& type, const std::u16string& stream) override;

    // The stream name of a unit: the GUID text cut to 31 characters.
    static std::u16string MakeStreamName(const std::u16string& guidText);

private:
    void WriteRecord(const std::u16string& streamName, const std::u16string& text);
    // A unit as XML text and back, driven by the attribute list of its type.
    // The unit's XML into xml (what it held is dropped, its capacity kept).
    void GetXml(const TAttributes& attributes, const CUnit& unit, std::u16string& xml) const;
    CUnit MakeUnit(const std::u16string& text, const std::u16string& type, const TUnitInfo& info) const;

    TSchema m_scheme;
    TSchema::const_iterator m_current;
    bool m_beforeFirst = false;
    SmartPtr<IBackupStorage> m_storage;
    // Writes the units into m_storage while the next ones are made; made
    // by the first Save, and stopped before m_storage goes.
    std::unique_ptr<CUnitWriter> m_writer;
    std::u16string m_xml; // the text of the unit being saved
    // Buffers of texts written, handed to the preparer again so that the
    // texts' memory goes round instead of being freed and allocated anew.
    struct TBuffers {
        std::mutex mutex;
        std::vector<std::u16string> spare;
    };
    std::shared_ptr<TBuffers> m_buffers = std::make_shared<TBuffers>();
};

} // namespace bcp
