/*
 * Converts attribute values to the text a backup file holds and back, tells in words why a value
 * would not survive that round trip, and traces units and schemas. ValueToText and TextToValue
 * pick the converter by EType and leave MultiString to their callers, as it has many texts.
 * InexactTextForm works on the raw bytes and uses the helpers above it to find what the text would
 * lose. GuidFromString and StringToSid throw through Guard on malformed text, whereas an inexact
 * value is only reported as a string.
 */
#include "model/BackupHelper.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "support/Base64.h"
#include "support/Guard.h"
#include "support/Sid.h"
#include "support/Strings.h"
#include "support/Text.h"

namespace bcp {

using torva::Guard;

// An attribute that holds no value has the empty text, and the empty text
// gives back no value, for every type: a backup of an attribute that the
// server does not hold must not make a restore write one.

std::u16string SidValueToText(const attr_value& value)
{
    const auto& data = value.data();
    if (data.empty()) return {};
    return torva::CSid(data.data(), data.size()).toString();
}

std::u16string GuidValueToText(const attr_value& value)
{
    if (value.blocks() == 0 || value.data().empty()) return {};
    return torva::CGuid(value.as_guid()).toString();
}

std::u16string StringValueToText(const attr_value& value) { return value.as_string(); }

std::u16string BlobValueToText(const attr_value& value)
{
    const auto& data = value.data();
    if (data.empty()) return {};
    return torva::as_wstring(torva::base64::Encode(data.data(), data.size()), 0);
}

std::u16string IntValueToText(const attr_value& value)
{
    if (value.blocks() == 0 || value.data().empty()) return {};
    return torva::itow(value.as_int(), 10);
}

std::u16string BoolValueToText(const attr_value& value)
{
    if (value.blocks() == 0 || value.data().empty()) return {};
    // BoolTextToValue compares with exactly this lower-case word, while the value's own bytes are
    // upper case, as InexactTextForm checks. Another spelling here alone would be read back as
    // false.
    return value.as_bool() ? u"true" : u"false";
}

// Only the empty text means no value; other text that does not convert throws from StringToSid, so
// no partial SID is returned.
attr_value SidTextToValue(std::u16string text)
{
    if (text.empty()) return attr_value(nullptr);
    return attr_value(StringToSid(text));
}

attr_value GuidTextToValue(std::u16string text)
{
    if (text.empty()) return attr_value(nullptr);
    return attr_value(torva::CGuid(text).GetGuid());
}

attr_value StringTextToValue(std::u16string text)
{
    // The UTF-8 text exactly, without a terminating zero byte: a server keeps
    // "abc\0" as a value different from "abc".
    if (text.empty()) return attr_value(nullptr);
    return attr_value(text.c_str());
}

attr_value MultiStringTextToValue(std::vector<std::u16string> texts) { return attr_value(texts); }

attr_value BlobTextToValue(std::u16string text)
{
    return attr_value(torva::base64::Decode(torva::as_string(text, 0)));
}

attr_value IntTextToValue(std::u16string text)
{
    if (text.empty()) return attr_value(nullptr);
    return attr_value(static_cast<int32_t>(torva::wtoi(text)));
}

attr_value BoolTextToValue(std::u16string text)
{
    if (text.empty()) return attr_value(nullptr);
    return attr_value(text == u"true");
}

// True does not mean that there is a value: an attribute without one gives true and the empty
// text. On false, text keeps what it held before.
bool ValueToText(EType type, const attr_value& value, std::u16string& text)
{
    switch (type) {
    case EType::SID: text = SidValueToText(value); return true;
    case EType::GUID: text = GuidValueToText(value); return true;
    case EType::String: text = StringValueToText(value); return true;
    case EType::Blob: text = BlobValueToText(value); return true;
    case EType::Int: text = IntValueToText(value); return true;
    case EType::Bool: text = BoolValueToText(value); return true;
    default: return false;
    }
}

bool TextToValue(EType type, const std::u16string& text, attr_value& value)
{
    switch (type) {
    case EType::SID: value = SidTextToValue(text); return true;
    case EType::GUID: value = GuidTextToValue(text); return true;
    case EType::String: value = StringTextToValue(text); return true;
    case EType::Blob: value = BlobTextToValue(text); return true;
    case EType::Int: value = IntTextToValue(text); return true;
    case EType::Bool: value = BoolTextToValue(text); return true;
    default: return false;
    }
}

namespace {

using TBytes = std::span<const uint8_t>;
// Offset 0 is a real result of InvalidUtf8At, so the mark for none is the largest size_t, which no
// index into a value reaches.
constexpr size_t kNowhere = static_cast<size_t>(-1);

std::u16string Count(size_t n) { return torva::itow(static_cast<int64_t>(n), 10); }

// Bytes of a value as text in a reason, quoted and cut.
std::u16string Shown(TBytes bytes)
{
    std::u16string text = torva::from_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // The cut is made after the conversion, so it counts UTF-16 units and not bytes: 45 units
    // become 40 and an ellipsis, inside the quotes.
    if (text.size() > 40) text = text.substr(0, 40) + u"\u2026";
    return u"\"" + text + u"\"";
}

// The offset of the first byte that is not part of well-formed UTF-8
// (overlong forms, surrogates and code points above U+10FFFF are not), or
// kNowhere.
size_t InvalidUtf8At(TBytes s)
{
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t length = 0;
        char32_t c = 0, least = 0;
        // The lead byte gives the length, the first payload bits and the least code point that
        // needs that length. E2 82 AC has length 3 and c = 2, then 0x82, then 0x20AC; that is at
        // least 0x800, so i moves on by 3.
        if ((b & 0xE0) == 0xC0) {
            length = 2, c = b & 0x1F, least = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3, c = b & 0x0F, least = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4, c = b & 0x07, least = 0x10000;
        } else {
            return i;
        }
        // i is below s.size() here, so the subtraction cannot wrap, and the check keeps s[i + k]
        // within the span when a sequence is cut off at the end.
        if (length > s.size() - i) return i;
        for (size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return i;
            c = c << 6 | (s[i + k] & 0x3F);
        }
        // C0 80 gives c = 0, below 0x80, and is overlong; ED A0 80 gives 0xD800, a surrogate. The
        // offset returned is that of the lead byte.
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return i;
        i += length;
    }
    return kNowhere;
}

// A string's bytes without the one terminating zero byte, if it has one.
TBytes Unterminated(TBytes bytes) { return !bytes.empty() && bytes.back() == 0 ? bytes.first(bytes.size() - 1) : bytes; }

// Why the text of a string's bytes would not give them back.
std::u16string StringLoss(TBytes bytes)
{
    // Only one zero byte is dropped: "abc" with two after it keeps one, which is reported at byte
    // 3.
    bytes = Unterminated(bytes);
    const auto zero = std::find(bytes.begin(), bytes.end(), uint8_t{0});
    if (zero != bytes.end())
        return u"holds U+0000 at byte " + Count(static_cast<size_t>(zero - bytes.begin())) +
               u", which a backup file cannot hold";
    if (const size_t at = InvalidUtf8At(bytes); at != kNowhere)
        return u"is not UTF-8 at byte " + Count(at) + u" (a backup file would hold U+FFFD there)";
    return {};
}

bool SameBytes(TBytes a, TBytes b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

std::u16string MultiStringLoss(const std::vector<TBytes>& values)
{
    std::vector<TBytes> texts;
    texts.reserve(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        const TBytes text = Unterminated(values[i]);
        // A restore could not write it: a directory refuses an empty string.
        if (text.empty()) return u"value " + Count(i + 1) + u" is an empty string, which a restore cannot write";
        // Takes values[i] and not text, as StringLoss drops a terminator itself: given text, it
        // would drop a second zero byte and miss the loss in "abc" followed by two.
        if (std::u16string why = StringLoss(values[i]); !why.empty()) return u"value " + Count(i + 1) + u" " + why;
        texts.push_back(text);
    }
    // Two values that differ only by a terminating zero byte have one text:
    // the restore would write it twice, which a directory refuses. Values
    // that differ in case only are two values to it.
    std::sort(texts.begin(), texts.end(), [](TBytes a, TBytes b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    });
    // adjacent_find compares neighbours only, which is why the texts are sorted first: "b", "a"
    // with a zero byte and "a" become a, a, b, and the pair is found.
    const auto twice = std::adjacent_find(texts.begin(), texts.end(), SameBytes);
    if (twice != texts.end())
        return u"holds the string " + Shown(*twice) +
               u" twice once terminating zero bytes are dropped, which a restore cannot write";
    return {};
}

} // namespace

// The checks go from the number of values to the bytes of the single one, by type. The first
// reason found is returned, so a value may have others too.
std::u16string InexactTextForm(EType type, const attr_value& value)
{
    if (value.blocks() == 0) return {};
    const std::vector<TBytes> values = value.value_spans();
    if (type == EType::MultiString) return MultiStringLoss(values);
    if (values.size() != 1) return u"holds " + Count(values.size()) + u" values, where a backup file holds one";
    const TBytes v = values.front();
    const std::string_view text(reinterpret_cast<const char*>(v.data()), v.size());
    if (type == EType::String) return StringLoss(v);
    if (v.empty()) return u"is an empty value, which a backup file cannot tell from no value";
    switch (type) {
    case EType::SID:
        // GetLengthSid is given no size, so the bytes must pass IsValidSid first. A SID with five
        // subauthorities has 8 + 5 * 4 = 28 bytes; a value of 30 that begins with it is reported
        // with 2 bytes after it.
        if (!torva::IsValidSid(v.data(), v.size())) return u"is not a SID (" + Count(v.size()) + u" bytes)";
        if (const size_t length = torva::GetLengthSid(v.data()); length != v.size())
            return u"holds " + Count(v.size() - length) + u" bytes after its SID";
        return {};
    case EType::GUID:
        if (v.size() != 16) return u"is " + Count(v.size()) + u" bytes long, not the 16 of a GUID";
        return {};
    case EType::Int:
        // Formats the number again and compares the bytes: 007 or +5 is reported, as the formatted
        // number has neither a leading zero nor a plus sign.
        if (text != torva::to_utf8(IntValueToText(value))) return u"is " + Shown(v) + u", not a 32-bit decimal integer";
        return {};
    case EType::Bool:
        if (text != "TRUE" && text != "FALSE") return u"is " + Shown(v) + u", neither TRUE nor FALSE";
        return {};
    default:
        // A Blob ends here, since base64 keeps any non-empty bytes exactly. Types outside the list
        // get no reason either.
        return {};
    }
}

torva::GUID GuidFromString(const std::u16string& text)
{
    if (text.empty())
        Guard::ThrowArgumentException(u"guid", u"Empty string", GUARD_SOURCE("BackupHelper", "GuidFromString"));
    torva::GUID guid;
    if (!torva::CGuid::parse36(text, guid))
        Guard::ThrowInvalidOperationException(u"UuidFromStringW", GUARD_SOURCE("BackupHelper", "GuidFromString"));
    return guid;
}

std::u16string StringFromGuid(const torva::GUID& guid) { return torva::CGuid::format36(guid, false); }

std::vector<uint8_t> StringToSid(const std::u16string& text)
{
    std::vector<uint8_t> sid;
    uint32_t error = 0;
    if (!torva::ConvertStringSidToSid(text, sid, error) || !torva::IsValidSid(sid.data(), sid.size())) {
        // A conversion that succeeds but yields an invalid SID can leave error at 0, the code for
        // success, so the exception is given a failure code here.
        if (error == 0) error = torva::ERROR_INVALID_SID;
        Guard::ThrowSystemException(error, GUARD_SOURCE("BackupHelper", "StringToSid"));
    }
    return sid;
}

std::u16string LeftText(const std::u16string& text, size_t n) { return text.substr(0, n); }

std::u16string TypeToText(EType type)
{
    switch (type) {
    case EType::SID: return u"SID";
    case EType::GUID: return u"GUID";
    case EType::String: return u"String";
    case EType::MultiString: return u"MultiString";
    case EType::Blob: return u"Blob";
    case EType::Int: return u"Int";
    case EType::Bool: return u"Bool";
    default: return u"Unknown";
    }
}

void DumpDomain(SmartPtr<torva::ITraceService> trace, const TDomainInfo& info)
{
    if (trace)
        trace->TraceW(torva::TRC_INFO, u"[DumpDomain] Domain Info: id: %s dn: %s cn: %s name: %s", info.id, info.dn,
                      info.cn, info.name);
}

void DumpUnit(SmartPtr<torva::ITraceService> trace, const CUnit& unit, const TSchema& schema)
{
    const bool enabled = trace && trace->IsEnabled();
    if (enabled) trace->TraceW(torva::TRC_INFO, u"[DumpUnit] CUnit: %s", unit.m_name);
    // Looked up even when tracing is off, so a unit of a type that the schema lacks throws in
    // either case.
    const auto type = schema.find(unit.m_name);
    if (type == schema.end())
        Guard::ThrowIndexOutOfRangeException(u"unit.m_name", u"", GUARD_SOURCE("BackupHelper", "DumpUnit"));
    for (const auto& [name, info] : type->second.attributes) {
        const auto attribute = unit.m_attributes.find(name);
        if (attribute == unit.m_attributes.end()) continue;
        std::u16string text;
        if (info.type == EType::MultiString) {
            if (!enabled) continue;
            for (const auto& s : attribute->second.as_strings()) text += LeftText(s, 50) + u";";
        } else if (!enabled) {
            // Nothing to write; only an unknown type still has to fail.
            if (info.type < EType::SID || info.type > EType::Bool)
                Guard::ThrowArgumentException(u"EType", u"Incorrect unit attrubute type!",
                                              GUARD_SOURCE("BackupHelper", "DumpUnit"));
            continue;
        } else if (!ValueToText(info.type, attribute->second, text)) {
            Guard::ThrowArgumentException(u"EType", u"Incorrect unit attrubute type!",
                                          GUARD_SOURCE("BackupHelper", "DumpUnit"));
        }
        // Key material is never written to the trace, only whether it is there.
        if (IsSecretAttribute(name) && !text.empty()) text = u"<present>";
        // 256 characters of base64 stand for 256 / 4 * 3 = 192 bytes, so a longer Blob shows its
        // beginning only.
        trace->TraceW(torva::TRC_INFO, u"[DumpUnit] \t%s: %s", name, LeftText(text, 256));
    }
}

void DumpSchema(SmartPtr<torva::ITraceService> trace, const TSchema& schema)
{
    if (!trace || !trace->IsEnabled()) return;
    trace->TraceW(torva::TRC_INFO, u"[DumpSchema] Schema");
    for (const auto& [typeName, unitInfo] : schema) {
        trace->TraceW(torva::TRC_INFO, u"[DumpSchema] Unit: %s", typeName);
        trace->TraceW(torva::TRC_INFO, u"[DumpSchema] Prefix: %s DN: %s", unitInfo.prefix, unitInfo.dn);
        for (const auto& [name, info] : unitInfo.attributes)
            trace->TraceW(torva::TRC_INFO, u"[DumpSchema] \tAttribute name: %s, type: %s, PK: %s", name,
                          TypeToText(info.type), info.pk ? u"true" : u"false");
    }
}

} // namespace bcp
