/*
 * Writes units as LDIF records, with each value as plain text or as base64. LdifRecord goes
 * through the schema's attributes and passes each value the unit holds to AppendLdifLine, which
 * chooses the form, builds the whole logical line and has it folded. No blank line is appended, so
 * separating two records is left to the caller.
 */
#include "model/Ldif.h"

#include "support/Base64.h"
#include "support/Text.h"

namespace bcp {

namespace {

constexpr size_t kLineWidth = 76;

// Space, TAB, LF, VT, FF and CR: readers of LDIF take whitespace around a
// plain value for layout and drop it.
bool IsWhitespace(unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); }

bool IsSafeString(std::string_view value)
{
    if (value.empty()) return true;
    const auto first = static_cast<unsigned char>(value.front());
    if (IsWhitespace(first) || first == ':' || first == '<') return false;
    if (IsWhitespace(static_cast<unsigned char>(value.back()))) return false;
    for (const char c : value) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 0 || b == '\n' || b == '\r' || b > 0x7F) return false;
    }
    return true;
}

// Folds one logical line: continuation lines begin with a space.
void AppendFolded(std::string& out, std::string_view line)
{
    size_t width = kLineWidth;
    while (line.size() > width) {
        out.append(line.substr(0, width));
        out += "\n ";
        line.remove_prefix(width);
        // The leading space takes one of the 76 columns. A line of 160 bytes becomes 76, then a
        // space and 75, then a space and the last 9.
        width = kLineWidth - 1;
    }
    out.append(line);
    out += '\n';
}

// These types go out as base64 even when their bytes happen to be printable, so their form does
// not change from value to value.
bool IsBinary(EType type) { return type == EType::SID || type == EType::GUID || type == EType::Blob; }

} // namespace

void AppendLdifLine(std::string& out, std::string_view name, std::string_view value, bool binary)
{
    std::string line(name);
    if (!binary && IsSafeString(value)) {
        // An empty value ends the line at the colon, without a space after it.
        line += value.empty() ? ":" : ": ";
        line += value;
    } else {
        line += ":: ";
        line += torva::base64::Encode(reinterpret_cast<const uint8_t*>(value.data()), value.size());
    }
    AppendFolded(out, line);
}

std::string LdifRecord(const std::u16string& dn, const CUnit& unit, const TAttributes& attributes)
{
    std::string out;
    AppendLdifLine(out, "dn", torva::to_utf8(dn), false);
    AppendLdifLine(out, "objectClass", torva::to_utf8(unit.m_name), false);
    for (const auto& [name, info] : attributes) {
        const auto value = unit.m_attributes.find(name);
        if (value == unit.m_attributes.end()) continue;
        const std::string attribute = torva::to_utf8(name);
        // The bytes each value travels to the server as.
        for (const auto& bytes : value->second.values())
            AppendLdifLine(out, attribute, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                           IsBinary(info.type));
    }
    return out;
}

} // namespace bcp
