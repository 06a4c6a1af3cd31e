#pragma once
// GUIDs and their text form.

#include <array>
#include <cstdint>
#include <string>

namespace torva {

// The Windows GUID record; its in-memory order (first three fields
// little-endian) is the 16-byte order used on the wire.
struct GUID {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {};

    std::array<uint8_t, 16> bytes() const;
    static GUID from_bytes(const uint8_t* b16);
    bool operator==(const GUID&) const = default;
};

class CGuid {
public:
    // A new random (version 4) GUID on every call.
    CGuid();
    explicit CGuid(const GUID& guid) : m_guid(guid) {}
    // Accepts "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with or without the
    // braces, in either case; any other text throws CArgumentException.
    explicit CGuid(const std::u16string& text);

    const GUID& GetGuid() const { return m_guid; }
    // Upper case with braces: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
    std::u16string toString() const;

    // Parses the 36-character form without braces (either case) into guid;
    // false for any other text.
    static bool parse36(std::u16string_view text, GUID& guid);
    // Lower case without braces, as the platform's UUID formatter writes it.
    static std::u16string format36(const GUID& guid, bool upper);

private:
    GUID m_guid;
};

} // namespace torva
