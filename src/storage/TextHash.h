#pragma once
// A 64-bit hash of a text, for telling keys apart cheaply before their
// texts are compared.

#include <cstdint>
#include <string_view>

namespace bcp {

// ASCII letters are folded to lower case when folded.
uint64_t TextHash(std::u16string_view text, bool folded = false);

} // namespace bcp
