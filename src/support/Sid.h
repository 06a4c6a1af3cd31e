#pragma once
// Security identifiers: binary form, validation and the standard text form.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace torva {

constexpr uint32_t ERROR_INVALID_SID = 1337;

// True when the bytes hold a complete SID of revision 1 with at most 15
// sub-authorities (extra bytes after it are allowed).
bool IsValidSid(const uint8_t* sid, size_t available);
// Length in bytes that the SID's header claims (8 + 4 per sub-authority).
size_t GetLengthSid(const uint8_t* sid);
// "S-1-5-21-..." to the binary SID; false (and errorCode ERROR_INVALID_SID)
// for text that is not a SID.
bool ConvertStringSidToSid(std::u16string_view text, std::vector<uint8_t>& sid, uint32_t& errorCode);

class CSid {
public:
    // Copies the SID at sid; the bytes must hold a valid SID (IsValidSid),
    // otherwise the object is empty.
    CSid(const uint8_t* sid, size_t available);

    bool valid() const { return !m_bytes.empty(); }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    // The standard string form, "S-1-5-21-1004336348-1177238915-682003330-512";
    // empty for an empty object.
    std::u16string toString() const;

private:
    std::vector<uint8_t> m_bytes;
};

} // namespace torva
