#include "cfb/internal/DirEntry.h"

#include <cstring>

namespace cfb::internal {

HRESULT DirEntry::Parse(const std::uint8_t* b, bool version3)
{
    type = b[0x42];
    if (type == kUnallocated) {
        // Free slots may hold anything: nothing in them is used.
        name.clear();
        left = right = child = NOSTREAM;
        startSector = ENDOFCHAIN;
        size = 0;
        return S_OK;
    }
    if (type != kStorage && type != kStream && type != kRoot) return STG_E_DOCFILECORRUPT;
    std::uint16_t nameBytes = get16(b + 0x40);
    if (nameBytes > 64 || (nameBytes & 1)) return STG_E_DOCFILECORRUPT;
    name.clear();
    for (std::uint16_t i = 0; i + 1 < nameBytes; i += 2) {
        char16_t c = char16_t(get16(b + i));
        if (c == 0) break;
        name.push_back(c);
    }
    color = b[0x43];
    left = get32(b + 0x44);
    right = get32(b + 0x48);
    child = get32(b + 0x4C);
    std::memcpy(clsid, b + 0x50, 16);
    stateBits = get32(b + 0x60);
    creationTime = get64(b + 0x64);
    modificationTime = get64(b + 0x6C);
    startSector = get32(b + 0x74);
    size = version3 ? get32(b + 0x78) : get64(b + 0x78);
    if (type == kStorage) { startSector = ENDOFCHAIN; size = 0; }
    if (type == kStream) child = NOSTREAM;
    return S_OK;
}

void DirEntry::Serialize(std::uint8_t* b) const
{
    std::memset(b, 0, kDirEntrySize);
    if (type == kUnallocated) {
        put32(b + 0x44, NOSTREAM);
        put32(b + 0x48, NOSTREAM);
        put32(b + 0x4C, NOSTREAM);
        return;
    }
    for (std::size_t i = 0; i < name.size() && i < kMaxNameLength; ++i) put16(b + 2 * i, name[i]);
    put16(b + 0x40, std::uint16_t((name.size() + 1) * 2));
    b[0x42] = type;
    b[0x43] = color;
    put32(b + 0x44, left);
    put32(b + 0x48, right);
    put32(b + 0x4C, child);
    std::memcpy(b + 0x50, clsid, 16);
    put32(b + 0x60, stateBits);
    put64(b + 0x64, creationTime);
    put64(b + 0x6C, modificationTime);
    put32(b + 0x74, type == kStorage ? 0 : startSector);
    put64(b + 0x78, type == kStorage ? 0 : size);
}

void DirEntry::Clear()
{
    std::uint32_t g = generation + 1;
    *this = DirEntry();
    generation = g;
}

} // namespace cfb::internal
