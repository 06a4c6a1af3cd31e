#pragma once
// Element names: the rules a name must follow and the directory's order.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cfb::internal {

struct UpcasePair {
    char16_t from;
    char16_t to;
};
extern const UpcasePair kUpcaseTable[];
extern const std::size_t kUpcaseTableSize;

char16_t Upcase(char16_t c);
// 1 to 31 code units, none of / \ : !
bool IsValidName(std::u16string_view name);
// Shorter names first; names of one length by their upper-cased code units.
int CompareNames(std::u16string_view a, std::u16string_view b);

} // namespace cfb::internal
