/*
 * Turns each unit into a compact record on the way in and decodes the records one by one on the
 * way out. Add appends to m_tail, and Spill moves the whole tail to the temporary file once it
 * reaches the buffer size. An iterator walks one offset over both, file bytes first and then the
 * tail. Iterators share the container's file handle and tail, so adding a unit while iterating
 * breaks them.
 */
#include "storage/FileUnits.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "model/BackupHelper.h"
#include "platform/Files.h"

namespace bcp {

// The text must come out as CLdsStorage::GetAttribute makes it, because the plan matches this key
// with the keys of server objects. A missing value gives nullopt, while an empty text still counts
// as a key.
std::optional<std::u16string> UnitKeyText(const TAttributes& attributes, const CUnit& unit)
{
    std::u16string name;
    EType type = static_cast<EType>(0);
    if (!FindPrimaryKey(attributes, name, type)) return std::nullopt;
    const auto value = unit.m_attributes.find(name);
    if (value == unit.m_attributes.end() || value->second.blocks() == 0) return std::nullopt;
    // A list as key counts by its first text.
    if (type == EType::MultiString) {
        const auto strings = value->second.as_strings();
        return strings.empty() ? std::u16string() : strings.front();
    }
    std::u16string text;
    if (ValueToText(type, value->second, text)) return text;
    return StringValueToText(value->second);
}

namespace {

// Bytes before the texts: type at 0, keyed at 4, held at 5, digest at 13, then the two lengths.
constexpr size_t kHead = 4 + 1 + 8 + sizeof(TAttributeDigest) + 4 + 4;
constexpr size_t kReadBuffer = size_t(64) << 10;

template <class T>
void Put(std::vector<uint8_t>& out, const T& value)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

template <class T>
T Get(const uint8_t* p)
{
    // Fields such as held at offset 5 are unaligned, so the bytes are copied instead of read
    // through a cast pointer.
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

[[noreturn]] void ThrowUnreadable()
{
    throw std::runtime_error("the file's units cannot be read back from their temporary file");
}

} // namespace

CFileUnits::CFileUnits(size_t buffer) : m_bufferBytes(buffer) {}

CFileUnits::~CFileUnits()
{
    if (m_file) std::fclose(m_file);
}

void CFileUnits::Add(const TSchema& schema, const std::u16string& type, const std::u16string& stream,
                     const CUnit& unit)
{
    if (m_schema.empty()) m_schema = schema;
    const auto info = m_schema.find(type);
    // held has 64 bits and TUnit::index has 32, which limits attributes and units. m_usable is
    // never set back, so one such unit makes the plan read the backup file itself.
    if (info == m_schema.end() || info->second.attributes.size() > 64 || m_count >= UINT32_MAX) {
        m_usable = false;
        return;
    }
    if (m_types.empty() || m_types.back() != type) m_types.push_back(type);
    const std::optional<std::u16string> key = UnitKeyText(info->second.attributes, unit);
    uint64_t held = 0;
    CUnitDigest digest;
    size_t index = 0;
    for (const auto& [name, attribute] : info->second.attributes) {
        const auto value = unit.m_attributes.find(name);
        if (value != unit.m_attributes.end()) {
            held |= uint64_t{1} << index;
            digest.Add(index, DigestOf(value->second, attribute.type == EType::String ||
                                                          attribute.type == EType::MultiString));
        }
        // Counts absent attributes too, so a bit's position is the attribute's place in the
        // schema: with only the first and third present, held is 5.
        ++index;
    }
    Put(m_tail, static_cast<uint32_t>(m_types.size() - 1));
    Put(m_tail, static_cast<uint8_t>(key ? 1 : 0));
    Put(m_tail, held);
    Put(m_tail, digest.Final());
    Put(m_tail, static_cast<uint32_t>(stream.size()));
    Put(m_tail, static_cast<uint32_t>(key ? key->size() : 0));
    const auto text = [this](const std::u16string& s) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
        m_tail.insert(m_tail.end(), bytes, bytes + s.size() * sizeof(char16_t));
    };
    text(stream);
    if (key) text(*key);
    ++m_count;
    // Checked only after a whole record is appended, so no record is split between file and tail.
    if (m_tail.size() >= m_bufferBytes && !m_noFile) Spill();
}

void CFileUnits::Spill()
{
    if (!m_file) {
        m_file = platform::OpenTemporaryFile();
        if (!m_file) {
            m_noFile = true;
            return;
        }
    }
    // Records count as in the file only once they are all written; after a
    // failed write they stay in memory for good.
    if (!platform::SeekFile(m_file, m_fileBytes) ||
        std::fwrite(m_tail.data(), 1, m_tail.size(), m_file) != m_tail.size() || std::fflush(m_file) != 0) {
        // m_fileBytes stays as it was, so bytes partly written beyond it are never read and the
        // tail still holds those records.
        m_noFile = true;
        return;
    }
    m_fileBytes += m_tail.size();
    m_tail.clear();
}

CFileUnits::const_iterator::const_iterator(const CFileUnits* units, size_t index) : m_units(units), m_index(index)
{
    if (m_index < m_units->m_count) Load();
}

const uint8_t* CFileUnits::const_iterator::Bytes(size_t bytes)
{
    if (m_at >= m_units->m_fileBytes) {
        // With 1000 bytes in the file, offset 1040 is byte 40 of the tail.
        const uint64_t at = m_at - m_units->m_fileBytes;
        if (at + bytes > m_units->m_tail.size()) ThrowUnreadable();
        return m_units->m_tail.data() + at;
    }
    // A record lies wholly in the file or wholly in memory.
    if (m_at + bytes > m_units->m_fileBytes) ThrowUnreadable();
    if (m_at < m_bufferAt || m_at + bytes > m_bufferAt + m_buffer.size()) {
        // Reads ahead 64 KiB, or more for a larger record, but not past the file's records.
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>(std::max(bytes, kReadBuffer), m_units->m_fileBytes - m_at));
        m_buffer.resize(want);
        // Spill and other iterators move the shared file position, so it is set before each read.
        if (!platform::SeekFile(m_units->m_file, m_at) ||
            std::fread(m_buffer.data(), 1, want, m_units->m_file) != want)
            ThrowUnreadable();
        m_bufferAt = m_at;
    }
    return m_buffer.data() + (m_at - m_bufferAt);
}

void CFileUnits::const_iterator::Load()
{
    const uint8_t* head = Bytes(kHead);
    m_unit.index = static_cast<uint32_t>(m_index);
    m_unit.type = Get<uint32_t>(head);
    m_unit.keyed = head[4] != 0;
    m_unit.held = Get<uint64_t>(head + 5);
    std::memcpy(m_unit.digest.data(), head + 13, m_unit.digest.size());
    const auto streamSize = Get<uint32_t>(head + 13 + sizeof(TAttributeDigest));
    const auto keySize = Get<uint32_t>(head + 17 + sizeof(TAttributeDigest));
    const size_t bytes = kHead + (size_t{streamSize} + keySize) * sizeof(char16_t);
    // This call may refill m_buffer and leave head dangling, so both lengths are copied out first.
    // A stream name of 10 code units and a key of 3 add 26 bytes to kHead.
    const uint8_t* record = Bytes(bytes);
    m_unit.stream.resize(streamSize);
    std::memcpy(m_unit.stream.data(), record + kHead, streamSize * sizeof(char16_t));
    m_unit.key.resize(keySize);
    std::memcpy(m_unit.key.data(), record + kHead + streamSize * sizeof(char16_t), keySize * sizeof(char16_t));
    m_at += bytes;
}

CFileUnits::const_iterator& CFileUnits::const_iterator::operator++()
{
    if (++m_index < m_units->m_count) Load();
    return *this;
}

} // namespace bcp
