/*
 * Reads a backup file without restoring it and collects a line of text for each problem, going on
 * after a problem where the rest can still be judged. Run opens the file and calls CheckHeader,
 * which fills m_version, m_domain and m_schema; CheckTypeStorage then takes the streams of each
 * schema type through ReadText and CheckUnitText and passes the units to the visitor. ReadUnit
 * fetches a single unit later and relies on the m_schema that Run left behind. Unlike Run, it
 * throws on the first sign of damage.
 */
#include "storage/BackupCheck.h"

#include <exception>
#include <map>
#include <unordered_map>

#include "model/BackupHelper.h"
#include "support/ComError.h"
#include "support/Guard.h"
#include "support/Strings.h"
#include "support/Text.h"
#include "support/Value.h"
#include "support/Xml.h"

namespace bcp {

using torva::nodelist;
using torva::pdocument;
using torva::pnode;
using torva::pnodelist;

namespace {

// The stream names CheckHeader accepts at the root. AdditionalInfo is accepted but not read, and
// its absence is no problem; the other three are required.
const char16_t* const kHeaderStreams[] = {u"Date", u"DomainInfo", u"SchemeVersion", u"AdditionalInfo"};

// ---- texts of problem lines ----------------------------------------------

// A name or value from the file, safe for a terminal: control characters
// as \xHH, and long values cut.
std::u16string Shown(std::u16string_view text, size_t limit = 40)
{
    static const char hex[] = "0123456789ABCDEF";
    std::u16string out;
    for (size_t i = 0; i < text.size() && i < limit; ++i) {
        const char16_t c = text[i];
        // Covers the control ranges on both sides of ASCII text. The highest value caught is 0x9F,
        // so two hex digits are enough: U+001B becomes \x1B. The limit counts characters of the
        // input, so escaped output can be longer than the limit.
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

std::u16string Quoted(std::u16string_view text) { return u"\"" + Shown(text) + u"\""; }

std::u16string Number(size_t n) { return torva::from_utf8(std::to_string(n)); }

// A failure of the container, with what it found where, when it says.
std::u16string Failure(cfb::HRESULT h)
{
    std::u16string text = torva::from_utf8(cfb::DescribeError(h));
    const std::string detail = cfb::LastErrorDetail();
    if (!detail.empty()) text += u" (" + Shown(torva::from_utf8(detail), 200) + u")";
    return text;
}

void Add(std::vector<std::u16string>& problems, const std::u16string& where, const std::u16string& what)
{
    problems.push_back(where + u": " + what);
}

// ---- raw text -------------------------------------------------------------

// The offset of the first unpaired surrogate, or npos.
size_t UnpairedSurrogate(const std::u16string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                // Steps over the low half of a proper pair. Without this the next turn would meet
                // it alone and report it: D83D DE00 passes, while DE00 with no high half before it
                // is returned.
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
    // Needs at least one zero and then the semicolon. "&#00;" and "&#x0;" match; "&#10;" stops at
    // the 1, and "&#;" has no digit, so neither does.
    return j > digits && j < text.size() && text[j] == u';';
}

// The name of the element (below the root) whose content holds offset:
// a small scan of the tags before it, enough for the texts units are.
std::u16string ElementAt(const std::u16string& text, size_t offset)
{
    // The names of the elements open at the scan position, outermost first, so index 0 is the
    // root.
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
            // Comments, CDATA sections and processing instructions are jumped over whole, so a "<"
            // inside them does not count as a tag. If the end mark is missing, the scan goes to
            // the end of the text and the loop stops.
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
            // A self-closing element such as <a/> has no end tag to pop it, so it must not go on
            // the stack.
            const bool empty = close != std::u16string::npos && close > 0 && text[close - 1] == u'/';
            if (!empty) open.push_back(name);
            i = close == std::u16string::npos ? text.size() : close + 1;
        }
    }
    // With Unit, an attribute and a string open, the attribute is the answer, since problem lines
    // name attributes. At root level the root's own name is returned, and before any tag an empty
    // string.
    if (open.size() >= 2) return open[1];
    return open.empty() ? std::u16string() : open[0];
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
    // Empty text passes: its length is a multiple of 4, it has no padding, and it stands for no
    // bytes.
    if (text.size() % 4 != 0) return false;
    size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == u'=') ++pad;
    // At most two "=" were counted as padding, so a third one, or one in the middle, is looked up
    // here and rejected.
    for (size_t i = 0; i + pad < text.size(); ++i)
        if (index(text[i]) < 0) return false;
    if (pad == 0) return true;
    const int last = index(text[text.size() - 1 - pad]);
    // With one "=" the last character has 2 bits beyond the final byte, with two it has 4, and
    // these must be zero. "QQ==" passes because Q is 16 and 16 & 0xF is 0; "QR==" fails because R
    // is 17 and leaves 1.
    return (last & (pad == 1 ? 0x3 : 0xF)) == 0;
}

// The value a restore makes of text; false, with a problem, when it would
// write anything other than what the text says.
bool ConvertsExactly(EType type, const std::u16string& name, const std::u16string& text, attr_value& value,
                     const std::u16string& where, std::vector<std::u16string>& problems)
{
    try {
        // Must not be called for MultiString: TextToValue and ValueToText do not handle it, and
        // their false result is not looked at here. CheckUnitText builds those values on its own
        // path.
        TextToValue(type, text, value);
    } catch (const std::exception&) {
        Add(problems, where, name + u": " + Quoted(text) + u" " + WhatIsWrong(type));
        return false;
    }
    // A blob's text is checked as it stands: encoding it again costs more.
    if (type == EType::Blob && IsCanonicalBase64(text)) return true;
    // Other types are turned back into text and compared, which catches input that converts
    // without an exception but to a different value. A blob that failed the test above also comes
    // here, so the problem line can show what would be written.
    std::u16string back;
    ValueToText(type, value, back);
    if (back == text) return true;
    Add(problems, where,
        name + u": " + Quoted(text) + u" " + WhatIsWrong(type) + u" (a restore would write " +
            (back.empty() ? std::u16string(u"no value") : Quoted(back)) + u")");
    return false;
}

// ---- header records -------------------------------------------------------

bool ReadDecimal(const std::u16string& text, uint32_t& out)
{
    // Ten characters are enough for 4294967295, and the 64-bit sum cannot overflow on ten digits.
    // 4294967296 gets past the length test and fails the range test below. out is untouched on
    // failure.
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

// The one child element named name of the root of doc, as text.
bool ChildText(const pdocument& doc, const std::u16string& name, std::u16string& text)
{
    const pnodelist found = doc.get_root() >> nodelist(name);
    if (found.length() == 0) return false;
    // The first match is taken if there are several; text is left as it was if there is none.
    text = found.item(0).get_value().as_wstring();
    return true;
}

// On false the problem line has already been added, so callers just skip the record. doc is meant
// to be used only after true.
bool ParseRecord(const std::u16string& where, const std::u16string& text, const std::u16string& rootName,
                 pdocument& doc, std::vector<std::u16string>& problems)
{
    std::u16string error;
    if (!pdocument::parse(text, doc, error)) {
        Add(problems, where, error);
        return false;
    }
    const pnode root = doc.get_root();
    if (root.empty() || root.name() != rootName) {
        Add(problems, where, u"the root element is not " + rootName);
        return false;
    }
    return true;
}

} // namespace

// ---- one unit -------------------------------------------------------------

bool CheckUnitText(const std::u16string& text, const std::u16string& storageType, const TUnitInfo& info,
                   const std::u16string& where, std::vector<std::u16string>& problems, CUnit& unit,
                   std::u16string& key)
{
    // CheckTypeStorage reuses the same key and unit for every stream. Without this reset a unit
    // that has no key would keep the key of the one before and be reported as its duplicate. The
    // result is false when the text cannot be taken as a unit at all; true can still come with new
    // problem lines, so a caller that needs a sound unit must look at problems too.
    key.clear();
    unit = CUnit();
    if (const size_t at = text.find(u'\0'); at != std::u16string::npos) {
        Add(problems, where, u"holds U+0000 at offset " + Number(at) + u", which XML cannot carry");
        return false;
    }
    // Not fatal: the first offset is reported and the checks go on, so other problems of the unit
    // are still found.
    if (const size_t at = UnpairedSurrogate(text); at != std::u16string::npos)
        Add(problems, where, u"holds an unpaired surrogate at offset " + Number(at) + u" (a restore would write U+FFFD)");

    [[maybe_unused]] torva::CoInitializeEx com;
    pdocument doc;
    std::u16string error;
    if (!pdocument::parse(text, doc, error)) {
        Add(problems, where, error);
        return false;
    }
    if (!doc.single_root()) Add(problems, where, u"more than one root element, or text beside it");
    const pnode root = doc.get_root();
    if (root.empty() || root.name() != u"Unit") {
        Add(problems, where, u"the root element is " + (root.empty() ? std::u16string(u"missing") : Shown(root.name())) +
                                 u", not Unit");
        return false;
    }
    // Unit, attribute, string: a restore refuses a unit that nests deeper.
    if (const size_t depth = root.element_depth(); depth > 3) {
        Add(problems, where, u"elements nested " + Number(depth) + u" deep, more than 3");
        return false;
    }
    const pnodelist typeAttribute = doc.get_root() >> nodelist(u"@type");
    if (typeAttribute.length() == 0) {
        Add(problems, where, u"Unit has no type attribute");
        return false;
    }
    unit.m_name = typeAttribute.item(0).get_value().as_wstring();
    // After a mismatch the unit is still checked against the attributes of its storage's type,
    // because info was chosen by the storage and not by this name.
    if (unit.m_name != storageType)
        Add(problems, where, u"type " + Quoted(unit.m_name) + u" is not the type of its storage");

    // Elements a restore does not read: their data would be lost.
    std::map<std::u16string, std::pair<pnode, size_t>> elements;  // name -> first element, count
    const pnodelist children = root.children();
    for (int32_t i = 0; i < children.length(); ++i) {
        const pnode child = children.item(i);
        // operator[] starts a new entry with a count of zero, so the first element of a name is
        // kept and later ones are just counted. The value checks below use that first element.
        auto& entry = elements[child.name()];
        if (entry.second++ == 0) entry.first = child;
    }
    for (const auto& [name, entry] : elements) {
        if (!info.attributes.count(name))
            Add(problems, where, u"element " + Shown(name) + u" is not an attribute of " + storageType);
        else if (entry.second > 1)
            Add(problems, where, u"element " + name + u" appears " + Number(entry.second) + u" times");
    }

    // Values holding U+0000 as a reference: the parser has already cut them.
    std::map<std::u16string, bool> zeroIn;
    // Works on the raw text, because the parsed values no longer show the reference. The map
    // gathers hits by element, so an attribute with three such references gives one problem line,
    // not three.
    for (size_t at = text.find(u"&#"); at != std::u16string::npos; at = text.find(u"&#", at + 2))
        if (ZeroReferenceAt(text, at)) zeroIn[ElementAt(text, at)] = true;
    for (const auto& [name, flag] : zeroIn)
        Add(problems, where,
            (name.empty() ? std::u16string(u"Unit") : Shown(name)) + u": text holds U+0000 (a restore would cut it there)");

    // Driven by the schema and not by the file, so unknown elements never reach the unit. A value
    // that does not convert is left out and the remaining attributes are still checked.
    for (const auto& [name, attributeInfo] : info.attributes) {
        const auto found = elements.find(name);
        if (found == elements.end()) continue;  // a restore keeps the server's value
        const pnode node = found->second.first;
        attr_value value;
        if (attributeInfo.type == EType::MultiString) {
            std::vector<std::u16string> strings;
            const pnodelist items = node.children();
            for (int32_t i = 0; i < items.length(); ++i) {
                if (items.item(i).name() != u"string") {
                    // A child with another name is reported and skipped; the strings around it are
                    // kept in their order.
                    Add(problems, where, name + u": element " + Shown(items.item(i).name()) + u" is not a string");
                    continue;
                }
                const std::u16string s = items.item(i).get_value().as_wstring();
                strings.push_back(s);
            }
            value = MultiStringTextToValue(std::move(strings));
        } else if (!ConvertsExactly(attributeInfo.type, name, node.get_value().as_wstring(), value, where,
                                    problems)) {
            continue;
        }
        unit.m_attributes.insert({name, std::move(value)});
    }

    std::u16string keyName;
    EType keyType = EType::String;
    if (FindPrimaryKey(info.attributes, keyName, keyType)) {
        const auto keyNode = elements.find(keyName);
        const std::u16string keyText =
            keyNode == elements.end() ? std::u16string() : keyNode->second.first.get_value().as_wstring();
        const auto it = unit.m_attributes.find(keyName);
        // A key element that is absent or has no text is reported as missing. One whose text did
        // not convert already has its problem line, so key just stays empty. Otherwise key gets
        // the text form of the value, which CheckTypeStorage uses to find duplicates.
        if (keyText.empty()) Add(problems, where, keyName + u": the key is missing");
        else if (it != unit.m_attributes.end()) ValueToText(keyType, it->second, key);
    }
    return true;
}

// ---- the file -------------------------------------------------------------

CBackupFileCheck::CBackupFileCheck(std::u16string path) : m_path(std::move(path)) {}

bool CBackupFileCheck::ReadText(cfb::Storage& storage, const cfb::ElementInfo& element, const std::u16string& where,
                                std::u16string& text, std::vector<std::u16string>& problems)
{
    cfb::Stream stream;
    cfb::HRESULT h = storage.OpenStream(element.name, stream);
    std::string bytes;
    if (cfb::Succeeded(h)) {
        // stream.Read takes a 32-bit count, so a larger size must be refused before the cast cuts
        // it. The size comes from the element entry, which is why ReadUnit has to fill it in
        // first.
        if (element.size > UINT32_MAX) {
            Add(problems, where, u"is too large to be a record");
            return false;
        }
        bytes.resize(static_cast<size_t>(element.size));
        uint32_t done = 0;
        h = stream.Read(bytes.data(), static_cast<uint32_t>(bytes.size()), &done);
        // A read can succeed and still deliver fewer bytes than asked for; the rest of the buffer
        // would then be zeros taken for text.
        if (cfb::Succeeded(h) && done != bytes.size()) {
            Add(problems, where, u"holds " + Number(done) + u" of its " + Number(bytes.size()) + u" bytes");
            return false;
        }
    }
    // h holds the result of the open or, if that worked, of the read, so this one test covers
    // both.
    if (cfb::Failed(h)) {
        Add(problems, where, u"cannot be read: " + Failure(h));
        return false;
    }
    if (bytes.size() % 2 != 0) Add(problems, where, u"holds an odd number of bytes (a restore drops the last one)");
    text.resize(bytes.size() / 2);
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    // Puts the low byte first whatever the byte order of the machine: the bytes 41 00 give U+0041.
    // With 5 bytes two characters are made and the fifth byte is left out.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8));
    return true;
}

void CBackupFileCheck::CheckHeader(std::vector<std::u16string>& problems)
{
    std::vector<cfb::ElementInfo> elements;
    m_root.EnumElements(elements);
    // Finds a header stream in the listing and reads it. A storage of the same name does not
    // count, so the record is then reported as missing.
    auto read = [&](const std::u16string& name, std::u16string& text) {
        for (const cfb::ElementInfo& e : elements)
            if (e.type == cfb::ElementType::Stream && cfb::CompareNames(e.name, name) == 0)
                return ReadText(m_root, e, name, text, problems);
        Add(problems, name, u"missing");
        return false;
    };
    [[maybe_unused]] torva::CoInitializeEx com;

    std::u16string text;
    m_schema.clear();
    bool versionRead = false;
    // Read before the rest because the check of the root storages further down, and the type loop
    // in Run, both depend on m_schema.
    if (read(u"SchemeVersion", text)) {
        pdocument doc;
        if (ParseRecord(u"SchemeVersion", text, u"Version", doc, problems)) {
            bool ok = true;
            // The two names are told apart below by their second letter, "a" in Major and "i" in
            // Minor. Both are checked even if the first fails, so one pass reports both problems.
            for (const char16_t* part : {u"Major", u"Minor"}) {
                std::u16string digits;
                uint32_t number = 0;
                if (!ChildText(doc, part, digits)) {
                    Add(problems, u"SchemeVersion", std::u16string(u"no ") + part + u" element");
                    ok = false;
                } else if (!ReadDecimal(digits, number)) {
                    Add(problems, u"SchemeVersion", std::u16string(part) + u" " + Quoted(digits) +
                                                        u" is not an unsigned 32-bit number");
                    ok = false;
                } else {
                    (part[1] == u'a' ? m_version.Major : m_version.Minor) = number;
                }
            }
            if (ok) {
                // Set even when the version has no schema. In that case m_schema is empty, no name
                // can match, and every storage at the root is reported as unknown as well.
                versionRead = true;
                m_schema = GetSchemaRepository()->GetSchema(m_version);
                if (m_schema.empty())
                    Add(problems, u"SchemeVersion",
                        u"schema version " + torva::itow(m_version.Major, 10) + u"." + torva::itow(m_version.Minor, 10) +
                            u" has no unit types: a restore would write nothing");
            }
        }
    }
    if (read(u"Date", text)) {
        try {
            // The converted time is thrown away; the call serves to find out whether the text
            // parses.
            torva::Iso8601Time2SystemTime(text);
        } catch (const std::exception&) {
            Add(problems, u"Date", Quoted(text) + u" is not an ISO 8601 time");
        }
    }
    if (read(u"DomainInfo", text)) {
        pdocument doc;
        if (ParseRecord(u"DomainInfo", text, u"DomainInfo", doc, problems)) {
            // The two arrays run in parallel, so a field and its element name must stand at the
            // same index. A missing element is reported and its field stays as Run reset it.
            std::u16string* fields[] = {&m_domain.cn, &m_domain.dn, &m_domain.id, &m_domain.name};
            const char16_t* names[] = {u"cn", u"dn", u"id", u"name"};
            for (size_t i = 0; i < 4; ++i)
                if (!ChildText(doc, names[i], *fields[i]))
                    Add(problems, u"DomainInfo", std::u16string(u"no ") + names[i] + u" element");
        }
    }

    // Nothing else belongs at the root: a renamed or stray storage would
    // make a restore take its type as absent.
    for (const cfb::ElementInfo& e : elements) {
        if (e.type == cfb::ElementType::Stream) {
            bool known = false;
            for (const char16_t* name : kHeaderStreams) known = known || cfb::CompareNames(e.name, name) == 0;
            if (!known) Add(problems, Shown(e.name), u"unknown stream at the root");
        } else if (versionRead) {
            // Without a version there is no telling which storages belong.
            bool known = false;
            // Stream names were tested against the fixed header list; storages are tested against
            // the type names of the schema.
            for (const auto& [type, info] : m_schema) known = known || cfb::CompareNames(e.name, type) == 0;
            if (!known) Add(problems, Shown(e.name), u"unknown storage at the root");
        }
    }
}

void CBackupFileCheck::CheckTypeStorage(const std::u16string& type, const TUnitInfo& info, TBackupReport& report,
                                        const TUnitVisitor& onUnit)
{
    cfb::Storage storage;
    cfb::HRESULT h = m_root.OpenStorage(type, storage);
    if (h == cfb::STG_E_FILENOTFOUND) return;  // a type the file holds no storage for
    if (cfb::Failed(h)) {
        Add(report.problems, type, u"cannot be opened: " + Failure(h));
        return;
    }
    std::vector<cfb::ElementInfo> elements;
    h = storage.EnumElements(elements);
    if (cfb::Failed(h)) {
        Add(report.problems, type, u"cannot be listed: " + Failure(h));
        return;
    }
    // Added to the report at the end, so a storage with no streams shows up with 0 units, while a
    // type whose storage is absent, cannot be opened or cannot be listed has no entry.
    TTypeUnits counted{type, 0};
    // Made anew for each type, so the same key in two different types is no duplicate.
    std::unordered_map<std::u16string, std::u16string> keys;  // key text -> stream
    std::u16string text, key;
    CUnit unit;
    for (const cfb::ElementInfo& e : elements) {
        // The shortened, escaped name is for problem lines; the stream is opened by its real name
        // from the element entry.
        const std::u16string where = type + u"/" + Shown(e.name, 64);
        if (e.type != cfb::ElementType::Stream) {
            Add(report.problems, where, u"a storage inside a type storage");
            continue;
        }
        // Counted before the checks, so streams that turn out to be unreadable are part of the
        // number.
        ++counted.units;
        if (!ReadText(storage, e, where, text, report.problems)) continue;
        if (!CheckUnitText(text, type, info, where, report.problems, unit, key)) continue;
        if (!key.empty()) {
            // emplace leaves the first holder of a key in place. With three units of one key, the
            // second and third are both reported against the first, and neither goes to the
            // visitor.
            const auto [it, added] = keys.emplace(key, where);
            if (!added) {
                Add(report.problems, where, u"key " + Shown(key, 80) + u" is also the key of " + it->second);
                continue;
            }
        }
        // The visitor also gets units that have lesser problems, and those whose key is empty.
        // unit and key are refilled for the next stream, so it must copy whatever it wants to
        // keep.
        if (onUnit) onUnit(type, e.name, key, unit);
    }
    report.types.push_back(counted);
}

TBackupReport CBackupFileCheck::Run(const TUnitVisitor& onUnit)
{
    TBackupReport report;
    // Everything an earlier Run or ReadUnit left is dropped, including the open file, so that
    // nothing from the last pass mixes with this one.
    m_root.Release();
    m_version = {};
    m_domain = {};
    m_schema.clear();
    const cfb::HRESULT h = cfb::OpenCompoundFile(torva::to_utf8(m_path), m_root, cfb::OpenMode::ReadOnly);
    // These codes speak about the content of the file, so they become a line of the report. Other
    // failures to open it throw below, as there is then nothing to report on.
    if (h == cfb::STG_E_INVALIDHEADER || h == cfb::STG_E_DOCFILECORRUPT || h == cfb::STG_E_READFAULT) {
        Add(report.problems, u"file", u"cannot be read: " + Failure(h));
        return report;
    }
    if (cfb::Failed(h))
        torva::Guard::ThrowSystemException(static_cast<uint32_t>(h),
                                           GUARD_SOURCE("BackupCheck", "bcp::CBackupFileCheck::Run"));
    // Has to come before the loop, since it fills m_schema. If the version cannot be read, the
    // table stays empty and no type storage is visited.
    CheckHeader(report.problems);
    for (const auto& [type, info] : m_schema) CheckTypeStorage(type, info, report, onUnit);
    // The file is not held: a restore opens it next, exclusively.
    m_root.Release();
    return report;
}

CUnit CBackupFileCheck::ReadUnit(const std::u16string& type, const std::u16string& stream)
{
    // Needs an earlier Run on this object: until then m_schema is empty and each type name is
    // refused here.
    const auto info = m_schema.find(type);
    if (info == m_schema.end())
        torva::Guard::ThrowIndexOutOfRangeException(u"type", type,
                                                    GUARD_SOURCE("BackupCheck", "bcp::CBackupFileCheck::ReadUnit"));
    // Run has released the file, so the first call opens it again. It then stays open for further
    // calls, until the next Run releases it.
    if (!m_root) {
        const cfb::HRESULT h = cfb::OpenCompoundFile(torva::to_utf8(m_path), m_root, cfb::OpenMode::ReadOnly);
        if (cfb::Failed(h))
            torva::Guard::ThrowSystemException(static_cast<uint32_t>(h),
                                               GUARD_SOURCE("BackupCheck", "bcp::CBackupFileCheck::ReadUnit"));
    }
    std::vector<std::u16string> problems;
    cfb::Storage storage;
    cfb::ElementInfo element;
    std::u16string text, key;
    CUnit unit;
    cfb::HRESULT h = m_root.OpenStorage(type, storage);
    if (cfb::Succeeded(h)) {
        // Opened just to learn the size; ReadText opens the stream again by name and takes its
        // length from element.
        cfb::Stream probe;
        h = storage.OpenStream(stream, probe);
        if (cfb::Succeeded(h)) h = probe.Size(element.size);
    }
    if (cfb::Failed(h))
        torva::Guard::ThrowSystemException(static_cast<uint32_t>(h),
                                           GUARD_SOURCE("BackupCheck", "bcp::CBackupFileCheck::ReadUnit"));
    element.name = stream;
    element.type = cfb::ElementType::Stream;
    // Stricter than Run: a lesser problem, such as an unknown element or an odd byte count, also
    // throws, with the first problem line as the reason. The test of problems has to come last,
    // after both calls have had the chance to add to it.
    if (!ReadText(storage, element, type + u"/" + stream, text, problems) ||
        !CheckUnitText(text, type, info->second, type + u"/" + stream, problems, unit, key) || !problems.empty())
        torva::Guard::ThrowInvalidOperationException(u"Backup file", problems.empty() ? u"damaged" : problems.front(),
                                                     GUARD_SOURCE("BackupCheck", "bcp::CBackupFileCheck::ReadUnit"));
    return unit;
}

} // namespace bcp
