#include "cfb/internal/Header.h"

#include <cstring>

namespace cfb::internal {

HRESULT Header::Parse(const std::uint8_t* b)
{
    if (std::memcmp(b, kSignature, sizeof kSignature) != 0) return STG_E_INVALIDHEADER;
    minorVersion = get16(b + 0x18);
    majorVersion = get16(b + 0x1A);
    if (get16(b + 0x1C) != 0xFFFE) return STG_E_INVALIDHEADER;
    sectorShift = get16(b + 0x1E);
    if (!((majorVersion == 3 && sectorShift == 9) || (majorVersion == 4 && sectorShift == 12)))
        return STG_E_INVALIDHEADER;
    if (get16(b + 0x20) != kMiniSectorShift) return STG_E_INVALIDHEADER;
    if (get32(b + 0x38) != kMiniStreamCutoff) return STG_E_INVALIDHEADER;
    numDirSectors = get32(b + 0x28);
    numFatSectors = get32(b + 0x2C);
    firstDirSector = get32(b + 0x30);
    transactionSignature = get32(b + 0x34);
    firstMiniFatSector = get32(b + 0x3C);
    numMiniFatSectors = get32(b + 0x40);
    firstDifatSector = get32(b + 0x44);
    numDifatSectors = get32(b + 0x48);
    for (std::uint32_t i = 0; i < kHeaderDifatEntries; ++i) difat[i] = get32(b + 0x4C + 4 * i);
    return S_OK;
}

void Header::Serialize(std::uint8_t* b) const
{
    std::memset(b, 0, kHeaderSize);
    std::memcpy(b, kSignature, sizeof kSignature);
    put16(b + 0x18, minorVersion);
    put16(b + 0x1A, majorVersion);
    put16(b + 0x1C, 0xFFFE);
    put16(b + 0x1E, sectorShift);
    put16(b + 0x20, kMiniSectorShift);
    put32(b + 0x28, numDirSectors);
    put32(b + 0x2C, numFatSectors);
    put32(b + 0x30, firstDirSector);
    put32(b + 0x34, transactionSignature);
    put32(b + 0x38, kMiniStreamCutoff);
    put32(b + 0x3C, firstMiniFatSector);
    put32(b + 0x40, numMiniFatSectors);
    put32(b + 0x44, firstDifatSector);
    put32(b + 0x48, numDifatSectors);
    for (std::uint32_t i = 0; i < kHeaderDifatEntries; ++i) put32(b + 0x4C + 4 * i, difat[i]);
}

} // namespace cfb::internal
