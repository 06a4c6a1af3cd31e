#pragma once
// ASCII letters without regard to case: directory names (attribute names,
// DNs, options) compare this way, whatever the locale. Other characters,
// non-ASCII letters included, compare as they are.

#include <algorithm>
#include <string>
#include <string_view>

namespace torva {

template <class Char>
constexpr Char ascii_lower(Char c)
{
    return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

template <class Char>
constexpr Char ascii_upper(Char c)
{
    return c >= Char('a') && c <= Char('z') ? static_cast<Char>(c - Char('a') + Char('A')) : c;
}

template <class Char>
std::basic_string<Char> ascii_lowered(std::basic_string_view<Char> text)
{
    std::basic_string<Char> out(text);
    for (Char& c : out) c = ascii_lower(c);
    return out;
}

template <class Char>
std::basic_string<Char> ascii_uppered(std::basic_string_view<Char> text)
{
    std::basic_string<Char> out(text);
    for (Char& c : out) c = ascii_upper(c);
    return out;
}

template <class Char>
constexpr bool ascii_iequal(std::basic_string_view<Char> a, std::basic_string_view<Char> b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](Char x, Char y) { return ascii_lower(x) == ascii_lower(y); });
}

// a before b when both are folded to lower case; a prefix comes first.
template <class Char>
constexpr bool ascii_iless(std::basic_string_view<Char> a, std::basic_string_view<Char> b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](Char x, Char y) { return ascii_lower(x) < ascii_lower(y); });
}

inline bool ascii_iequal(std::u16string_view a, std::u16string_view b) { return ascii_iequal<char16_t>(a, b); }
inline bool ascii_iequal(std::string_view a, std::string_view b) { return ascii_iequal<char>(a, b); }
inline bool ascii_iless(std::u16string_view a, std::u16string_view b) { return ascii_iless<char16_t>(a, b); }
inline std::u16string ascii_lowered(std::u16string_view text) { return ascii_lowered<char16_t>(text); }
inline std::string ascii_uppered(std::string_view text) { return ascii_uppered<char>(text); }

} // namespace torva
