// The test of a backup file (-t) over a large file: writes a backup of N
// computers with every attribute (about 2 KB of XML each), then times the
// test and, for comparison, the restore's own reading of the same file.
// EXTRA adds that many bytes to one binary attribute of each computer (a
// real domain's units are larger: 5 to 6 KB of UTF-16 XML in the file).
// With "write-only" after EXTRA it stops once the file is written.
// Usage: check_bench FILE [N [EXTRA [write-only]]]

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "model/Backup.h"
#include "model/BackupHelper.h"
#include "storage/BackupCheck.h"
#include "storage/FileStorage.h"
#include "support/Text.h"

namespace {

// Read from a steady clock, so a change of the system time during a run does not distort the
// result.
double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The seed sets the first byte and each further byte adds 131 modulo 256: seed 1 gives 7, 138, 13
// and so on. Seeds 256 apart give the same bytes.
std::vector<uint8_t> Bytes(size_t n, size_t seed)
{
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((i * 131 + seed * 7) & 0xFF);
    return out;
}

bcp::CUnit Computer(size_t i, size_t extra)
{
    using bcp::attr_value;
    const std::u16string n = torva::from_utf8(std::to_string(i));
    bcp::CUnit unit(u"computer");
    auto& a = unit.m_attributes;
    a[u"velmoraTWObjectSid"] = bcp::SidTextToValue(u"S-1-5-21-1111111111-2222222222-4000000000-" + n);
    a[u"velmoraTWOMSParentSID"] = bcp::SidTextToValue(u"S-1-5-21-1111111111-2222222222-3333333333-1101");
    a[u"velmoraTWProductVersionMajor"] = attr_value(int32_t{5});
    a[u"velmoraTWProductVersionMinor"] = attr_value(int32_t{2});
    a[u"velmoraTWProductBuild"] = attr_value(static_cast<int32_t>(i));
    a[u"velmoraTwComputerOsType"] = attr_value(int32_t{3});
    a[u"velmoraTwComputerCriticalityLevel"] = attr_value(int32_t{1});
    a[u"velmoraTWComputerfAgent"] = attr_value(i % 2 == 0);
    a[u"velmoraTwProductLicense"] = attr_value(std::vector<std::u16string>{u"LIC-" + n, u"LIC-BASE"});
    a[u"velmoraTWOMSShedule"] = attr_value(u"Mon-Fri 08:00-18:00");
    a[u"velmoraTWComputerRegWSDepartement"] = attr_value(u"Department " + n);
    a[u"velmoraTWComputerRegWSLocation"] = attr_value(u"Building 4, room " + n);
    a[u"velmoraTWComputerRegWSNumber"] = attr_value(u"WS-" + n);
    a[u"velmoraTWComputerRegWSSystem"] = attr_value(u"System");
    a[u"velmoraTWComputerMosswynPlantNumber"] = attr_value(u"PN-" + n);
    a[u"velmoraTWOMSHttpTransportSettings"] = attr_value(Bytes(256, i));
    a[u"velmoraTWComputerMosswynKeyInfoImit"] = attr_value(Bytes(32, i));
    a[u"velmoraTWComputerMosswynPublicKey"] = attr_value(Bytes(64, i));
    a[u"velmoraTWComputerMosswynSyncData"] = attr_value(Bytes(600 + extra, i));
    a[u"velmoraTWComputerMosswynVK"] = attr_value(Bytes(32, i + 1));
    return unit;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: check_bench FILE [N [EXTRA [write-only]]]\n");
        return 2;
    }
    const std::u16string path = torva::from_utf8(argv[1]);
    const size_t n = argc > 2 ? std::stoul(argv[2]) : 100000;
    const size_t extra = argc > 3 ? std::stoul(argv[3]) : 0;

    auto start = std::chrono::steady_clock::now();
    {
        SmartPtr<bcp::IWriter> writer(new bcp::CFileStorage(path, true, nullptr));
        writer->SetBackupDate(torva::_time_t::time());
        writer->SetDomainInfo({u"{6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8}", u"Bench", u"bench/", u"DC=SecDom,DC=Tarnwick"});
        writer->SetSchemaVersion({7, 17}, false);
        for (size_t i = 1; i <= n; ++i) writer->Save(Computer(i, extra), true);
        writer->Flush(false);
    }
    std::printf("write %zu units:            %.2f s\n", n, Seconds(start));
    if (argc > 4 && std::string(argv[4]) == "write-only") return 0;

    start = std::chrono::steady_clock::now();
    const bcp::TBackupReport report = bcp::CBackupFileCheck(path).Run();
    std::printf("test (-t), in process:      %.2f s, %zu units, %zu problems\n", Seconds(start),
                report.types.empty() ? size_t{0} : report.types.front().units, report.problems.size());

    start = std::chrono::steady_clock::now();
    size_t read = 0;
    {
        SmartPtr<bcp::IReader> reader(new bcp::CFileStorage(path, false, nullptr));
        reader->Reset();
        while (reader->MoveNext()) {
            bcp::CUnitEnumerator units = reader->GetCurrent();
            units.Reset();
            while (units.MoveNext()) {
                units.GetCurrent();
                ++read;
            }
        }
    }
    std::printf("restore's reading, for comparison: %.2f s, %zu units\n", Seconds(start), read);
    return report.Sound() && read == n ? 0 : 1;
}
