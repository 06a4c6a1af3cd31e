/*
 * Sorts records by key within a memory budget, spilling sorted runs to one temporary file and
 * merging them on reading. Add packs a record into m_arena and its offset into m_held; past the
 * budget, Spill sorts the offsets, appends the records to the file as a run and empties the
 * memory. Read has Compact cut the runs to kMaxMerge at most, then returns a reader with a source
 * per run and one for records still in memory. Equal keys keep their order through stable sorting
 * within a run and the sources' rank between runs.
 */
#include "storage/SpillSort.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/Files.h"

namespace bcp {

namespace {

constexpr std::size_t kHead = 8;           // key length, text length
constexpr std::size_t kReadBuffer = 16384; // per run being merged

std::uint32_t Get32(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

[[noreturn]] void ThrowUnreadable()
{
    throw std::runtime_error("records written to a temporary file cannot be read back or merged");
}

int CompareKeys(const std::u16string& a, const std::u16string& b) { return a.compare(b); }

} // namespace

// One sorted sequence being merged: a run in the file, or the records held
// in memory. rank: its place among the sources, older records first.
struct CSpillSort::CReader::TSource {
    TRecord current;
    std::size_t rank = 0;
    std::size_t payload = 0, stride = 0; // payload bytes, and with their padding
    std::FILE* file = nullptr;
    // offset is the file position of the next refill, not of the next record: it runs ahead by the
    // bytes left in buffer.
    std::uint64_t offset = 0, end = 0;
    std::vector<std::uint8_t> buffer;
    std::size_t at = 0;
    const CSpillSort* sort = nullptr; // the records in memory
    std::size_t next = 0;

    // Copies the next n bytes of the run, so a record may straddle refills: a run of 20000 bytes
    // is read as 16384 and then 3616. A refill wanted at the end of the run means a record claims
    // more than the run holds, and throws.
    void Take(void* out, std::size_t n)
    {
        auto* dst = static_cast<std::uint8_t*>(out);
        while (n > 0) {
            if (at == buffer.size()) {
                const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBuffer, end - offset));
                // Other sources and Compact's writes move the shared file position between
                // refills, hence the seek each time.
                if (want == 0 || !platform::SeekFile(file, offset)) ThrowUnreadable();
                buffer.resize(want);
                if (std::fread(buffer.data(), 1, want, file) != want) ThrowUnreadable();
                offset += want;
                at = 0;
            }
            const std::size_t part = std::min(n, buffer.size() - at);
            std::memcpy(dst, buffer.data() + at, part);
            at += part;
            dst += part;
            n -= part;
        }
    }

    bool Advance()
    {
        current.payload.resize(payload);
        if (sort) {
            if (next == sort->m_held.size()) return false;
            const std::uint8_t* p = sort->m_arena.data() + sort->m_held[next++];
            const std::uint32_t keySize = Get32(p), textSize = Get32(p + 4);
            if (payload) std::memcpy(current.payload.data(), p + kHead, payload);
            const std::uint8_t* units = p + kHead + stride;
            current.key.resize(keySize);
            std::memcpy(current.key.data(), units, keySize * sizeof(char16_t));
            current.text.resize(textSize);
            std::memcpy(current.text.data(), units + keySize * sizeof(char16_t), textSize * sizeof(char16_t));
            return true;
        }
        // The last refill sets offset to end while records still wait in the buffer, so both must
        // be used up.
        if (offset == end && at == buffer.size()) return false;
        std::uint8_t head[kHead];
        Take(head, kHead);
        Take(current.payload.data(), payload);
        std::uint8_t pad[4];
        Take(pad, stride - payload);
        current.key.resize(Get32(head));
        Take(current.key.data(), current.key.size() * sizeof(char16_t));
        current.text.resize(Get32(head + 4));
        Take(current.text.data(), current.text.size() * sizeof(char16_t));
        return true;
    }
};

// Defaulted here, where TSource is complete, as destroying m_sources needs its definition. A move
// keeps m_heap valid: the sources themselves stay where they are.
CSpillSort::CReader::CReader() = default;
CSpillSort::CReader::CReader(CReader&&) noexcept = default;
CSpillSort::CReader& CSpillSort::CReader::operator=(CReader&&) noexcept = default;
CSpillSort::CReader::~CReader() = default;

bool CSpillSort::CReader::Next(TRecord& out)
{
    // A min-heap of the sources by their current record, then their rank.
    const auto later = [](const TSource* a, const TSource* b) {
        // The standard heap puts the greatest element first, so the comparison is reversed. With
        // key b in sources of rank 0 and 2, rank 0 comes out first, being older.
        const int c = CompareKeys(a->current.key, b->current.key);
        return c > 0 || (c == 0 && a->rank > b->rank);
    };
    if (!m_started) {
        m_started = true;
        for (const auto& s : m_sources)
            if (s->Advance()) m_heap.push_back(s.get());
        std::make_heap(m_heap.begin(), m_heap.end(), later);
    }
    if (m_heap.empty()) return false;
    std::pop_heap(m_heap.begin(), m_heap.end(), later);
    TSource* s = m_heap.back();
    // pop_heap has moved the source behind the heap, so its record can change without upsetting
    // the order. The swap also passes the caller's old buffers back for reuse.
    std::swap(out, s->current);
    if (s->Advance())
        std::push_heap(m_heap.begin(), m_heap.end(), later);
    else
        m_heap.pop_back();
    return true;
}

// The stride rounds the payload up to 4 bytes: 5 gives 8, 8 stays 8, 0 stays 0.
CSpillSort::CSpillSort(std::size_t payload, std::size_t budget)
    : m_payload(payload), m_stride((payload + 3) & ~std::size_t(3)), m_budget(budget)
{
}

CSpillSort::CSpillSort(CSpillSort&& other) noexcept
    : m_payload(other.m_payload), m_stride(other.m_stride), m_budget(other.m_budget), m_count(other.m_count), m_arena(std::move(other.m_arena)),
      m_held(std::move(other.m_held)), m_runs(std::move(other.m_runs)), m_file(other.m_file),
      m_fileSize(other.m_fileSize), m_noFile(other.m_noFile)
{
    other.m_file = nullptr;
}

CSpillSort::~CSpillSort()
{
    if (m_file) std::fclose(m_file);
}

// The size without tail padding, which the arena has and the file leaves out. An 8-byte payload, a
// key of 3 units and no text make 8 + 8 + 6 = 22 bytes in the file, 24 in the arena.
std::size_t CSpillSort::RecordBytes(const std::uint8_t* record) const
{
    return kHead + m_stride + (std::size_t{Get32(record)} + Get32(record + 4)) * sizeof(char16_t);
}

void CSpillSort::Add(std::u16string_view key, std::u16string_view text, const void* payload)
{
    const std::size_t at = m_arena.size();
    const std::size_t bytes = kHead + m_stride + (key.size() + text.size()) * sizeof(char16_t);
    // Each record starts on a 4-byte boundary, its texts on a 2-byte one.
    m_arena.resize(at + ((bytes + 3) & ~std::size_t(3)));
    std::uint8_t* p = m_arena.data() + at;
    const auto keySize = static_cast<std::uint32_t>(key.size()), textSize = static_cast<std::uint32_t>(text.size());
    std::memcpy(p, &keySize, 4);
    std::memcpy(p + 4, &textSize, 4);
    if (m_payload) std::memcpy(p + kHead, payload, m_payload);
    std::memset(p + kHead + m_payload, 0, m_stride - m_payload);
    // An empty view may point nowhere.
    if (!key.empty()) std::memcpy(p + kHead + m_stride, key.data(), key.size() * sizeof(char16_t));
    if (!text.empty())
        std::memcpy(p + kHead + m_stride + key.size() * sizeof(char16_t), text.data(), text.size() * sizeof(char16_t));
    // Offsets rather than pointers, because growing the arena may move it.
    m_held.push_back(static_cast<std::uint32_t>(at));
    ++m_count;
    // The check follows the adding, so memory can pass the budget by one record before the spill.
    // Once m_noFile is set, everything added stays in memory.
    if (!m_noFile && m_arena.size() + m_held.size() * sizeof(std::uint32_t) > m_budget) Spill();
}

void CSpillSort::SortHeld()
{
    const auto key = [this](std::uint32_t at) {
        const std::uint8_t* p = m_arena.data() + at;
        return std::u16string_view(reinterpret_cast<const char16_t*>(p + kHead + m_stride), Get32(p));
    };
    // Offsets rise in the order of adding: equal keys keep it.
    std::stable_sort(m_held.begin(), m_held.end(), [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
}

void CSpillSort::Spill()
{
    if (!m_file) {
        m_file = platform::OpenTemporaryFile();
        if (!m_file) {
            m_noFile = true;
            return;
        }
    }
    SortHeld();
    // The run counts only once it is written whole; after a failed write
    // the records stay in memory for good.
    TRun run{m_fileSize, 0};
    bool written = platform::SeekFile(m_file, m_fileSize);
    for (std::size_t i = 0; written && i < m_held.size(); ++i) {
        const std::uint8_t* p = m_arena.data() + m_held[i];
        const std::size_t bytes = RecordBytes(p);
        written = std::fwrite(p, 1, bytes, m_file) == bytes;
        run.bytes += bytes;
    }
    // fwrite may only buffer, so a full disk can show up first in the flush; the memory is given
    // up after both succeed.
    if (!written || std::fflush(m_file) != 0) {
        m_noFile = true;
        return;
    }
    m_fileSize += run.bytes;
    m_runs.push_back(run);
    m_arena.clear();
    m_held.clear();
}

void CSpillSort::AddRuns(CReader& reader, const std::vector<TRun>& runs) const
{
    for (const TRun& run : runs) {
        auto s = std::make_unique<CReader::TSource>();
        s->rank = reader.m_sources.size();
        s->payload = m_payload;
        s->stride = m_stride;
        s->file = m_file;
        s->offset = run.offset;
        s->end = run.offset + run.bytes;
        reader.m_sources.push_back(std::move(s));
    }
}

// Merges until at most kMaxMerge runs are left: 40 runs become 3, from 16, 16 and 8. Merged runs
// go after the end of the file and the old ones stay in it, so the file grows with each merging
// pass. m_fileSize and m_runs change at the end of a pass, so a throw while merging leaves the
// former runs in use.
void CSpillSort::Compact()
{
    std::vector<std::uint8_t> out;
    std::uint64_t size = m_fileSize;
    const auto flush = [&] {
        if (!platform::SeekFile(m_file, size) || std::fwrite(out.data(), 1, out.size(), m_file) != out.size())
            ThrowUnreadable();
        size += out.size();
        out.clear();
    };
    // Each pass merges every kMaxMerge runs in a row into one, in their
    // place, so that each record is written again once a pass.
    while (m_runs.size() > kMaxMerge) {
        std::vector<TRun> fewer;
        for (std::size_t first = 0; first < m_runs.size(); first += kMaxMerge) {
            const std::size_t last = std::min(first + kMaxMerge, m_runs.size());
            if (last - first == 1) {
                fewer.push_back(m_runs[first]);
                continue;
            }
            const std::vector<TRun> some(m_runs.begin() + static_cast<std::ptrdiff_t>(first),
                                         m_runs.begin() + static_cast<std::ptrdiff_t>(last));
            CReader reader;
            AddRuns(reader, some);
            TRun merged{size, 0};
            for (TRecord r; reader.Next(r);) {
                const auto keySize = static_cast<std::uint32_t>(r.key.size());
                const auto textSize = static_cast<std::uint32_t>(r.text.size());
                const std::size_t at = out.size();
                // The same layout as in a spilled run, without tail padding, because Advance reads
                // both.
                out.resize(at + kHead + m_stride + (r.key.size() + r.text.size()) * sizeof(char16_t));
                std::uint8_t* p = out.data() + at;
                std::memcpy(p, &keySize, 4);
                std::memcpy(p + 4, &textSize, 4);
                if (m_payload) std::memcpy(p + kHead, r.payload.data(), m_payload);
                std::memset(p + kHead + m_payload, 0, m_stride - m_payload);
                std::memcpy(p + kHead + m_stride, r.key.data(), r.key.size() * sizeof(char16_t));
                std::memcpy(p + kHead + m_stride + r.key.size() * sizeof(char16_t), r.text.data(),
                            r.text.size() * sizeof(char16_t));
                if (out.size() >= 4 * kReadBuffer) flush();
            }
            // size counts flushed bytes, so the rest must go out before the run's length is taken.
            flush();
            merged.bytes = size - merged.offset;
            fewer.push_back(merged);
        }
        if (std::fflush(m_file) != 0) ThrowUnreadable();
        m_fileSize = size;
        m_runs = std::move(fewer);
    }
}

// Can be called again: held offsets already in order stay so under the stable sort. The memory
// source points at this sort, which must outlive the reader and not be moved. Sixteen runs take up
// to 16 * 16384 = 262144 bytes of buffers.
CSpillSort::CReader CSpillSort::Read()
{
    CReader reader;
    Compact();
    AddRuns(reader, m_runs);
    if (!m_held.empty()) {
        SortHeld();
        auto s = std::make_unique<CReader::TSource>();
        // Spill empties the memory, so what is held is newer than the runs and ranks last.
        s->rank = reader.m_sources.size();
        s->payload = m_payload;
        s->stride = m_stride;
        s->sort = this;
        reader.m_sources.push_back(std::move(s));
    }
    return reader;
}

} // namespace bcp
