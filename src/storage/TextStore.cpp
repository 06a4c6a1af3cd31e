/*
 * Packs texts into chunks of bytes or UTF-16 units, reads them back through small references, and
 * files item numbers by hash. Add picks the narrow or the wide chunks and Put copies the text
 * there; reading and comparing go through At, which takes a reference apart again. CHashIndex is
 * an open-addressed table of bare numbers, so it asks the caller's hashOf for their hashes when it
 * grows or searches.
 */
#include "storage/TextStore.h"

#include <cstdint>
#include <stdexcept>

#include "support/Ascii.h"

namespace bcp {

namespace {

constexpr uint32_t kWide = 0x80000000u;

} // namespace

template <class Char>
CTextStore::TRef CTextStore::Put(TChunks<Char>& to, std::u16string_view text)
{
    if (text.size() >= kWide) throw std::length_error("text store: a text of 2 GiB");
    const auto size = static_cast<uint32_t>(text.size());
    // An empty text takes no space; loops over its reference run zero times, so no chunk is looked
    // up.
    if (size == 0) return {};
    // The chunk number must fit the high 16 bits of TRef::at: chunk 3, offset 10 gives 0x3000A.
    if (to.chunks.size() >= 0xFFFF) throw std::length_error("text store: more than 4 GiB of texts");
    size_t chunk = 0;
    uint32_t offset = 0;
    if (size > kChunk) {
        // A long text takes a chunk of its own.
        to.chunks.push_back(std::make_unique<Char[]>(size));
        m_bytes += size * sizeof(Char);
        chunk = to.chunks.size() - 1;
    } else {
        // A text that does not fit leaves the tail of the chunk unused. As size is at least 1, the
        // offset stays below 0x10000.
        if (to.current == SIZE_MAX || to.used + size > kChunk) {
            to.chunks.push_back(std::make_unique<Char[]>(kChunk));
            m_bytes += kChunk * sizeof(Char);
            to.current = to.chunks.size() - 1;
            to.used = 0;
        }
        chunk = to.current;
        offset = to.used;
        to.used += size;
    }
    Char* at = to.chunks[chunk].get() + offset;
    for (uint32_t i = 0; i < size; ++i) at[i] = static_cast<Char>(text[i]);
    return TRef{static_cast<uint32_t>(chunk << 16) | offset, size};
}

CTextStore::TRef CTextStore::Add(std::u16string_view text)
{
    bool ascii = true;
    for (const char16_t c : text) ascii = ascii && c < 0x80;
    if (ascii) return Put(m_narrow, text);
    TRef ref = Put(m_wide, text);
    ref.size |= kWide;
    return ref;
}

std::u16string CTextStore::Get(TRef ref) const
{
    const uint32_t size = ref.size & ~kWide;
    std::u16string text(size, u'\0');
    for (uint32_t i = 0; i < size; ++i) text[i] = At(ref, i);
    return text;
}

bool CTextStore::Equals(TRef ref, std::u16string_view text, bool folded) const
{
    const uint32_t size = ref.size & ~kWide;
    if (size != text.size()) return false;
    for (uint32_t i = 0; i < size; ++i) {
        const char16_t c = At(ref, i);
        if (folded ? torva::ascii_lower(c) != torva::ascii_lower(text[i]) : c != text[i]) return false;
    }
    return true;
}

char16_t CTextStore::At(TRef ref, uint32_t i) const
{
    // i is added after the split: in a long text it can pass 0xFFFF and would carry into the chunk
    // number.
    const size_t chunk = ref.at >> 16, offset = (ref.at & 0xFFFF) + i;
    return (ref.size & kWide) ? m_wide.chunks[chunk][offset]
                              : static_cast<char16_t>(static_cast<unsigned char>(m_narrow.chunks[chunk][offset]));
}

int CTextStore::Compare(TRef a, TRef b) const
{
    const uint32_t as = a.size & ~kWide, bs = b.size & ~kWide;
    for (uint32_t i = 0; i < as && i < bs; ++i) {
        const char16_t x = At(a, i), y = At(b, i);
        if (x != y) return x < y ? -1 : 1;
    }
    return as == bs ? 0 : as < bs ? -1 : 1;
}

int CTextStore::Compare(TRef ref, std::u16string_view text) const
{
    const uint32_t size = ref.size & ~kWide;
    for (uint32_t i = 0; i < size && i < text.size(); ++i) {
        const char16_t x = At(ref, i), y = text[i];
        if (x != y) return x < y ? -1 : 1;
    }
    return size == text.size() ? 0 : size < text.size() ? -1 : 1;
}

uint64_t TextHash(std::u16string_view text, bool folded)
{
    // FNV-1a over the code units, then mixed so that the low bits spread.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char16_t c : text) {
        // Filing and finding must use the same folding, or a text with capitals gets another hash.
        if (folded) c = torva::ascii_lower(c);
        hash = (hash ^ static_cast<uint64_t>(c)) * 0x100000001b3ull;
    }
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    return hash;
}

// Doubles the table, starting from 64 slots, and files the numbers anew. The result is at most a
// quarter full, so the inserts here do not grow it again; hashOf must already hold the hashes of
// the numbers filed.
void CHashIndex::Grow(const THashes& hashOf)
{
    std::vector<uint32_t> old = std::move(m_slots);
    m_slots.assign(old.empty() ? 64 : old.size() * 2, kEmpty);
    m_used = 0;
    for (const uint32_t number : old)
        if (number != kEmpty) Insert(number, hashOf[number], hashOf);
}

// The 33rd number in 64 slots needs 66 and grows the table first. Free slots therefore remain,
// which ends the probe here and in Find; sizes are powers of two, so the mask works.
void CHashIndex::Insert(uint32_t number, uint64_t hash, const THashes& hashOf)
{
    // At most half the slots in use: probes stay short.
    if ((m_used + 1) * 2 > m_slots.size()) Grow(hashOf);
    const size_t mask = m_slots.size() - 1;
    size_t i = static_cast<size_t>(hash) & mask;
    while (m_slots[i] != kEmpty) i = (i + 1) & mask;
    m_slots[i] = number;
    ++m_used;
}

} // namespace bcp
