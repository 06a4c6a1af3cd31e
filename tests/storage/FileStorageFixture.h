#pragma once
// Shared helpers of the file storage tests: a scratch folder, a trace
// service that keeps its records, and a small backup written in one go.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/RecordingTrace.h"
#include "common/TempDir.h"
#include "model/Backup.h"
#include "storage/FileStorage.h"
#include "support/Text.h"
#include "support/Trace.h"

namespace filetest {

using testcommon::CRecordingTrace;

// A test with a scratch folder of its own.
class TempDir : public ::testing::Test {
protected:
    std::filesystem::path Path(const std::string& name) const { return m_dir.Root() / name; }
    std::u16string WPath(const std::string& name) const { return torva::from_utf8(Path(name).string()); }
    // Names of everything in the folder, to see that no temporary file is left.
    std::vector<std::string> Entries() const { return m_dir.Entries(); }

    testcommon::CTempDir m_dir{"file"};
};

inline bcp::TDomainInfo SampleDomain()
{
    return {u"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", u"Tarnwick <&> \"test\" 'domain'",
            u"tarnwick.example/Security & Co", u"DC=Security,DC=Tarnwick"};
}

// Writes a complete backup of schema 7.17 with the given units, as the
// transfer procedure does it.
inline void WriteBackup(const std::u16string& path, const std::vector<bcp::CUnit>& units,
                        const torva::_time_t& date, SmartPtr<torva::ITraceService> trace = nullptr,
                        bcp::TSchemaVersion version = {7, 17}, bool rewrite = false)
{
    SmartPtr<bcp::IWriter> writer(new bcp::CFileStorage(path, rewrite, trace));
    writer->SetBackupDate(date);
    writer->SetDomainInfo(SampleDomain());
    writer->SetSchemaVersion(version, false);
    for (const auto& unit : units) writer->Save(unit, true);
    writer->Flush(false);
}

// Every unit of every type of a file, in the reader's order.
inline std::vector<bcp::CUnit> ReadAll(const std::u16string& path, SmartPtr<torva::ITraceService> trace = nullptr)
{
    SmartPtr<bcp::IReader> reader(new bcp::CFileStorage(path, false, trace));
    std::vector<bcp::CUnit> out;
    reader->Reset();
    while (reader->MoveNext()) {
        bcp::CUnitEnumerator units = reader->GetCurrent();
        units.Reset();
        while (units.MoveNext()) out.push_back(units.GetCurrent());
    }
    return out;
}

} // namespace filetest
