#include "model/ValueLines.h"

#include <algorithm>
#include <vector>

#include "support/Base64.h"
#include "support/Text.h"

namespace bcp {

namespace {

using TBytes = std::span<const uint8_t>;

// Characters that a terminal does not show as themselves: controls, the
// marks and overrides of text direction (which reorder what is around
// them), invisible joiners and spaces, and line and paragraph separators.
bool IsPrintable(char32_t c)
{
    if (torva::is_control(c)) return false;
    if (c == 0x061C || c == 0x00AD || c == 0xFEFF) return false;
    if (c >= 0x200B && c <= 0x200F) return false;
    if (c >= 0x2028 && c <= 0x202E) return false;
    if (c >= 0x2060 && c <= 0x206F) return false;
    if (c >= 0xFFF9 && c <= 0xFFFB) return false;
    if (c == 0xFFFE || c == 0xFFFF) return false;
    return true;
}

bool IsSpace(char32_t c) { return c == u' ' || c == 0x00A0 || c == 0x3000 || (c >= 0x2000 && c <= 0x200A); }

// The code points of valid UTF-8; none when the bytes are not valid UTF-8.
bool CodePoints(TBytes bytes, std::vector<char32_t>& out)
{
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::u16string wide = torva::from_utf8(text);
    // Invalid sequences turn into U+FFFD and so do not come back.
    if (torva::to_utf8(wide) != text) return false;
    for (size_t i = 0; i < wide.size(); ++i) {
        char32_t c = wide[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
        out.push_back(c);
    }
    return true;
}

bool IsText(EType type)
{
    return type == EType::String || type == EType::MultiString || type == EType::Int || type == EType::Bool;
}

// Whether a text can stand as it is without being mistaken for something
// else on the line.
bool ShowsAsText(TBytes bytes, std::vector<char32_t>& points)
{
    if (!CodePoints(bytes, points)) return false;
    if (points.empty()) return false; // an empty value is named
    if (!std::all_of(points.begin(), points.end(), IsPrintable)) return false;
    if (IsSpace(points.front()) || IsSpace(points.back()) || points.front() == U':') return false;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return text != kNoValue && text != kEmptyValue && text != kSecretMask;
}

std::string Grouped(size_t n)
{
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string Utf8(const std::vector<char32_t>& points, size_t count)
{
    std::u16string wide;
    for (size_t i = 0; i < count; ++i) {
        const char32_t c = points[i];
        if (c >= 0x10000) {
            wide += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            wide += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            wide += static_cast<char16_t>(c);
        }
    }
    return torva::to_utf8(wide);
}

// A text keeps no terminating zero byte: it is the same text with it or
// without, as the comparison takes it.
TBytes WithoutTerminator(TBytes value, EType type)
{
    if ((type == EType::String || type == EType::MultiString) && !value.empty() && value.back() == 0)
        return value.first(value.size() - 1);
    return value;
}

bool Less(TBytes a, TBytes b) { return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end()); }

std::vector<TBytes> Sorted(const attr_value& value, EType type)
{
    std::vector<TBytes> out;
    for (TBytes v : value.value_spans()) out.push_back(WithoutTerminator(v, type));
    std::sort(out.begin(), out.end(), Less);
    return out;
}

// The values of a that b does not hold, counted as a multiset.
std::vector<TBytes> Only(const std::vector<TBytes>& a, const std::vector<TBytes>& b)
{
    std::vector<TBytes> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out), Less);
    return out;
}

void AddItems(std::vector<std::string>& items, const std::vector<TBytes>& values, EType type, const char* sign,
              const char* rest)
{
    for (size_t i = 0; i < values.size() && i < kListedValues; ++i) items.push_back(sign + ValueText(values[i], type));
    if (values.size() > kListedValues) items.push_back("(" + Grouped(values.size() - kListedValues) + rest + ")");
}

std::string Side(const attr_value& value, EType type)
{
    if (value.blocks() == 0) return kNoValue;
    const auto values = value.value_spans();
    return values.empty() ? std::string(kNoValue) : ValueText(WithoutTerminator(values.front(), type), type);
}

} // namespace

std::string ValueText(TBytes value, EType type)
{
    if (value.empty()) return kEmptyValue;
    std::vector<char32_t> points;
    std::string shown;
    if (IsText(type) && ShowsAsText(value, points)) {
        if (points.size() <= kValueWidth) return Utf8(points, points.size());
        shown = Utf8(points, kValueWidth);
    } else {
        shown = "::" + torva::base64::Encode(value.data(), value.size());
        if (shown.size() <= kValueWidth) return shown;
        shown.resize(kValueWidth);
    }
    return shown + "... (" + Grouped(value.size()) + " bytes)";
}

std::string ValueLine(const TValueChange& change)
{
    std::string line = "    " + torva::to_utf8(change.name) + ": ";
    if (IsSecretAttribute(change.name)) {
        line += change.before.blocks() ? kSecretMask : kNoValue;
        line += " -> ";
        line += change.after.blocks() ? kSecretMask : kNoValue;
        return line;
    }
    if (change.type == EType::MultiString || change.before.blocks() > 1 || change.after.blocks() > 1) {
        const std::vector<TBytes> before = Sorted(change.before, change.type);
        const std::vector<TBytes> after = Sorted(change.after, change.type);
        std::vector<std::string> items;
        AddItems(items, Only(after, before), change.type, "+ ", " more added");
        AddItems(items, Only(before, after), change.type, "- ", " more removed");
        if (!items.empty()) {
            for (size_t i = 0; i < items.size(); ++i) line += (i ? ", " : "") + items[i];
            return line;
        }
    }
    return line + Side(change.before, change.type) + " -> " + Side(change.after, change.type);
}

} // namespace bcp
