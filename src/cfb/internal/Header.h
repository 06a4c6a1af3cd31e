#pragma once
// The file header: the first 512 bytes of every compound file.

#include "cfb/Errors.h"
#include "cfb/internal/Format.h"

#include <array>
#include <cstdint>

namespace cfb::internal {

struct Header {
    std::uint16_t minorVersion = 0x003E;
    std::uint16_t majorVersion = 3;
    std::uint16_t sectorShift = 9;
    std::uint32_t numDirSectors = 0; // version 4 only; 0 in version 3
    std::uint32_t numFatSectors = 0;
    std::uint32_t firstDirSector = ENDOFCHAIN;
    std::uint32_t transactionSignature = 0;
    std::uint32_t firstMiniFatSector = ENDOFCHAIN;
    std::uint32_t numMiniFatSectors = 0;
    std::uint32_t firstDifatSector = ENDOFCHAIN;
    std::uint32_t numDifatSectors = 0;
    std::array<std::uint32_t, kHeaderDifatEntries> difat{};

    // Checks signature, byte order, versions, sector shifts and cutoff:
    // STG_E_INVALIDHEADER when any of them is not of the format.
    HRESULT Parse(const std::uint8_t* bytes);
    void Serialize(std::uint8_t* bytes) const;
};

} // namespace cfb::internal
