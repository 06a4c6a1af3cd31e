/*
 * Builds XML in the caller's UTF-16 string as the calls come in, with no tree in between. A start
 * tag is left without its ">" until text, a child element or end() shows whether the element has
 * content, so attributes can still be added. Calls must nest: start, then attributes, then text
 * and children, then one end for that start. Values are checked for U+0000 before anything is
 * appended for them and then go through the escaping.
 */
#include "support/XmlWriter.h"

#include "support/Guard.h"
#include "support/Text.h"

namespace torva {

namespace {

// The digits come out lowest first and are then copied backwards: U+0085 is 133, stored as 3, 3, 1
// and written as "&#133;". Five places hold the largest code unit, 65535.
void append_reference(std::u16string& out, char16_t c)
{
    out += u"&#";
    char16_t digits[5];
    size_t n = 0;
    unsigned v = c;
    do {
        digits[n++] = static_cast<char16_t>(u'0' + v % 10);
        v /= 10;
    } while (v);
    while (n) out += digits[--n];
    out += u';';
}

void check_text(std::u16string_view text)
{
    if (text.find(u'\0') != std::u16string_view::npos)
        Guard::ThrowArgumentException(u"text", u"U+0000 cannot be stored in XML",
                                      GUARD_SOURCE("Xml", "torva::pnode::operator<<"));
}

} // namespace

void xml_escape(std::u16string& out, std::u16string_view text, bool inAttribute)
{
    // Runs of characters that need nothing are copied whole.
    size_t plain = 0;
    const auto flush = [&](size_t end) {
        out.append(text.data() + plain, end - plain);
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0x20 && c < 0x7F && c != u'&' && c != u'<' && c != u'>' && c != u'"' && c != u'\'') continue;
        flush(i);
        plain = i + 1;
        switch (c) {
        case u'&': out += u"&amp;"; continue;
        case u'<': out += u"&lt;"; continue;
        case u'>': out += u"&gt;"; continue;
        case u'"': out += u"&quot;"; continue;
        case u'\'': out += u"&apos;"; continue;
        case u'\t':
        case u'\n':
            // Literal in text; in an attribute a reader would turn them into spaces.
            if (inAttribute) append_reference(out, c);
            else out += c;
            continue;
        default: break;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            // A pair is one character; a lone half is none.
            if (c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                out += c;
                // Steps over the low half too, or the next round would take it for a lone one.
                out += text[++i];
                plain = i + 1;
            } else {
                out += u'\uFFFD';
            }
        } else if (is_control(c) || c == 0xFFFE || c == 0xFFFF) {
            append_reference(out, c);
        } else {
            out += c;
        }
    }
    flush(text.size());
}

void xml_writer::close_start_tag()
{
    if (!m_inStartTag) return;
    m_out += u'>';
    m_inStartTag = false;
}

void xml_writer::start(std::u16string_view name)
{
    close_start_tag();
    m_out += u'<';
    m_out += name;
    // Only a view is kept, so the characters of name must stay alive and unchanged until the
    // matching end().
    m_open.push_back(name);
    m_inStartTag = true;
}

void xml_writer::attribute(std::u16string_view name, std::u16string_view value)
{
    check_text(value);
    m_out += u' ';
    m_out += name;
    m_out += u"=\"";
    xml_escape(m_out, value, true);
    m_out += u'"';
}

void xml_writer::text(std::u16string_view value)
{
    check_text(value);
    // Returning before the start tag is closed lets an element with nothing but empty text still
    // end in "/>".
    if (value.empty()) return;
    close_start_tag();
    xml_escape(m_out, value, false);
}

void xml_writer::end()
{
    if (m_inStartTag) {
        m_out += u"/>";
        m_inStartTag = false;
    } else {
        m_out += u"</";
        m_out += m_open.back();
        m_out += u'>';
    }
    m_open.pop_back();
}

} // namespace torva
