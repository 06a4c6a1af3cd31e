#pragma once
// xml_writer: XML markup written straight into UTF-16 text, element by
// element, with the same escaping as the document layer's serialiser (so a
// text written here and one serialised from a document are the same code
// units): an element without content is closed as "<name/>", an empty text
// adds nothing, U+0000 throws CArgumentException, an unpaired surrogate is
// written as U+FFFD.

#include <string>
#include <string_view>
#include <vector>

namespace torva {

// Appends text escaped for XML: &, <, >, " and ' as entities; CR, the other
// control characters below U+0020 except TAB and LF (in attribute values TAB
// and LF too), U+007F to U+009F, U+FFFE and U+FFFF as character references;
// an unpaired surrogate as U+FFFD. The text must not hold U+0000.
void xml_escape(std::u16string& out, std::u16string_view text, bool inAttribute);

class xml_writer {
public:
    // Appends to out, which must outlive the writer.
    explicit xml_writer(std::u16string& out) : m_out(out) {}

    // Opens an element; name must be an XML name.
    void start(std::u16string_view name);
    // An attribute of the element just opened, before its content.
    void attribute(std::u16string_view name, std::u16string_view value);
    // Text content of the open element.
    void text(std::u16string_view value);
    // The output, to append text content of the open element that needs no
    // escaping (such as base64) without a copy of its own; the caller must
    // append at least one character.
    std::u16string& plain_content()
    {
        close_start_tag();
        return m_out;
    }
    // Closes the innermost open element.
    void end();

private:
    void close_start_tag();

    std::u16string& m_out;
    std::vector<std::u16string_view> m_open;  // names of the open elements
    bool m_inStartTag = false;                // the last start tag has no ">" yet
};

} // namespace torva
