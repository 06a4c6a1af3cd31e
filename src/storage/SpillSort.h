#pragma once
// Records of a key text, a second text and a payload of fixed size, read
// back in key order (code unit by code unit, as std::u16string compares),
// records of equal keys in the order they were added. Up to a budget they
// are held in memory; beyond it they are written in sorted runs to a
// temporary file (unnamed, or removed at once) and merged when read, so
// memory stays the same however many records there are. Without a
// temporary file they stay in memory.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bcp {

class CSpillSort {
public:
    static constexpr std::size_t kDefaultBudget = std::size_t(256) << 10;
    // Runs merged at once when read; more are first merged into fewer.
    static constexpr std::size_t kMaxMerge = 16;

    explicit CSpillSort(std::size_t payload, std::size_t budget = kDefaultBudget);
    ~CSpillSort();
    CSpillSort(const CSpillSort&) = delete;
    CSpillSort& operator=(const CSpillSort&) = delete;
    CSpillSort(CSpillSort&& other) noexcept;
    CSpillSort& operator=(CSpillSort&&) = delete;

    // payload: payload bytes (as given to the constructor).
    void Add(std::u16string_view key, std::u16string_view text, const void* payload);
    std::size_t Count() const { return m_count; }
    bool Spilled() const { return !m_runs.empty(); }

    struct TRecord {
        std::u16string key, text;
        std::vector<std::uint8_t> payload;
    };
    // Valid while nothing is added; the records can be read any number of
    // times. A temporary file that cannot be read back throws.
    class CReader {
    public:
        CReader();
        CReader(CReader&&) noexcept;
        CReader& operator=(CReader&&) noexcept;
        ~CReader();
        bool Next(TRecord& out);

    private:
        friend class CSpillSort;
        struct TSource;
        std::vector<std::unique_ptr<TSource>> m_sources;
        std::vector<TSource*> m_heap;
        bool m_started = false;
    };
    CReader Read();

private:
    struct TRun {
        std::uint64_t offset = 0, bytes = 0;
    };
    std::size_t RecordBytes(const std::uint8_t* record) const;
    void SortHeld();
    void Spill();
    void Compact();
    void AddRuns(CReader& reader, const std::vector<TRun>& runs) const;

    std::size_t m_payload;
    std::size_t m_stride; // the payload with its padding to 4 bytes
    std::size_t m_budget;
    std::size_t m_count = 0;
    // Records: key length, text length (u32 each), payload (padded to 4
    // bytes), key and text code units; each starts on a 4-byte boundary.
    std::vector<std::uint8_t> m_arena;
    std::vector<std::uint32_t> m_held; // offsets of the records in m_arena
    std::vector<TRun> m_runs;          // oldest first
    std::FILE* m_file = nullptr;
    std::uint64_t m_fileSize = 0;
    bool m_noFile = false;
};

} // namespace bcp
