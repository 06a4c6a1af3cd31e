#pragma once
// Many short texts kept one after another in two buffers instead of one
// string each: a text of ASCII characters takes one byte a character, any
// other two a code unit. A restore holds the keys and DNs of every object
// and unit so, and hash indexes over them hold only object numbers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bcp {

// A growing array kept in chunks of a fixed size: growing moves nothing,
// and at most one chunk is not in use.
template <class T, size_t kChunk = 8192>
class CChunkedArray {
public:
    size_t size() const { return m_size; }
    void push_back(const T& value)
    {
        if (m_size % kChunk == 0) m_chunks.push_back(std::make_unique<T[]>(kChunk));
        m_chunks.back()[m_size % kChunk] = value;
        ++m_size;
    }
    T& operator[](size_t i) { return m_chunks[i / kChunk][i % kChunk]; }
    const T& operator[](size_t i) const { return m_chunks[i / kChunk][i % kChunk]; }
    const T& front() const { return (*this)[0]; }

    class const_iterator {
    public:
        const_iterator(const CChunkedArray* array, size_t at) : m_array(array), m_at(at) {}
        const T& operator*() const { return (*m_array)[m_at]; }
        const T* operator->() const { return &(*m_array)[m_at]; }
        const_iterator& operator++()
        {
            ++m_at;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return m_at == other.m_at; }
        bool operator!=(const const_iterator& other) const { return m_at != other.m_at; }

    private:
        const CChunkedArray* m_array;
        size_t m_at;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, m_size}; }

private:
    std::vector<std::unique_ptr<T[]>> m_chunks;
    size_t m_size = 0;
};

using THashes = CChunkedArray<uint64_t>;

class CTextStore {
public:
    struct TRef {
        uint32_t at = 0;   // the chunk (high 16 bits) and where in it the text starts
        uint32_t size = 0; // code units; the high bit: kept as UTF-16
    };

    TRef Add(std::u16string_view text);
    std::u16string Get(TRef ref) const;
    // Whether the text equals text, ASCII letters compared without regard
    // to case when folded.
    bool Equals(TRef ref, std::u16string_view text, bool folded = false) const;
    // The order of std::u16string's operator<, without making the strings.
    int Compare(TRef a, TRef b) const;
    int Compare(TRef ref, std::u16string_view text) const;
    // The bytes the store holds.
    size_t Bytes() const { return m_bytes; }

private:
    // Texts are kept in chunks of kChunk code units, a text longer than
    // that in a chunk of its own, so that growing moves nothing.
    static constexpr uint32_t kChunk = 0x10000;
    template <class Char>
    struct TChunks {
        std::vector<std::unique_ptr<Char[]>> chunks;
        size_t current = SIZE_MAX; // the chunk short texts go to
        uint32_t used = 0;         // in that chunk
    };
    template <class Char>
    TRef Put(TChunks<Char>& to, std::u16string_view text);
    char16_t At(TRef ref, uint32_t i) const;
    TChunks<char> m_narrow;
    TChunks<char16_t> m_wide;
    size_t m_bytes = 0;
};


// A 64-bit hash of a text, ASCII letters folded to lower case when folded.
uint64_t TextHash(std::u16string_view text, bool folded = false);

// A hash index of numbered items: each number filed under a 64-bit hash
// that the caller keeps, found again through it; the caller tells apart
// items whose hashes are equal.
class CHashIndex {
public:
    // hashOf: the hash of the item with a number, as it was filed.
    void Insert(uint32_t number, uint64_t hash, const THashes& hashOf);
    // Calls each(number) for every item filed under hash, in no order.
    template <class Each>
    void Find(uint64_t hash, const THashes& hashOf, Each&& each) const
    {
        if (m_slots.empty()) return;
        const size_t mask = m_slots.size() - 1;
        for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
            const uint32_t number = m_slots[i];
            if (number == kEmpty) return;
            if (hashOf[number] == hash) each(number);
        }
    }

private:
    static constexpr uint32_t kEmpty = UINT32_MAX;
    void Grow(const THashes& hashOf);
    std::vector<uint32_t> m_slots;
    size_t m_used = 0;
};

} // namespace bcp
