/*
 * Checks element names and orders them without regard to case, for the internal code and, through
 * the forwarders at the end, for the public interface. CompareNames looks at length first, so "b"
 * sorts before "aa", and upper-cases units only when lengths match.
 */
#include "cfb/internal/Names.h"

#include "cfb/CompoundFile.h"
#include "cfb/internal/Format.h"

#include <algorithm>

namespace cfb::internal {

char16_t Upcase(char16_t c)
{
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? char16_t(c - 0x20) : c;
    const UpcasePair* end = kUpcaseTable + kUpcaseTableSize;
    // The binary search needs kUpcaseTable in ascending order of from; a unit without an entry is
    // its own upper case.
    const UpcasePair* it =
        std::lower_bound(kUpcaseTable, end, c, [](const UpcasePair& p, char16_t v) { return p.from < v; });
    return (it != end && it->from == c) ? it->to : c;
}

bool IsValidName(std::u16string_view name)
{
    if (name.empty() || name.size() > kMaxNameLength) return false;
    for (char16_t c : name)
        if (c == u'/' || c == u'\\' || c == u':' || c == u'!' || c == 0) return false;
    return true;
}

int CompareNames(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = Upcase(a[i]), y = Upcase(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

} // namespace cfb::internal

namespace cfb {

bool IsValidName(std::u16string_view name) { return internal::IsValidName(name); }
int CompareNames(std::u16string_view a, std::u16string_view b) { return internal::CompareNames(a, b); }

} // namespace cfb
