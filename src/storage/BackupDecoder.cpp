#include "storage/BackupDecoder.h"

#include <map>
#include <unordered_set>

#include "model/BackupHelper.h"
#include "storage/BackupFormat.h"
#include "support/ComError.h"
#include "support/Guard.h"
#include "support/Strings.h"
#include "support/Text.h"
#include "support/Xml.h"

namespace bcp {

namespace fmt = backup_format;
using torva::nodelist;
using torva::pdocument;
using torva::pnode;
using torva::pnodelist;

namespace {

std::u16string Quoted(std::u16string_view text) { return u"\"" + ShownText(text) + u"\""; }

std::u16string Number(size_t n) { return torva::from_utf8(std::to_string(n)); }

void Report(IProblemSink& sink, EProblem kind, const std::u16string& where, std::u16string what,
            std::u16string node = {}, std::exception_ptr cause = {})
{
    sink.Problem(TProblem{kind, where, std::move(what), std::move(node), std::move(cause)});
}

// ---- raw text -------------------------------------------------------------

// The offset of the first unpaired surrogate, or npos.
size_t UnpairedSurrogate(const std::u16string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                ++i;
                continue;
            }
            return i;
        }
        if (c >= 0xDC00 && c <= 0xDFFF) return i;
    }
    return std::u16string::npos;
}

// Whether a character reference to U+0000 ("&#0;", "&#x00;") starts at i.
// The parser takes it and cuts the value there.
bool ZeroReferenceAt(const std::u16string& text, size_t i)
{
    if (text.compare(i, 2, u"&#") != 0) return false;
    size_t j = i + 2;
    const bool hex = j < text.size() && (text[j] == u'x' || text[j] == u'X');
    if (hex) ++j;
    const size_t digits = j;
    while (j < text.size() && text[j] == u'0') ++j;
    return j > digits && j < text.size() && text[j] == u';';
}

// The name of the element (below the root) whose content holds offset:
// a small scan of the tags before it, enough for the texts units are.
std::u16string ElementAt(const std::u16string& text, size_t offset)
{
    std::vector<std::u16string> open;
    size_t i = 0;
    auto skipPast = [&](std::u16string_view end) {
        const size_t at = text.find(end, i);
        i = at == std::u16string::npos ? text.size() : at + end.size();
    };
    while (i < offset && i < text.size()) {
        if (text[i] != u'<') {
            ++i;
        } else if (text.compare(i, 4, u"<!--") == 0) {
            skipPast(u"-->");
        } else if (text.compare(i, 9, u"<![CDATA[") == 0) {
            skipPast(u"]]>");
        } else if (text.compare(i, 2, u"<?") == 0) {
            skipPast(u"?>");
        } else if (text.compare(i, 2, u"</") == 0) {
            if (!open.empty()) open.pop_back();
            skipPast(u">");
        } else {
            size_t end = i + 1;
            while (end < text.size() && text[end] != u' ' && text[end] != u'>' && text[end] != u'/' &&
                   text[end] != u'\t' && text[end] != u'\n' && text[end] != u'\r')
                ++end;
            const std::u16string name = text.substr(i + 1, end - i - 1);
            const size_t close = text.find(u'>', end);
            const bool empty = close != std::u16string::npos && close > 0 && text[close - 1] == u'/';
            if (!empty) open.push_back(name);
            i = close == std::u16string::npos ? text.size() : close + 1;
        }
    }
    if (open.size() >= 2) return open[1];
    return open.empty() ? std::u16string() : open[0];
}

bool IsXmlSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

bool OnlySpace(const std::u16string& text)
{
    for (char16_t c : text)
        if (!IsXmlSpace(c)) return false;
    return true;
}

// ---- values ---------------------------------------------------------------

const char16_t* WhatIsWrong(EType type)
{
    switch (type) {
    case EType::SID: return u"is not a SID";
    case EType::GUID: return u"is not a GUID";
    case EType::Blob: return u"is not base64";
    case EType::Int: return u"is not a 32-bit integer";
    case EType::Bool: return u"is neither true nor false";
    default: return u"does not convert exactly";
    }
}

// Whether text is base64 exactly as the writer makes it: no white space,
// padding only at the end, no bits set beyond the bytes.
bool IsCanonicalBase64(const std::u16string& text)
{
    auto index = [](char16_t c) -> int {
        if (c >= u'A' && c <= u'Z') return c - u'A';
        if (c >= u'a' && c <= u'z') return c - u'a' + 26;
        if (c >= u'0' && c <= u'9') return c - u'0' + 52;
        if (c == u'+') return 62;
        if (c == u'/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0) return false;
    size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == u'=') ++pad;
    for (size_t i = 0; i + pad < text.size(); ++i)
        if (index(text[i]) < 0) return false;
    if (pad == 0) return true;
    const int last = index(text[text.size() - 1 - pad]);
    return (last & (pad == 1 ? 0x3 : 0xF)) == 0;
}

// The value a restore makes of the text of a single-text attribute; false,
// with a problem, when it makes none. A strict sink also hears of a value
// that differs from what the text says.
bool DecodeValue(EType type, const std::u16string& name, const std::u16string& text, attr_value& value,
                 const std::u16string& where, IProblemSink& sink)
{
    try {
        if (!TextToValue(type, text, value))
            torva::Guard::ThrowArgumentException(u"EType", u"Incorrect unit attrubute type!",
                                                 GUARD_SOURCE("BackupDecoder", "bcp::DecodeValue"));
    } catch (const std::exception&) {
        Report(sink, EProblem::BadValue, where, name + u": " + Quoted(text) + u" " + WhatIsWrong(type), {},
               std::current_exception());
        return false;
    }
    if (!sink.Strict()) return true;
    // A blob's text is checked as it stands: encoding it again costs more.
    if (type == EType::Blob && IsCanonicalBase64(text)) return true;
    std::u16string back;
    ValueToText(type, value, back);
    if (back == text) return true;
    Report(sink, EProblem::Unsafe, where,
           name + u": " + Quoted(text) + u" " + WhatIsWrong(type) + u" (a restore would write " +
               (back.empty() ? std::u16string(u"no value") : Quoted(back)) + u")");
    return false;
}

// The strings of a multi-string element. A strict sink hears of what a
// restore would drop (other elements, loose text) and of what a server
// refuses (an empty value, one value twice).
std::vector<std::u16string> DecodeStrings(const pnode& node, const std::u16string& name, const std::u16string& where,
                                          IProblemSink& sink)
{
    std::vector<std::u16string> strings;
    const pnodelist items = node.children();
    for (int32_t i = 0; i < items.length(); ++i) {
        const pnode item = items.item(i);
        if (item.name() != fmt::kStringElement) {
            if (sink.Strict())
                Report(sink, EProblem::Unsafe, where,
                       name + u": element " + ShownText(item.name()) + u" is not a " + fmt::kStringElement);
            continue;
        }
        strings.push_back(item.get_value().as_wstring());
    }
    if (!sink.Strict()) return strings;
    if (const std::u16string loose = node.own_text(); !OnlySpace(loose))
        Report(sink, EProblem::Unsafe, where,
               name + u": text " + Quoted(loose) + u" outside its " + fmt::kStringElement +
                   u" elements (a restore would drop it)");
    // Values are compared as they stand: the directory takes values that
    // differ in case only, or in spaces.
    std::unordered_set<std::u16string_view> seen;
    bool empty = false;
    for (const std::u16string& value : strings) {
        if (value.empty()) {
            if (!empty)
                Report(sink, EProblem::Unsafe, where, name + u": an empty string (the server takes no empty value)");
            empty = true;
        } else if (!seen.insert(value).second) {
            Report(sink, EProblem::Unsafe, where,
                   name + u": " + Quoted(value) + u" is given twice (the server takes each value once)");
        }
    }
    return strings;
}

// What one request to write the unit carries: names and values.
size_t RequestBytes(const CUnit& unit, std::u16string& largest, size_t& largestBytes)
{
    size_t total = 0;
    largestBytes = 0;
    for (const auto& [name, value] : unit.m_attributes) {
        const size_t bytes = value.data().size();
        total += name.size() + bytes;
        if (bytes > largestBytes) {
            largestBytes = bytes;
            largest = name;
        }
    }
    return total;
}

// ---- header records -------------------------------------------------------

bool ReadDecimal(const std::u16string& text, uint32_t& out)
{
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return false;
        v = v * 10 + static_cast<uint64_t>(c - u'0');
    }
    if (v > UINT32_MAX) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// The first child element named name of the root of doc, as text.
bool ChildText(const pdocument& doc, const std::u16string& name, std::u16string& text)
{
    const pnodelist found = doc.get_root() >> nodelist(name);
    if (found.length() == 0) return false;
    text = found.item(0).get_value().as_wstring();
    return true;
}

// Parses a record whose root is rootName; firstNode names the node a
// reader looks for first, for the report of another root.
bool ParseRecord(const std::u16string& where, const std::u16string& text, const std::u16string& rootName,
                 const std::u16string& firstNode, pdocument& doc, IProblemSink& sink)
{
    std::u16string error;
    if (!pdocument::parse(text, doc, error)) {
        Report(sink, EProblem::NotXml, where, error);
        return false;
    }
    const pnode root = doc.get_root();
    if (root.empty() || root.name() != rootName) {
        Report(sink, EProblem::NotFound, where, u"the root element is not " + rootName, rootName + u"/" + firstNode);
        return false;
    }
    return true;
}

} // namespace

std::u16string ShownText(std::u16string_view text, size_t limit)
{
    static const char hex[] = "0123456789ABCDEF";
    std::u16string out;
    for (size_t i = 0; i < text.size() && i < limit; ++i) {
        const char16_t c = text[i];
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            out += u"\\x";
            out.push_back(static_cast<char16_t>(hex[(c >> 4) & 0xF]));
            out.push_back(static_cast<char16_t>(hex[c & 0xF]));
        } else {
            out.push_back(c);
        }
    }
    if (text.size() > limit) out += u"\u2026";
    return out;
}

bool DecodeSchemaVersion(const std::u16string& text, IProblemSink& sink, TSchemaVersion& version)
{
    [[maybe_unused]] torva::CoInitializeEx com;
    const std::u16string where = fmt::kVersionRecord;
    pdocument doc;
    if (!ParseRecord(where, text, fmt::kVersionElement, fmt::kMajorElement, doc, sink)) return false;
    bool ok = true;
    const std::pair<const char16_t*, uint32_t*> parts[] = {{fmt::kMajorElement, &version.Major},
                                                           {fmt::kMinorElement, &version.Minor}};
    for (const auto& [part, number] : parts) {
        std::u16string digits;
        if (!ChildText(doc, part, digits)) {
            Report(sink, EProblem::NotFound, where, std::u16string(u"no ") + part + u" element",
                   std::u16string(fmt::kVersionElement) + u"/" + part);
            ok = false;
            continue;
        }
        // A restore takes the leading digits; the test asks for the form the
        // writer makes.
        *number = torva::_value_t(digits).as_ulong();
        uint32_t exact = 0;
        if (sink.Strict() && !ReadDecimal(digits, exact))
            Report(sink, EProblem::Unsafe, where,
                   std::u16string(part) + u" " + Quoted(digits) + u" is not an unsigned 32-bit number");
    }
    return ok;
}

bool DecodeDomainInfo(const std::u16string& text, IProblemSink& sink, TDomainInfo& info)
{
    [[maybe_unused]] torva::CoInitializeEx com;
    const std::u16string where = fmt::kDomainRecord;
    pdocument doc;
    if (!ParseRecord(where, text, fmt::kDomainElement, fmt::kDomainCnElement, doc, sink)) return false;
    std::u16string* fields[] = {&info.cn, &info.dn, &info.id, &info.name};
    const char16_t* names[] = {fmt::kDomainCnElement, fmt::kDomainDnElement, fmt::kDomainIdElement,
                               fmt::kDomainNameElement};
    bool ok = true;
    for (size_t i = 0; i < 4; ++i) {
        if (ChildText(doc, names[i], *fields[i])) continue;
        Report(sink, EProblem::NotFound, where, std::u16string(u"no ") + names[i] + u" element",
               std::u16string(fmt::kDomainElement) + u"/" + names[i]);
        ok = false;
    }
    return ok;
}

bool DecodeBackupDate(const std::u16string& text, IProblemSink& sink, torva::SystemTime& date)
{
    try {
        date = torva::Iso8601Time2SystemTime(text);
        return true;
    } catch (const std::exception&) {
        Report(sink, EProblem::BadValue, fmt::kDateRecord, Quoted(text) + u" is not an ISO 8601 time", {},
               std::current_exception());
        return false;
    }
}

bool DecodeUnit(const std::u16string& text, const std::u16string& storageType, const TUnitInfo& info,
                const std::u16string& where, IProblemSink& sink, CUnit& unit, std::u16string& key,
                IUnitObserver* observer)
{
    key.clear();
    unit = CUnit();
    const bool strict = sink.Strict();
    if (const size_t at = text.find(u'\0'); at != std::u16string::npos) {
        Report(sink, EProblem::Unreadable, where, u"holds U+0000 at offset " + Number(at) + u", which XML cannot carry");
        return false;
    }
    if (strict)
        if (const size_t at = UnpairedSurrogate(text); at != std::u16string::npos)
            Report(sink, EProblem::Unsafe, where,
                   u"holds an unpaired surrogate at offset " + Number(at) + u" (a restore would write U+FFFD)");

    [[maybe_unused]] torva::CoInitializeEx com;
    pdocument doc;
    std::u16string error;
    if (!pdocument::parse(text, doc, error)) {
        Report(sink, EProblem::NotXml, where, error);
        return false;
    }
    if (strict && !doc.single_root())
        Report(sink, EProblem::Unsafe, where, u"more than one root element, or text beside it");
    const pnode root = doc.get_root();
    const std::u16string typePath = std::u16string(fmt::kUnitElement) + u"/@" + fmt::kTypeAttribute;
    if (root.empty() || root.name() != fmt::kUnitElement) {
        Report(sink, EProblem::NotFound, where,
               u"the root element is " + (root.empty() ? std::u16string(u"missing") : ShownText(root.name())) +
                   u", not " + fmt::kUnitElement,
               typePath);
        return false;
    }
    if (const size_t depth = root.element_depth(); depth > fmt::kMaxUnitDepth) {
        Report(sink, EProblem::Unreadable, where,
               u"elements nested " + Number(depth) + u" deep, more than " + Number(fmt::kMaxUnitDepth));
        return false;
    }
    const pnodelist typeAttribute = root >> nodelist(u"@" + std::u16string(fmt::kTypeAttribute));
    if (typeAttribute.length() == 0) {
        Report(sink, EProblem::NotFound, where, std::u16string(fmt::kUnitElement) + u" has no type attribute",
               typePath);
        return false;
    }
    unit.m_name = typeAttribute.item(0).get_value().as_wstring();
    if (strict && unit.m_name != storageType)
        Report(sink, EProblem::Unsafe, where, u"type " + Quoted(unit.m_name) + u" is not the type of its storage");

    // The first element of each name; the others, and elements the type
    // does not name, a restore does not read: their data would be lost.
    std::map<std::u16string, std::pair<pnode, size_t>> elements;  // name -> first element, count
    const pnodelist children = root.children();
    for (int32_t i = 0; i < children.length(); ++i) {
        const pnode child = children.item(i);
        auto& entry = elements[child.name()];
        if (entry.second++ == 0) entry.first = child;
    }
    if (strict) {
        for (const auto& [name, entry] : elements) {
            if (!info.attributes.count(name))
                Report(sink, EProblem::Unsafe, where,
                       u"element " + ShownText(name) + u" is not an attribute of " + storageType);
            else if (entry.second > 1)
                Report(sink, EProblem::Unsafe, where,
                       u"element " + name + u" appears " + Number(entry.second) + u" times");
        }
        // Values holding U+0000 as a reference: the parser has already cut them.
        std::map<std::u16string, bool> zeroIn;
        for (size_t at = text.find(u"&#"); at != std::u16string::npos; at = text.find(u"&#", at + 2))
            if (ZeroReferenceAt(text, at)) zeroIn[ElementAt(text, at)] = true;
        for (const auto& [name, flag] : zeroIn)
            Report(sink, EProblem::Unsafe, where,
                   (name.empty() ? std::u16string(fmt::kUnitElement) : ShownText(name)) +
                       u": text holds U+0000 (a restore would cut it there)");
    }

    for (const auto& [name, attributeInfo] : info.attributes) {
        const auto found = elements.find(name);
        // A missing element leaves the attribute out: a restore then keeps
        // the server's value instead of clearing it.
        if (found == elements.end()) {
            if (observer) observer->Attribute(name, nullptr);
            continue;
        }
        const pnode node = found->second.first;
        const bool multi = attributeInfo.type == EType::MultiString;
        std::u16string valueText;
        if (!multi || observer) valueText = node.get_value().as_wstring();
        if (observer) observer->Attribute(name, &valueText);
        attr_value value;
        if (multi) value = MultiStringTextToValue(DecodeStrings(node, name, where, sink));
        else if (!DecodeValue(attributeInfo.type, name, valueText, value, where, sink)) continue;
        unit.m_attributes.insert({name, std::move(value)});
    }

    if (strict) {
        std::u16string largest;
        size_t largestBytes = 0;
        if (RequestBytes(unit, largest, largestBytes) > fmt::kMaxRequestBytes)
            Report(sink, EProblem::Unsafe, where,
                   u"values of more than the " + Number(fmt::kMaxRequestBytes) +
                       u" bytes one request to the server may carry (" + largest + u" alone " +
                       Number(largestBytes) + u")");
    }

    std::u16string keyName;
    EType keyType = EType::String;
    if (FindPrimaryKey(info.attributes, keyName, keyType)) {
        const auto keyNode = elements.find(keyName);
        const std::u16string keyText =
            keyNode == elements.end() ? std::u16string() : keyNode->second.first.get_value().as_wstring();
        const auto it = unit.m_attributes.find(keyName);
        if (keyText.empty()) {
            if (strict) Report(sink, EProblem::Unsafe, where, keyName + u": the key is missing");
        } else if (it != unit.m_attributes.end()) {
            ValueToText(keyType, it->second, key);
        }
    }
    return true;
}

bool DecodeUnitKey(const std::u16string& text, const TUnitInfo& info, const std::u16string& where, IProblemSink& sink,
                   std::u16string& key)
{
    key.clear();
    std::u16string keyName;
    EType keyType = EType::String;
    if (!FindPrimaryKey(info.attributes, keyName, keyType)) {
        Report(sink, EProblem::NotFound, where, u"the type has no key attribute");
        return false;
    }
    if (const size_t at = text.find(u'\0'); at != std::u16string::npos) {
        Report(sink, EProblem::Unreadable, where, u"holds U+0000 at offset " + Number(at) + u", which XML cannot carry");
        return false;
    }
    [[maybe_unused]] torva::CoInitializeEx com;
    pdocument doc;
    std::u16string error;
    if (!pdocument::parse(text, doc, error)) {
        Report(sink, EProblem::NotXml, where, error);
        return false;
    }
    const pnode root = doc.get_root();
    if (root.empty() || root.name() != fmt::kUnitElement) {
        Report(sink, EProblem::NotFound, where, std::u16string(u"the root element is not ") + fmt::kUnitElement,
               fmt::kUnitElement);
        return false;
    }
    const pnodelist children = root.children();
    for (int32_t i = 0; i < children.length(); ++i) {
        const pnode child = children.item(i);
        if (child.name() != keyName) continue;
        const std::u16string keyText = child.get_value().as_wstring();
        if (keyText.empty()) break;
        attr_value value;
        if (!DecodeValue(keyType, keyName, keyText, value, where, sink)) return false;
        ValueToText(keyType, value, key);
        if (!key.empty()) return true;
        break;
    }
    Report(sink, EProblem::NotFound, where, keyName + u": the key is missing", keyName);
    return false;
}

} // namespace bcp
