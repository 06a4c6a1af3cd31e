#include "storage/TextHash.h"

#include "support/Ascii.h"

namespace bcp {

uint64_t TextHash(std::u16string_view text, bool folded)
{
    // FNV-1a over the code units, then mixed so that the low bits spread.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char16_t c : text) {
        if (folded) c = torva::ascii_lower(c);
        hash = (hash ^ static_cast<uint64_t>(c)) * 0x100000001b3ull;
    }
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    return hash;
}

} // namespace bcp
