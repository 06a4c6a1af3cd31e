/*
 * Converts directory entries between their bytes in the file and DirEntry, and tidies raw entries
 * in place. Parse and CanonicalEntry apply the same tests to type and name length, so they refuse
 * the same values. Parse also evens out fields that have no meaning for an entry's type, which
 * lets later code rely on them.
 */
#include "cfb/internal/DirEntry.h"

#include "cfb/internal/Damage.h"

#include <algorithm>
#include <cstring>

namespace cfb::internal {

namespace ef = EntryField;

HRESULT DirEntry::Parse(ByteReader b, bool version3)
{
    type = b.U8(ef::kType);
    if (type == kUnallocated) {
        // Free slots may hold anything: nothing in them is used.
        name.clear();
        // Neutral links and an empty chain, so stray values in a free slot cannot lead anywhere.
        left = right = child = NOSTREAM;
        startSector = ENDOFCHAIN;
        size = 0;
        return b.Ok() ? S_OK : Damaged(STG_E_DOCFILECORRUPT, "cut short");
    }
    if (type != kStorage && type != kStream && type != kRoot)
        return Damaged(STG_E_DOCFILECORRUPT, "type " + Num(type));
    std::uint16_t nameBytes = b.U16(ef::kNameLength);
    // The length counts bytes and includes the terminating zero: a two-letter name has 6. An odd
    // number cannot be a row of 16-bit units, and 64 is the size of the field.
    if (nameBytes > 64 || (nameBytes & 1)) return Damaged(STG_E_DOCFILECORRUPT, "name length " + Num(nameBytes));
    name.clear();
    for (std::uint16_t i = 0; i + 1 < nameBytes; i += 2) {
        char16_t c = char16_t(b.U16(ef::kName + i));
        if (c == 0) break;
        name.push_back(c);
    }
    color = b.U8(ef::kColor);
    left = b.U32(ef::kLeft);
    right = b.U32(ef::kRight);
    child = b.U32(ef::kChild);
    b.Bytes(ef::kClsid, clsid, sizeof clsid);
    stateBits = b.U32(ef::kStateBits);
    creationTime = b.U64(ef::kCreationTime);
    modificationTime = b.U64(ef::kModificationTime);
    startSector = b.U32(ef::kStartSector);
    // Version 3 uses only the low half of the size field; the upper half is ignored because it may
    // hold leftovers.
    size = version3 ? b.U32(ef::kSize) : b.U64(ef::kSize);
    // One test covers every read above, since the reader returns zeros past the end and remembers
    // the failure.
    if (!b.Ok()) return Damaged(STG_E_DOCFILECORRUPT, "cut short");
    if (type == kStorage) { startSector = ENDOFCHAIN; size = 0; }
    if (type == kStream) child = NOSTREAM;
    return S_OK;
}

// Brings a raw entry to the form Serialize would write, without building a DirEntry. The caller
// must supply kDirEntrySize bytes, as no length is passed. An entry that is refused is left
// untouched.
HRESULT CanonicalEntry(std::uint8_t* b, bool version3)
{
    const std::uint8_t type = b[ef::kType];
    if (type == kUnallocated) {
        DirEntry().Serialize(b);
        return S_OK;
    }
    if (type != kStorage && type != kStream && type != kRoot) return Damaged(STG_E_DOCFILECORRUPT, "type " + Num(type));
    const std::uint16_t nameBytes = std::uint16_t(b[ef::kNameLength] | b[ef::kNameLength + 1] << 8);
    if (nameBytes > 64 || (nameBytes & 1)) return Damaged(STG_E_DOCFILECORRUPT, "name length " + Num(nameBytes));
    std::size_t n = 0;
    while (n < nameBytes / 2u && (b[ef::kName + 2 * n] | b[ef::kName + 2 * n + 1]) != 0) ++n;
    n = std::min<std::size_t>(n, kMaxNameLength);
    // Clears everything after the name, terminator included: for a two-letter name the last 60 of
    // the 64 bytes. The cap at kMaxNameLength leaves room for that terminator.
    std::memset(b + ef::kName + 2 * n, 0, 64 - 2 * n);
    put16(b + ef::kNameLength, std::uint16_t((n + 1) * 2));
    if (type == kStream) put32(b + ef::kChild, NOSTREAM);
    if (type == kStorage) {
        // A storage has no data of its own. The file holds 0 here, whereas Parse gives ENDOFCHAIN
        // in memory; Serialize makes the same translation.
        put32(b + ef::kStartSector, 0);
        put64(b + ef::kSize, 0);
    }
    if (version3) put32(b + ef::kSize + 4, 0);
    return S_OK;
}

void DirEntry::Serialize(std::uint8_t* b) const
{
    // Starting from zeros pads the name and its terminator, and leaves no old bytes in the slot.
    std::memset(b, 0, kDirEntrySize);
    if (type == kUnallocated) {
        // A free entry is all zeros except for its three links, which must say "none", because 0
        // would be a valid entry id.
        put32(b + ef::kLeft, NOSTREAM);
        put32(b + ef::kRight, NOSTREAM);
        put32(b + ef::kChild, NOSTREAM);
        return;
    }
    const std::size_t length = std::min<std::size_t>(name.size(), kMaxNameLength);
    for (std::size_t i = 0; i < length; ++i) put16(b + ef::kName + 2 * i, name[i]);
    put16(b + ef::kNameLength, std::uint16_t((length + 1) * 2));
    b[ef::kType] = type;
    b[ef::kColor] = color;
    put32(b + ef::kLeft, left);
    put32(b + ef::kRight, right);
    put32(b + ef::kChild, child);
    std::memcpy(b + ef::kClsid, clsid, 16);
    put32(b + ef::kStateBits, stateBits);
    put64(b + ef::kCreationTime, creationTime);
    put64(b + ef::kModificationTime, modificationTime);
    put32(b + ef::kStartSector, type == kStorage ? 0 : startSector);
    put64(b + ef::kSize, type == kStorage ? 0 : size);
}

} // namespace cfb::internal
