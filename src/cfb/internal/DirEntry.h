#pragma once
// One 128-byte directory entry, parsed.

#include "cfb/Errors.h"
#include "cfb/internal/ByteReader.h"
#include "cfb/internal/Format.h"

#include <cstdint>
#include <string>

namespace cfb::internal {

struct DirEntry {
    // On disk.
    std::u16string name;
    std::uint8_t type = kUnallocated;
    std::uint8_t color = kBlack;
    std::uint32_t left = NOSTREAM;
    std::uint32_t right = NOSTREAM;
    std::uint32_t child = NOSTREAM;
    std::uint8_t clsid[16] = {};
    std::uint32_t stateBits = 0;
    std::uint64_t creationTime = 0;
    std::uint64_t modificationTime = 0;
    std::uint32_t startSector = ENDOFCHAIN;
    std::uint64_t size = 0;

    bool IsStorage() const { return type == kStorage || type == kRoot; }

    // Reads the kDirEntrySize bytes of bytes. version3: the upper half of the
    // size field is ignored, as older writers left it uninitialised.
    // STG_E_DOCFILECORRUPT for an impossible entry.
    HRESULT Parse(ByteReader bytes, bool version3);
    void Serialize(std::uint8_t* bytes) const;
};

// Turns the kDirEntrySize bytes at bytes into what Parse and Serialize make
// of them, in place; STG_E_DOCFILECORRUPT where Parse fails.
HRESULT CanonicalEntry(std::uint8_t* bytes, bool version3);

} // namespace cfb::internal
