#include "storage/DigestSet.h"

#include <algorithm>
#include <cstring>

#include "platform/Files.h"
#include "support/Guard.h"

namespace bcp {

namespace {

// The latest digests kept unsorted: each insert compares with these one by
// one, and each merge moves the sorted array once.
constexpr std::size_t kRecent = 256;
// The filter of a run: bits per digest and probes per lookup (about one
// lookup in a hundred of a digest not in the run passes it).
constexpr std::size_t kFilterBits = 10;
constexpr unsigned kProbes = 7;

// Two independent numbers of a digest; the digests are hashes already.
void Hashes(const CDigestSet::TDigest& d, std::uint64_t& h1, std::uint64_t& h2)
{
    std::memcpy(&h1, d.data(), 8);
    std::memcpy(&h2, d.data() + 8, 8);
    h2 |= 1;
}

[[noreturn]] void ThrowUnreadable()
{
    torva::Guard::ThrowInvalidOperationException(u"Temporary file", u"the digests written to it cannot be read back",
                                                 GUARD_SOURCE("DigestSet", "bcp::CDigestSet::Insert"));
}

} // namespace

CDigestSet::CDigestSet(std::size_t held) : m_held(std::max<std::size_t>(held, 1)) {}

CDigestSet::~CDigestSet()
{
    if (m_file) std::fclose(m_file);
}

bool CDigestSet::Insert(const TDigest& digest)
{
    if (std::binary_search(m_sorted.begin(), m_sorted.end(), digest)) return false;
    if (std::find(m_recent.begin(), m_recent.end(), digest) != m_recent.end()) return false;
    for (const TRun& run : m_runs)
        if (InRun(run, digest)) return false;
    if (m_recent.capacity() < kRecent) m_recent.reserve(kRecent);
    m_recent.push_back(digest);
    ++m_size;
    if (m_recent.size() == kRecent) Merge();
    return true;
}

bool CDigestSet::InRun(const TRun& run, const TDigest& digest)
{
    std::uint64_t h1 = 0, h2 = 0;
    Hashes(digest, h1, h2);
    const std::uint64_t bits = run.filter.size() * 64;
    for (unsigned i = 0; i < kProbes; ++i) {
        const std::uint64_t bit = (h1 + i * h2) % bits;
        if (!(run.filter[bit / 64] >> (bit % 64) & 1)) return false;
    }
    // The block whose first digest is the last one not above this one.
    const auto after = std::upper_bound(run.sample.begin(), run.sample.end(), digest);
    if (after == run.sample.begin()) return false;
    const std::size_t block = std::size_t(after - run.sample.begin()) - 1;
    if (*(after - 1) == digest) return true;
    const std::size_t first = block * kBlock;
    const std::size_t count = std::min(kBlock, run.count - first);
    m_block.resize(count);
    if (!platform::SeekFile(m_file, run.offset + first * sizeof(TDigest)) ||
        std::fread(m_block.data(), sizeof(TDigest), count, m_file) != count)
        ThrowUnreadable();
    return std::binary_search(m_block.begin(), m_block.end(), digest);
}

void CDigestSet::Merge()
{
    std::sort(m_recent.begin(), m_recent.end());
    const std::size_t old = m_sorted.size(), total = old + m_recent.size();
    // Room for the held digests and one run of the latest, taken once; only
    // without a temporary file does the array grow past it, by a quarter.
    if (total > m_sorted.capacity()) m_sorted.reserve(std::max(m_held + kRecent, total + total / 4));
    m_sorted.resize(total);
    // Merged from the back, in place: no second array.
    std::size_t a = old, b = m_recent.size(), out = total;
    while (b > 0) {
        if (a > 0 && m_recent[b - 1] < m_sorted[a - 1]) m_sorted[--out] = m_sorted[--a];
        else m_sorted[--out] = m_recent[--b];
    }
    m_recent.clear();
    if (m_sorted.size() >= m_held && !m_noFile) Spill();
}

void CDigestSet::Spill()
{
    if (!m_file) m_file = platform::OpenTemporaryFile();
    const std::size_t count = m_sorted.size();
    if (!m_file || !platform::SeekFile(m_file, m_fileSize) ||
        std::fwrite(m_sorted.data(), sizeof(TDigest), count, m_file) != count || std::fflush(m_file) != 0) {
        // Nothing of this run is counted on in the file: it stays in memory.
        m_noFile = true;
        return;
    }
    TRun run;
    run.offset = m_fileSize;
    run.count = count;
    run.filter.assign((count * kFilterBits + 63) / 64, 0);
    const std::uint64_t bits = run.filter.size() * 64;
    for (const TDigest& d : m_sorted) {
        std::uint64_t h1 = 0, h2 = 0;
        Hashes(d, h1, h2);
        for (unsigned i = 0; i < kProbes; ++i) {
            const std::uint64_t bit = (h1 + i * h2) % bits;
            run.filter[bit / 64] |= std::uint64_t(1) << (bit % 64);
        }
    }
    run.sample.reserve((count + kBlock - 1) / kBlock);
    for (std::size_t i = 0; i < count; i += kBlock) run.sample.push_back(m_sorted[i]);
    m_runs.push_back(std::move(run));
    m_fileSize += count * sizeof(TDigest);
    m_sorted.clear();
}

} // namespace bcp
