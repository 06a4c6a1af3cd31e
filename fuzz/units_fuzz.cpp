// libFuzzer target: arbitrary bytes as a backup file, read the way a restore
// reads one: the file storage opened over them, its header records, every
// unit of every type (dumped to a trace that formats everything), and every
// value converted to the forms a restore uses (its text, its values for the
// server). Failures a restore reports as errors are exceptions and end the
// input; only a crash, a hang or a sanitizer report is a finding.
#include <cstdint>
#include <string>

#include "InputFile.h"
#include "model/Backup.h"
#include "model/BackupHelper.h"
#include "model/Schema.h"
#include "storage/FileStorage.h"
#include "support/Text.h"
#include "support/Trace.h"

namespace {

// Enabled, so that every trace is formatted; the records go nowhere.
class CDiscardingTrace : public torva::ITraceService {
public:
    bool IsEnabled() const override { return true; }
    void Write(torva::_trc_category, std::u16string_view text) override { m_chars += text.size(); }

private:
    std::size_t m_chars = 0;
};

// What a restore makes of a unit's values: the text of each (its primary
// key and its dump) and the values it sends to the server.
std::size_t Convert(const bcp::CUnit& unit, const bcp::TSchema& schema)
{
    std::size_t n = 0;
    const auto type = schema.find(unit.m_name);
    if (type == schema.end()) return n;
    for (const auto& [name, info] : type->second.attributes) {
        const auto value = unit.m_attributes.find(name);
        if (value == unit.m_attributes.end()) continue;
        for (const auto& v : value->second.values()) n += v.size();
        if (info.type == bcp::EType::MultiString) {
            for (const auto& s : value->second.as_strings()) n += s.size();
        } else {
            std::u16string text;
            if (bcp::ValueToText(info.type, value->second, text)) n += text.size();
        }
    }
    return n;
}

void Restore(const std::string& path)
{
    SmartPtr<torva::ITraceService> trace(new CDiscardingTrace);
    SmartPtr<bcp::IReader> reader(new bcp::CFileStorage(torva::from_utf8(path), false, trace));
    // The header records, as -g shows them; each may fail on its own.
    try {
        (void)reader->GetBackupDate();
    } catch (...) {
    }
    try {
        (void)reader->GetDomainInfo();
    } catch (...) {
    }
    const bcp::TSchema schema = bcp::GetSchemaRepository()->GetSchema(reader->GetSchemaVersion());
    reader->Reset();
    while (reader->MoveNext()) {
        bcp::CUnitEnumerator units = reader->GetCurrent();
        units.Reset();
        while (units.MoveNext()) Convert(units.GetCurrent(), schema);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const CInputFile input("units_fuzz", data, size);
    if (!input) return 0;
    try {
        Restore(input.Path());
    } catch (...) {
        // Every kind the entry point reports, "Unknown Exception!" included.
    }
    return 0;
}
