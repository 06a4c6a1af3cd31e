#pragma once
// A set of 16-byte digests that answers at once whether a digest was added
// before, in memory that does not grow with the digests. Up to a budget
// they are held in a sorted array beside a short unsorted run of the
// latest; each time the array is full it goes to a temporary file (unnamed,
// or removed at once) as a sorted run. Of each run memory keeps a filter of
// about ten bits a digest, which rules most lookups out, and every 64th
// digest, so that a lookup the filter lets through reads one block of the
// run. When no temporary file can be made or written, the digests stay in
// memory.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace bcp {

class CDigestSet {
public:
    using TDigest = std::array<std::uint8_t, 16>;

    // Digests held in memory before they go to the temporary file.
    static constexpr std::size_t kDefaultHeld = 16384;

    explicit CDigestSet(std::size_t held = kDefaultHeld);
    ~CDigestSet();
    CDigestSet(const CDigestSet&) = delete;
    CDigestSet& operator=(const CDigestSet&) = delete;

    // False when the digest was in the set already. A run of the temporary
    // file that cannot be read back throws.
    bool Insert(const TDigest& digest);

    std::size_t Size() const { return m_size; }
    // Whether digests went to the temporary file.
    bool Spilled() const { return !m_runs.empty(); }

private:
    struct TRun {
        std::uint64_t offset = 0;
        std::size_t count = 0;
        std::vector<std::uint64_t> filter;  // a power of two of bits
        std::vector<TDigest> sample;        // every kBlock-th digest of the run
    };
    static constexpr std::size_t kBlock = 64;

    bool InRun(const TRun& run, const TDigest& digest);
    void Merge();
    void Spill();

    std::size_t m_held;
    std::vector<TDigest> m_sorted;
    std::vector<TDigest> m_recent;
    std::vector<TRun> m_runs;
    std::vector<TDigest> m_block;  // a block of a run read back
    std::FILE* m_file = nullptr;
    std::uint64_t m_fileSize = 0;
    bool m_noFile = false;  // the temporary file could not be made or written
    std::size_t m_size = 0;
};

} // namespace bcp
