#pragma once
// The keys of a backup file's units, each with where its stream lies, put
// in key order one group (unit type) at a time. Up to a budget they are
// held in memory; beyond it they are written in sorted runs to a temporary
// file (unnamed, or removed at once: only this process can reach it) and
// merged when read, so memory stays the same however many units a file has.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bcp {

struct TKeyedUnit {
    std::uint32_t ordinal = 0;  // the stream's place in the walk of its storage
    std::uint32_t entry = 0;    // the stream's directory entry
    std::u16string key;
};

class CUnitKeyOrder {
public:
    // Bytes of records held in memory before they go to the temporary file.
    static constexpr std::size_t kDefaultBudget = std::size_t(256) << 10;
    // Runs merged at once when read; more are first merged into fewer runs
    // in the file, so reading holds a read buffer for this many at most.
    static constexpr std::size_t kMaxMerge = 16;

    explicit CUnitKeyOrder(std::size_t budget = kDefaultBudget);
    ~CUnitKeyOrder();
    CUnitKeyOrder(const CUnitKeyOrder&) = delete;
    CUnitKeyOrder& operator=(const CUnitKeyOrder&) = delete;

    // Forgets every group.
    void Clear();
    // Starts a group; the records added from now on belong to it.
    std::size_t NewGroup();
    void Add(std::uint32_t ordinal, std::uint32_t entry, std::u16string_view key);
    std::size_t Count(std::size_t group) const;
    // Whether records went to the temporary file.
    bool Spilled() const { return m_file != nullptr; }

    // The records of one group in order of key (code unit by code unit, as
    // std::u16string compares), then of ordinal. Valid while nothing is
    // added; a group can be read any number of times. A temporary file that
    // cannot be read back throws.
    class CReader {
    public:
        CReader();
        CReader(CReader&&) noexcept;
        CReader& operator=(CReader&&) noexcept;
        ~CReader();
        bool Next(TKeyedUnit& out);

    private:
        friend class CUnitKeyOrder;
        struct TSource;
        std::vector<std::unique_ptr<TSource>> m_sources;
        std::vector<TSource*> m_heap;
        bool m_started = false;
    };
    CReader Read(std::size_t group);

private:
    struct TRun {
        std::uint64_t offset = 0, bytes = 0;
    };
    struct TGroup {
        std::vector<TRun> runs;
        std::vector<std::uint32_t> held;  // offsets of its records in m_arena
        std::size_t count = 0;
    };
    std::u16string_view KeyAt(std::uint32_t offset) const;
    void SortHeld(TGroup& g);
    // Writes every group's records held in memory as a run of its own.
    void Spill();
    // Merges the group's runs in the file until kMaxMerge are left.
    void Compact(TGroup& g);
    // Sources of a reader for runs of the file.
    void AddRuns(CReader& reader, const std::vector<TRun>& runs) const;

    std::size_t m_budget;
    std::vector<std::uint8_t> m_arena;  // records: ordinal, entry, key length (u32 each), key code units
    std::vector<TGroup> m_groups;
    std::FILE* m_file = nullptr;
    std::uint64_t m_fileSize = 0;
    bool m_noFile = false;  // the temporary file could not be made or written: all stays in memory
};

} // namespace bcp
