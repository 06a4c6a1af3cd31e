// Writes N streams of SIZE bytes into one storage with a commit after each
// (as a backup does), then opens the file and reads every stream back: once
// cold (the file's pages dropped from the page cache first), once warm.
// Usage: cfb_bench FILE [N [SIZE]]
#include "cfb/CompoundFile.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The peak resident size of this process so far, in KiB.
long PeakRssKiB()
{
    rusage u{};
    return ::getrusage(RUSAGE_SELF, &u) == 0 ? u.ru_maxrss : -1;
}

// 31 hex digits, like the unit names of a backup, in no particular order.
std::u16string Name(std::uint32_t i)
{
    static const char* hex = "0123456789abcdef";
    std::uint64_t x = (std::uint64_t(i) + 1) * 0x9E3779B97F4A7C15ull;
    std::u16string n;
    for (int k = 0; k < 31; ++k) {
        n += char16_t(hex[x & 15]);
        x = (x >> 4) | (x << 60);
        if (k % 16 == 15) x = x * 0xBF58476D1CE4E5B9ull + i;
    }
    return n;
}

void Fill(std::string& data, std::uint32_t i)
{
    for (std::size_t k = 0; k < data.size(); ++k) data[k] = char((k * 7 + i) & 0xFF);
}

// Drops the file's pages from the page cache (after writing back dirty ones),
// so that the next read comes from the disk.
bool DropFromCache(const std::string& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) return false;
    const bool ok = ::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(fd);
    return ok;
}

int Fail(const char* what, cfb::HRESULT h)
{
    std::fprintf(stderr, "%s failed: 0x%08X %s\n", what, unsigned(h), cfb::DescribeError(h));
    return 1;
}

// Opens the file and reads every stream; returns 0 or the failure's exit code.
int ReadAll(const std::string& file, std::uint32_t count, std::uint32_t size, std::uint64_t& bytes)
{
    bytes = 0;
    cfb::Storage root, units;
    cfb::HRESULT h = cfb::OpenCompoundFile(file, root);
    if (cfb::Failed(h)) return Fail("open", h);
    if (cfb::Failed(h = root.OpenStorage(u"Units", units))) return Fail("open storage", h);
    std::vector<cfb::ElementInfo> elements;
    if (cfb::Failed(h = units.EnumElements(elements))) return Fail("enumerate", h);
    if (elements.size() != count) {
        std::fprintf(stderr, "enumerated %zu streams, wrote %u\n", elements.size(), count);
        return 1;
    }
    std::string buf(size + 1, '\0');
    for (const cfb::ElementInfo& e : elements) {
        cfb::Stream s;
        if (cfb::Failed(h = units.OpenStream(e.name, s))) return Fail("open stream", h);
        std::uint32_t n = 0;
        if (cfb::Failed(h = s.Read(buf.data(), size + 1, &n))) return Fail("read", h);
        if (n != size) return Fail("read size", cfb::STG_E_DOCFILECORRUPT);
        bytes += n;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: cfb_bench FILE [N [SIZE]]\n");
        return 2;
    }
    const std::string file = argv[1];
    const std::uint32_t count = argc > 2 ? std::uint32_t(std::atol(argv[2])) : 20000;
    const std::uint32_t size = argc > 3 ? std::uint32_t(std::atol(argv[3])) : 5120;
    std::string data(size, '\0');

    auto t0 = Clock::now();
    {
        cfb::Storage root, units;
        cfb::HRESULT h = cfb::CreateCompoundFile(file, cfb::CreateMode::Replace, root);
        if (cfb::Failed(h)) return Fail("create", h);
        if (cfb::Failed(h = root.CreateStorage(u"Units", units))) return Fail("create storage", h);
        for (std::uint32_t i = 0; i < count; ++i) {
            cfb::Stream s;
            if (cfb::Failed(h = units.CreateStream(Name(i), s))) return Fail("create stream", h);
            Fill(data, i);
            if (cfb::Failed(h = s.Write(data.data(), size, nullptr))) return Fail("write", h);
            s.Release();
            if (cfb::Failed(h = units.Commit())) return Fail("commit", h);
        }
    }
    const double writeTime = Seconds(t0);
    const long writeRss = PeakRssKiB();

    const bool dropped = DropFromCache(file);
    auto t1 = Clock::now();
    std::uint64_t bytes = 0;
    if (const int rc = ReadAll(file, count, size, bytes)) return rc;
    const double coldTime = Seconds(t1);
    t1 = Clock::now();
    if (const int rc = ReadAll(file, count, size, bytes)) return rc;
    const double readTime = Seconds(t1);

    auto t2 = Clock::now();
    std::string command = "7zz t -bd '" + file + "' > /dev/null 2>&1";
    int rc = std::system(command.c_str());
    const double sevenZipTime = Seconds(t2);

    std::printf("streams:            %u of %u bytes in one storage\n", count, size);
    std::printf("write + commit each: %.2f s (%.1f us per stream)\n", writeTime, writeTime * 1e6 / count);
    std::printf("peak RSS after writing: %ld KiB\n", writeRss);
    std::printf("open + read all, cold: %.2f s (%.1f us per stream)%s\n", coldTime, coldTime * 1e6 / count,
                dropped ? "" : " (the page cache could not be dropped: warm)");
    std::printf("open + read all, warm: %.2f s (%.1f us per stream, %llu bytes)\n", readTime, readTime * 1e6 / count,
                static_cast<unsigned long long>(bytes));
    std::printf("file size:           %llu bytes\n",
                static_cast<unsigned long long>(std::filesystem::file_size(file)));
    std::printf("7zz t:               %.2f s (%s)\n", sevenZipTime, rc == 0 ? "Everything is Ok" : "FAILED");
    return rc == 0 ? 0 : 1;
}
