/*
 * Converts the 512-byte header of a compound file to and from the fields of Header. Parse checks
 * the signature, byte order, version with sector shift, mini sector shift and cutoff as it reads,
 * and stops at the first mismatch, so after a failure the object may be partly overwritten.
 * Serialize writes the same offsets back, taking the values Parse insists on from constants.
 */
#include "cfb/internal/Header.h"

#include "cfb/internal/ByteReader.h"
#include "cfb/internal/Damage.h"

#include <cstring>

namespace cfb::internal {

namespace hf = HeaderField;

HRESULT Header::Parse(const std::uint8_t* bytes)
{
    ByteReader r(bytes, kHeaderSize);
    std::uint8_t signature[sizeof kSignature];
    r.Bytes(hf::kSignature, signature, sizeof signature);
    if (std::memcmp(signature, kSignature, sizeof signature) != 0)
        return Damaged(STG_E_INVALIDHEADER, "header: no compound-file signature");
    minorVersion = r.U16(hf::kMinorVersion);
    majorVersion = r.U16(hf::kMajorVersion);
    // The mark 0xFFFE is stored low byte first, as FE FF.
    const std::uint16_t byteOrder = r.U16(hf::kByteOrder);
    if (byteOrder != kByteOrderMark) return Damaged(STG_E_INVALIDHEADER, "header: byte order " + Hex(byteOrder, 4));
    sectorShift = r.U16(hf::kSectorShift);
    // Version and shift are valid only as a pair: 3 with 9 gives 512-byte sectors, 4 with 12 gives
    // 4096-byte ones.
    if (!((majorVersion == 3 && sectorShift == 9) || (majorVersion == 4 && sectorShift == 12)))
        return Damaged(STG_E_INVALIDHEADER,
                       "header: version " + Num(majorVersion) + " with sector shift " + Num(sectorShift));
    const std::uint16_t miniShift = r.U16(hf::kMiniSectorShift);
    if (miniShift != kMiniSectorShift)
        return Damaged(STG_E_INVALIDHEADER, "header: mini sector shift " + Num(miniShift));
    const std::uint32_t cutoff = r.U32(hf::kMiniStreamCutoff);
    if (cutoff != kMiniStreamCutoff) return Damaged(STG_E_INVALIDHEADER, "header: mini stream cutoff " + Num(cutoff));
    // These counts and sector numbers are stored without a range check; code that follows them
    // must do its own.
    numDirSectors = r.U32(hf::kNumDirSectors);
    numFatSectors = r.U32(hf::kNumFatSectors);
    firstDirSector = r.U32(hf::kFirstDirSector);
    transactionSignature = r.U32(hf::kTransactionSignature);
    firstMiniFatSector = r.U32(hf::kFirstMiniFatSector);
    numMiniFatSectors = r.U32(hf::kNumMiniFatSectors);
    firstDifatSector = r.U32(hf::kFirstDifatSector);
    numDifatSectors = r.U32(hf::kNumDifatSectors);
    // The last entry, 108, lies at 0x4C + 432 = 508, so the array ends exactly at byte 512.
    for (std::uint32_t i = 0; i < kHeaderDifatEntries; ++i) difat[i] = r.U32(hf::kDifat + 4 * i);
    return r.Ok() ? S_OK : Damaged(STG_E_INVALIDHEADER, "header: shorter than its fields");
}

void Header::Serialize(std::uint8_t* b) const
{
    // Clears the bytes no field below covers, such as 0x08 to 0x17. The buffer must hold 512
    // bytes; anything beyond them is left untouched.
    std::memset(b, 0, kHeaderSize);
    std::memcpy(b + hf::kSignature, internal::kSignature, sizeof internal::kSignature);
    put16(b + hf::kMinorVersion, minorVersion);
    put16(b + hf::kMajorVersion, majorVersion);
    put16(b + hf::kByteOrder, kByteOrderMark);
    put16(b + hf::kSectorShift, sectorShift);
    put16(b + hf::kMiniSectorShift, std::uint16_t(internal::kMiniSectorShift));
    put32(b + hf::kNumDirSectors, numDirSectors);
    put32(b + hf::kNumFatSectors, numFatSectors);
    put32(b + hf::kFirstDirSector, firstDirSector);
    put32(b + hf::kTransactionSignature, transactionSignature);
    put32(b + hf::kMiniStreamCutoff, internal::kMiniStreamCutoff);
    put32(b + hf::kFirstMiniFatSector, firstMiniFatSector);
    put32(b + hf::kNumMiniFatSectors, numMiniFatSectors);
    put32(b + hf::kFirstDifatSector, firstDifatSector);
    put32(b + hf::kNumDifatSectors, numDifatSectors);
    for (std::uint32_t i = 0; i < kHeaderDifatEntries; ++i) put32(b + hf::kDifat + 4 * i, difat[i]);
}

} // namespace cfb::internal
