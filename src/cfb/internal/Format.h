#pragma once
// Constants of the on-disk format, the offsets of the header's and a
// directory entry's fields, and little-endian field writes (reads go
// through the bounds-checked ByteReader).

#include <cstddef>
#include <cstdint>

namespace cfb::internal {

inline constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// Special sector numbers in FAT, DIFAT and chain fields.
inline constexpr std::uint32_t MAXREGSECT = 0xFFFFFFFA;
inline constexpr std::uint32_t DIFSECT = 0xFFFFFFFC;
inline constexpr std::uint32_t FATSECT = 0xFFFFFFFD;
inline constexpr std::uint32_t ENDOFCHAIN = 0xFFFFFFFE;
inline constexpr std::uint32_t FREESECT = 0xFFFFFFFF;

// Directory entry ids.
inline constexpr std::uint32_t MAXREGSID = 0xFFFFFFFA;
inline constexpr std::uint32_t NOSTREAM = 0xFFFFFFFF;

inline constexpr std::uint32_t kHeaderSize = 512;
inline constexpr std::uint32_t kHeaderDifatEntries = 109;
inline constexpr std::uint32_t kDirEntrySize = 128;
inline constexpr std::uint32_t kMiniSectorShift = 6;
inline constexpr std::uint32_t kMiniSectorSize = 64;
inline constexpr std::uint32_t kMiniStreamCutoff = 4096;
inline constexpr std::uint32_t kMaxNameLength = 31; // code units, without the terminating zero

// Version 3 files are limited to 2 GB.
inline constexpr std::uint64_t kMaxFileSizeV3 = 0x80000000ull;
// The size a version 3 file may reach before it is rewritten as version 4:
// kMaxFileSizeV3, lowered by tests to reach the rewrite with small files.
std::uint64_t& Version3SizeLimit();
// Version 4 files: every regular sector number usable.
inline constexpr std::uint64_t kMaxFileSizeV4 = (std::uint64_t(MAXREGSECT) + 1) * 4096;

// Byte offsets of the header's fields.
namespace HeaderField {
inline constexpr std::size_t kSignature = 0x00;
inline constexpr std::size_t kMinorVersion = 0x18;
inline constexpr std::size_t kMajorVersion = 0x1A;
inline constexpr std::size_t kByteOrder = 0x1C;
inline constexpr std::size_t kSectorShift = 0x1E;
inline constexpr std::size_t kMiniSectorShift = 0x20;
inline constexpr std::size_t kNumDirSectors = 0x28;
inline constexpr std::size_t kNumFatSectors = 0x2C;
inline constexpr std::size_t kFirstDirSector = 0x30;
inline constexpr std::size_t kTransactionSignature = 0x34;
inline constexpr std::size_t kMiniStreamCutoff = 0x38;
inline constexpr std::size_t kFirstMiniFatSector = 0x3C;
inline constexpr std::size_t kNumMiniFatSectors = 0x40;
inline constexpr std::size_t kFirstDifatSector = 0x44;
inline constexpr std::size_t kNumDifatSectors = 0x48;
inline constexpr std::size_t kDifat = 0x4C; // kHeaderDifatEntries sector numbers
} // namespace HeaderField

inline constexpr std::uint16_t kByteOrderMark = 0xFFFE;

// Byte offsets of a directory entry's fields.
namespace EntryField {
inline constexpr std::size_t kName = 0x00; // UTF-16LE, zero-terminated, 64 bytes
inline constexpr std::size_t kNameLength = 0x40; // bytes, with the terminating zero
inline constexpr std::size_t kType = 0x42;
inline constexpr std::size_t kColor = 0x43;
inline constexpr std::size_t kLeft = 0x44;
inline constexpr std::size_t kRight = 0x48;
inline constexpr std::size_t kChild = 0x4C;
inline constexpr std::size_t kClsid = 0x50;
inline constexpr std::size_t kStateBits = 0x60;
inline constexpr std::size_t kCreationTime = 0x64;
inline constexpr std::size_t kModificationTime = 0x6C;
inline constexpr std::size_t kStartSector = 0x74;
inline constexpr std::size_t kSize = 0x78;
} // namespace EntryField

enum EntryType : std::uint8_t { kUnallocated = 0, kStorage = 1, kStream = 2, kRoot = 5 };
enum EntryColor : std::uint8_t { kRed = 0, kBlack = 1 };

inline void put16(std::uint8_t* p, std::uint16_t v) { p[0] = std::uint8_t(v); p[1] = std::uint8_t(v >> 8); }
inline void put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v); p[1] = std::uint8_t(v >> 8); p[2] = std::uint8_t(v >> 16); p[3] = std::uint8_t(v >> 24);
}
inline void put64(std::uint8_t* p, std::uint64_t v) { put32(p, std::uint32_t(v)); put32(p + 4, std::uint32_t(v >> 32)); }

} // namespace cfb::internal
