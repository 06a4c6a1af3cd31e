#pragma once
// Shared helpers of the file storage tests: a scratch folder, a trace
// service that keeps its records, and a small backup written in one go.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "model/Backup.h"
#include "storage/FileStorage.h"
#include "support/Text.h"
#include "support/Trace.h"

namespace filetest {

class CRecordingTrace : public torva::ITraceService {
public:
    bool IsEnabled() const override { return true; }
    void Write(torva::_trc_category category, std::u16string_view text) override
    {
        records.emplace_back(static_cast<int>(category), std::u16string(text));
    }
    size_t Count(int category, const std::u16string& text) const
    {
        size_t n = 0;
        for (const auto& [c, t] : records) n += (c == category && t == text) ? 1 : 0;
        return n;
    }
    bool HasPrefix(int category, const std::u16string& prefix) const
    {
        for (const auto& [c, t] : records)
            if (c == category && t.compare(0, prefix.size(), prefix) == 0) return true;
        return false;
    }
    std::vector<std::pair<int, std::u16string>> records;
};

class TempDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillory-file-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    std::filesystem::path Path(const std::string& name) const { return m_dir / name; }
    std::u16string WPath(const std::string& name) const { return torva::from_utf8(Path(name).string()); }
    // Names of everything in the folder, to see that no temporary file is left.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(m_dir)) out.push_back(e.path().filename().string());
        return out;
    }

    std::filesystem::path m_dir;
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
