/*
 * Splits UTF-16 text and converts between numbers and digits. Both parsers scan white space, sign
 * and digits in the same way and differ in how they treat numbers out of range; itow widens what
 * itoa builds.
 */
#include "support/Strings.h"

#include <climits>

namespace torva {

void divide_string(std::u16string_view text, std::vector<std::u16string>& parts, std::u16string_view delimiters)
{
    parts.clear();
    if (text.empty()) return;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        // The end of the text counts as a delimiter, and testing for it first keeps text[i] in
        // range: "a,,b" split at commas gives a, an empty piece and b.
        if (i == text.size() || delimiters.find(text[i]) != std::u16string_view::npos) {
            parts.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
}

namespace {
bool is_space(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
} // namespace

int wtoi(std::u16string_view text)
{
    size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    int64_t v = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        v = v * 10 + (text[i] - u'0');
        // Capped one above INT_MAX so that -2147483648 still comes out exact; the cap also keeps v
        // far from int64_t overflow however many digits follow.
        if (v > int64_t(INT_MAX) + 1) v = int64_t(INT_MAX) + 1;
    }
    if (negative) v = -v;
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

uint32_t wcstoul10(std::u16string_view text)
{
    size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    uint64_t v = 0;
    bool overflow = false;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        v = v * 10 + (text[i] - u'0');
        if (v > 0xFFFFFFFFull) { overflow = true; v = 0xFFFFFFFFull; }
    }
    // Overflow wins over a minus sign; without overflow "-1" gives 0 - 1 = 0xFFFFFFFF.
    if (overflow) return 0xFFFFFFFFu;
    const auto r = static_cast<uint32_t>(v);
    return negative ? static_cast<uint32_t>(0u - r) : r;
}

std::string itoa(int64_t value, int radix)
{
    if (radix < 2 || radix > 36) radix = 10;
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    uint64_t u;
    bool negative = false;
    if (radix == 10 && value < 0) {
        negative = true;
        // Adding 1 before negating avoids overflow at the lowest int64_t: -5 gives 4, then 5.
        u = static_cast<uint64_t>(-(value + 1)) + 1;
    } else if (value < 0) {
        u = static_cast<uint32_t>(value);
    } else {
        u = static_cast<uint64_t>(value);
    }
    std::string out;
    // Runs at least once, so 0 gives "0".
    do {
        out.insert(out.begin(), digits[u % radix]);
        u /= radix;
    } while (u != 0);
    if (negative) out.insert(out.begin(), '-');
    return out;
}

std::u16string itow(int64_t value, int radix)
{
    const std::string narrow = itoa(value, radix);
    return std::u16string(narrow.begin(), narrow.end());
}

} // namespace torva
