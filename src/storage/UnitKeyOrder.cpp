#include "storage/UnitKeyOrder.h"

#include <algorithm>
#include <cstring>

#include "platform/Files.h"
#include "support/Guard.h"

namespace bcp {

namespace {

constexpr std::size_t kHead = 12;        // ordinal, entry, key length
constexpr std::size_t kReadBuffer = 8192; // per run being merged

std::uint32_t Get32(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

bool Before(std::u16string_view a, std::uint32_t ao, std::u16string_view b, std::uint32_t bo)
{
    const int c = a.compare(b);
    return c < 0 || (c == 0 && ao < bo);
}

[[noreturn]] void ThrowUnreadable()
{
    torva::Guard::ThrowInvalidOperationException(u"Temporary file", u"the keys written to it cannot be read back or merged",
                                                 GUARD_SOURCE("UnitKeyOrder", "bcp::CUnitKeyOrder::CReader::Next"));
}

} // namespace

// One sorted sequence being merged: a run in the file, or the records held
// in memory.
struct CUnitKeyOrder::CReader::TSource {
    TKeyedUnit current;
    // A run of the file.
    std::FILE* file = nullptr;
    std::uint64_t offset = 0, end = 0;
    std::vector<std::uint8_t> buffer;
    std::size_t at = 0;
    // The records in memory.
    const CUnitKeyOrder* order = nullptr;
    const std::vector<std::uint32_t>* held = nullptr;
    std::size_t next = 0;

    void Take(void* out, std::size_t n)
    {
        auto* dst = static_cast<std::uint8_t*>(out);
        while (n > 0) {
            if (at == buffer.size()) {
                const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBuffer, end - offset));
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
        if (held) {
            if (next == held->size()) return false;
            const std::uint8_t* p = order->m_arena.data() + (*held)[next++];
            current.ordinal = Get32(p);
            current.entry = Get32(p + 4);
            current.key.assign(order->KeyAt(static_cast<std::uint32_t>(p - order->m_arena.data())));
            return true;
        }
        if (offset == end && at == buffer.size()) return false;
        std::uint8_t head[kHead];
        Take(head, kHead);
        current.ordinal = Get32(head);
        current.entry = Get32(head + 4);
        current.key.resize(Get32(head + 8));
        Take(current.key.data(), current.key.size() * sizeof(char16_t));
        return true;
    }
};

CUnitKeyOrder::CReader::CReader() = default;
CUnitKeyOrder::CReader::CReader(CReader&&) noexcept = default;
CUnitKeyOrder::CReader& CUnitKeyOrder::CReader::operator=(CReader&&) noexcept = default;
CUnitKeyOrder::CReader::~CReader() = default;

bool CUnitKeyOrder::CReader::Next(TKeyedUnit& out)
{
    // A min-heap of the sources by their current record.
    const auto later = [](const TSource* a, const TSource* b) {
        return Before(b->current.key, b->current.ordinal, a->current.key, a->current.ordinal);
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
    out = std::move(s->current);
    if (s->Advance())
        std::push_heap(m_heap.begin(), m_heap.end(), later);
    else
        m_heap.pop_back();
    return true;
}

CUnitKeyOrder::CUnitKeyOrder(std::size_t budget) : m_budget(budget) {}

CUnitKeyOrder::~CUnitKeyOrder() { Clear(); }

void CUnitKeyOrder::Clear()
{
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
    m_fileSize = 0;
    m_noFile = false;
    m_arena = {};
    m_groups.clear();
}

std::size_t CUnitKeyOrder::NewGroup()
{
    m_groups.emplace_back();
    return m_groups.size() - 1;
}

std::u16string_view CUnitKeyOrder::KeyAt(std::uint32_t offset) const
{
    const std::uint8_t* p = m_arena.data() + offset;
    return {reinterpret_cast<const char16_t*>(p + kHead), Get32(p + 8)};
}

void CUnitKeyOrder::Add(std::uint32_t ordinal, std::uint32_t entry, std::u16string_view key)
{
    if (m_groups.empty()) NewGroup();
    TGroup& g = m_groups.back();
    // Each record starts on a 4-byte boundary, so its key reads in place.
    const std::size_t at = m_arena.size();
    const std::size_t bytes = (kHead + key.size() * sizeof(char16_t) + 3) & ~std::size_t(3);
    if (m_arena.capacity() < m_budget) m_arena.reserve(m_budget + 4096);
    m_arena.resize(at + bytes);
    std::uint8_t* p = m_arena.data() + at;
    const std::uint32_t length = static_cast<std::uint32_t>(key.size());
    std::memcpy(p, &ordinal, 4);
    std::memcpy(p + 4, &entry, 4);
    std::memcpy(p + 8, &length, 4);
    std::memcpy(p + kHead, key.data(), key.size() * sizeof(char16_t));
    g.held.push_back(static_cast<std::uint32_t>(at));
    ++g.count;
    std::size_t held = 0;
    if (m_arena.size() > m_budget && !m_noFile) {
        for (const TGroup& each : m_groups) held += each.held.size();
        if (m_arena.size() + held * sizeof(std::uint32_t) > m_budget) Spill();
    }
}

std::size_t CUnitKeyOrder::Count(std::size_t group) const
{
    return group < m_groups.size() ? m_groups[group].count : 0;
}

void CUnitKeyOrder::SortHeld(TGroup& g)
{
    std::sort(g.held.begin(), g.held.end(), [this](std::uint32_t a, std::uint32_t b) {
        return Before(KeyAt(a), Get32(m_arena.data() + a), KeyAt(b), Get32(m_arena.data() + b));
    });
}

void CUnitKeyOrder::Spill()
{
    if (!m_file) {
        m_file = platform::OpenTemporaryFile();
        if (!m_file) {
            m_noFile = true;
            return;
        }
    }
    // Runs are kept only once every group's went to the file whole; until
    // then the records stay in memory, and after a failed write they stay
    // there for good.
    std::vector<TRun> runs(m_groups.size());
    std::uint64_t size = m_fileSize;
    bool written = platform::SeekFile(m_file, size);
    for (std::size_t i = 0; written && i < m_groups.size(); ++i) {
        TGroup& g = m_groups[i];
        if (g.held.empty()) continue;
        SortHeld(g);
        runs[i].offset = size;
        for (std::uint32_t at : g.held) {
            const std::size_t bytes = kHead + Get32(m_arena.data() + at + 8) * sizeof(char16_t);
            if (std::fwrite(m_arena.data() + at, 1, bytes, m_file) != bytes) {
                written = false;
                break;
            }
            size += bytes;
        }
        runs[i].bytes = size - runs[i].offset;
    }
    written = written && std::fflush(m_file) == 0;
    if (!written) {
        m_noFile = true;
        return;
    }
    m_fileSize = size;
    for (std::size_t i = 0; i < m_groups.size(); ++i) {
        if (m_groups[i].held.empty()) continue;
        m_groups[i].runs.push_back(runs[i]);
        m_groups[i].held = {};
    }
    m_arena.clear();
}

void CUnitKeyOrder::AddRuns(CReader& reader, const std::vector<TRun>& runs) const
{
    for (const TRun& run : runs) {
        auto s = std::make_unique<CReader::TSource>();
        s->file = m_file;
        s->offset = run.offset;
        s->end = run.offset + run.bytes;
        reader.m_sources.push_back(std::move(s));
    }
}

void CUnitKeyOrder::Compact(TGroup& g)
{
    std::vector<std::uint8_t> out;
    std::uint64_t size = m_fileSize;
    const auto flush = [&] {
        if (!platform::SeekFile(m_file, size) || std::fwrite(out.data(), 1, out.size(), m_file) != out.size())
            ThrowUnreadable();
        size += out.size();
        out.clear();
    };
    while (g.runs.size() > kMaxMerge) {
        const std::vector<TRun> some(g.runs.begin(), g.runs.begin() + kMaxMerge);
        CReader reader;
        AddRuns(reader, some);
        TRun merged{size, 0};
        for (TKeyedUnit u; reader.Next(u);) {
            const std::uint32_t length = static_cast<std::uint32_t>(u.key.size());
            const std::size_t at = out.size();
            out.resize(at + kHead + length * sizeof(char16_t));
            std::memcpy(out.data() + at, &u.ordinal, 4);
            std::memcpy(out.data() + at + 4, &u.entry, 4);
            std::memcpy(out.data() + at + 8, &length, 4);
            std::memcpy(out.data() + at + kHead, u.key.data(), length * sizeof(char16_t));
            if (out.size() >= 4 * kReadBuffer) flush();
        }
        flush();
        if (std::fflush(m_file) != 0) ThrowUnreadable();
        merged.bytes = size - merged.offset;
        m_fileSize = size;
        g.runs.erase(g.runs.begin(), g.runs.begin() + kMaxMerge);
        g.runs.push_back(merged);
    }
}

CUnitKeyOrder::CReader CUnitKeyOrder::Read(std::size_t group)
{
    CReader reader;
    if (group >= m_groups.size()) return reader;
    TGroup& g = m_groups[group];
    Compact(g);
    AddRuns(reader, g.runs);
    if (!g.held.empty()) {
        SortHeld(g);
        auto s = std::make_unique<CReader::TSource>();
        s->order = this;
        s->held = &g.held;
        reader.m_sources.push_back(std::move(s));
    }
    return reader;
}

} // namespace bcp
