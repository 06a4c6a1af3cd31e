/*
 * Builds, parses, queries and serialises XML on top of a pugixml tree that holds UTF-8, while
 * callers see UTF-16. A document and the nodes taken from it share ownership of one tree, and a
 * node adds raw pointers into it. Lookups first turn a path into steps, then select collects the
 * matches in document order. Names and texts are checked before the tree is changed, so a refused
 * argument leaves the tree as it was.
 */
#include "support/Xml.h"

#include <pugixml.hpp>

#include <algorithm>

#include "support/Guard.h"
#include "support/Text.h"
#include "support/XmlWriter.h"

namespace torva {

namespace {

// Whitespace-only text is kept and line ends stay as written, so that
// values read back exactly; attribute values are not normalised either.
constexpr unsigned kParseFlags = pugi::parse_escapes | pugi::parse_cdata | pugi::parse_ws_pcdata;

// ---- names and paths ------------------------------------------------------

bool is_name_start(char16_t c)
{
    // Everything from U+00C0 up passes, surrogate halves included, so a name with characters
    // beyond U+FFFF goes through unit by unit.
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c == u':' || c >= 0xC0;
}

bool is_name_char(char16_t c)
{
    // U+00B7, the middle dot, is allowed inside a name but not at its start.
    return is_name_start(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.' || c == 0xB7;
}

bool is_xml_name(const std::u16string& name)
{
    if (name.empty() || !is_name_start(name[0])) return false;
    for (char16_t c : name)
        if (!is_name_char(c)) return false;
    return true;
}

// function is the name of the public operator that was called, so that the exception points there
// and not to this helper.
void check_name(const std::u16string& name, const char* function)
{
    if (!is_xml_name(name)) Guard::ThrowArgumentException(name, u"Invalid XML name", GUARD_SOURCE("Xml", function));
}

void check_text(const std::u16string& text)
{
    // pugixml hands values back as zero-terminated strings, so a text with U+0000 inside would
    // read back cut short.
    if (text.find(u'\0') != std::u16string::npos)
        Guard::ThrowArgumentException(u"text", u"U+0000 cannot be stored in XML",
                                      GUARD_SOURCE("Xml", "torva::pnode::operator<<"));
}

struct TPath {
    std::vector<std::string> steps;  // element names
    std::string attribute;           // final "@name" step, UTF-8; empty when none
    bool hasAttribute = false;
};

// Splits at each slash and throws on a step that is no name. "Unit/@type" gives the step "Unit"
// and the attribute "type". An empty path, a leading or trailing slash and "a//b" all contain an
// empty step and are refused, as is an "@name" before the last step.
TPath parse_path(const std::u16string& path, const char* function)
{
    TPath result;
    size_t start = 0;
    while (true) {
        const size_t slash = path.find(u'/', start);
        const std::u16string step = path.substr(start, slash == std::u16string::npos ? std::u16string::npos
                                                                                    : slash - start);
        const bool last = slash == std::u16string::npos;
        if (last && !step.empty() && step[0] == u'@' && is_xml_name(step.substr(1))) {
            result.hasAttribute = true;
            result.attribute = to_utf8(step.substr(1));
        } else if (is_xml_name(step)) {
            result.steps.push_back(to_utf8(step));
        } else {
            Guard::ThrowArgumentException(path, u"Invalid location path", GUARD_SOURCE("Xml", function));
        }
        if (last) break;
        start = slash + 1;
    }
    return result;
}

// Every element below parent reached by the steps, then the attribute when
// the path names one, in document order.
void select(pugi::xml_node parent, const TPath& path, size_t step, std::vector<std::pair<pugi::xml_node, pugi::xml_attribute>>& out)
{
    // All steps are matched, so parent is now the element the path leads to. An element without
    // the wanted attribute adds nothing to out.
    if (step == path.steps.size()) {
        if (!path.hasAttribute) {
            out.emplace_back(parent, pugi::xml_attribute());
        } else if (pugi::xml_attribute a = parent.attribute(path.attribute.c_str())) {
            out.emplace_back(parent, a);
        }
        return;
    }
    // Going down into each match before looking at its next sibling is what keeps the results in
    // document order.
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element && path.steps[step] == child.name()) select(child, path, step + 1, out);
}

// ---- serialising ----------------------------------------------------------

void append_attribute(std::u16string& out, pugi::xml_attribute a)
{
    out += from_utf8(a.name());
    out += u"=\"";
    xml_escape(out, from_utf8(a.value()), true);
    out += u'"';
}

void append_element(std::u16string& out, pugi::xml_node node)
{
    const std::u16string name = from_utf8(node.name());
    out += u'<';
    out += name;
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        out += u' ';
        append_attribute(out, a);
    }
    // The content is built apart because the form of the tag depends on it: an element whose
    // children yield no markup, such as one empty text node, is written as "<a/>".
    std::u16string content;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        switch (child.type()) {
        case pugi::node_element: append_element(content, child); break;
        case pugi::node_pcdata:
        // CDATA is written as escaped text, so the value is kept but the section markers are not.
        case pugi::node_cdata: xml_escape(content, from_utf8(child.value()), false); break;
        default: break;  // comments and instructions are not kept
        }
    }
    if (content.empty()) {
        out += u"/>";
    } else {
        out += u'>';
        out += content;
        out += u"</";
        out += name;
        out += u'>';
    }
}

// ---- reading --------------------------------------------------------------

// The next node after node in document order within top's subtree, whose
// children are entered only when enter is true; an empty node at the end.
// Walking the tree this way needs no stack, however deep a crafted text
// nests its elements.
pugi::xml_node next_in_subtree(pugi::xml_node node, pugi::xml_node top, bool enter)
{
    if (enter && node.first_child()) return node.first_child();
    // Climbs until an ancestor has a next sibling. The test against top comes first, so the walk
    // cannot move on to the siblings of top itself.
    while (node != top) {
        if (pugi::xml_node sibling = node.next_sibling()) return sibling;
        node = node.parent();
    }
    return pugi::xml_node();
}

// The text of every text and CDATA node below node, in document order.
void append_text_content(std::string& out, pugi::xml_node node)
{
    for (pugi::xml_node n = next_in_subtree(node, node, true); n;
         n = next_in_subtree(n, node, n.type() == pugi::node_element)) {
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
    }
}

// How deep elements nest from node down (node itself counts 1).
size_t element_depth(pugi::xml_node node)
{
    // The first child lies one below node, which counts 1, hence the start at 2. For
    // <a><b><c/></b><d/></a> the walk sees b at 2, c at 3 and d at 2 again, and returns 3.
    size_t deepest = 1, depth = 2; // depth: that of n
    pugi::xml_node n = node.first_child();
    while (n) {
        if (n.type() == pugi::node_element) {
            deepest = std::max(deepest, depth);
            if (n.first_child()) {
                n = n.first_child();
                ++depth;
                continue;
            }
        }
        // Each step up must lower depth, or the siblings found higher up would be counted too
        // deep.
        while (n != node && !n.next_sibling()) {
            n = n.parent();
            --depth;
        }
        if (n == node) break;
        n = n.next_sibling();
    }
    return deepest;
}

// ---- normalising ----------------------------------------------------------

void normalize(pugi::xml_node node)
{
    pugi::xml_node child = node.first_child();
    while (child) {
        // Fetched now because child may be removed below, after which its sibling link can't be
        // followed.
        pugi::xml_node next = child.next_sibling();
        if (child.type() == pugi::node_pcdata) {
            // Joins the whole run of neighbouring text nodes into the first: "ab", "" and "c"
            // become "abc". Such runs also come from parsing, because comments are dropped and
            // leave the text on both sides as separate nodes. A CDATA node ends the run and is
            // left as it is.
            std::string merged = child.value();
            while (next && next.type() == pugi::node_pcdata) {
                merged += next.value();
                pugi::xml_node after = next.next_sibling();
                node.remove_child(next);
                next = after;
            }
            if (merged.empty()) node.remove_child(child);
            else child.set_value(merged.c_str(), merged.size());
        } else if (child.type() == pugi::node_element) {
            normalize(child);
        }
        child = next;
    }
}

} // namespace

// ---- pdocument ------------------------------------------------------------

pdocument::pdocument() : m_doc(std::make_shared<pugi::xml_document>()) {}

pdocument::pdocument(const std::u16string& text) : m_doc(std::make_shared<pugi::xml_document>())
{
    std::u16string error;
    if (!parse(text, *this, error))
        Guard::ThrowArgumentException(u"XML text", error, GUARD_SOURCE("Xml", "torva::pdocument::pdocument"));
}

bool pdocument::parse(const std::u16string& text, pdocument& doc, std::u16string& error)
{
    // A new tree is put in place rather than the old one cleared, so nodes taken from doc earlier
    // keep their own tree. The former content is gone from doc even when parsing fails.
    doc.m_doc = std::make_shared<pugi::xml_document>();
    const std::string utf8 = to_utf8(text);
    const pugi::xml_parse_result result = doc.m_doc->load_buffer(utf8.data(), utf8.size(), kParseFlags, pugi::encoding_utf8);
    if (result) return true;
    // The parser counts in UTF-8 bytes, while callers count in UTF-16 code units. Converting the
    // bytes before the error back gives that count: with one U+00E9 among them, byte offset 5
    // becomes 4. The clamp keeps the prefix inside the buffer.
    const size_t at = static_cast<size_t>(result.offset) <= utf8.size() ? static_cast<size_t>(result.offset)
                                                                           : utf8.size();
    const size_t offset = from_utf8(std::string_view(utf8).substr(0, at)).size();
    error = u"Not well-formed XML: " + from_utf8(result.description()) + u" at offset " +
            from_utf8(std::to_string(offset));
    return false;
}

pnode pdocument::operator<<(const element& e)
{
    // Must come before the loop, so that an invalid name does not cost the document its root.
    check_name(e.name, "torva::pdocument::operator<<");
    while (pugi::xml_node old = m_doc->document_element()) m_doc->remove_child(old);
    pugi::xml_node root = m_doc->append_child(to_utf8(e.name).c_str());
    // The raw pointer is valid as long as the tree lives, which is why the shared pointer goes
    // along with it.
    return pnode(m_doc, root.internal_object(), nullptr);
}

pnode pdocument::operator>>(const checked_node& c) const
{
    const TPath path = parse_path(c.path, "torva::pdocument::operator>>");
    std::vector<std::pair<pugi::xml_node, pugi::xml_attribute>> found;
    // The search starts at the document node, so the first step of the path has to name the root
    // element.
    select(*m_doc, path, 0, found);
    // The document node itself is no answer to a path.
    if (found.empty() || path.steps.empty())
        Guard::ThrowArgumentException(c.path, u"Node not found", GUARD_SOURCE("Xml", "torva::pdocument::operator>>"));
    // For a path without an attribute step the second pointer is null, and the node then stands
    // for the element.
    return pnode(m_doc, found.front().first.internal_object(), found.front().second.internal_object());
}

void pdocument::normalize_text()
{
    normalize(*m_doc);
}

pnode pdocument::get_root() const
{
    pugi::xml_node root = m_doc->document_element();
    if (!root) return pnode();
    return pnode(m_doc, root.internal_object(), nullptr);
}

bool pdocument::single_root() const
{
    size_t elements = 0;
    for (pugi::xml_node child = m_doc->first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element) {
            ++elements;
        } else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            // These four are the characters XML counts as whitespace; one other character in text
            // beside the root is enough to fail.
            for (const char* c = child.value(); *c; ++c)
                if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r') return false;
        }
    }
    return elements == 1;
}

// ---- pnode ----------------------------------------------------------------

pnode pnode::operator<<(const element& e) const
{
    // An attribute node also has m_node set, to its owner. Without the test of m_attr the child
    // would end up in the owning element.
    if (!m_node || m_attr)
        Guard::ThrowInvalidOperationException(e.name, u"Not an element", GUARD_SOURCE("Xml", "torva::pnode::operator<<"));
    check_name(e.name, "torva::pnode::operator<<");
    pugi::xml_node child = pugi::xml_node(m_node).append_child(to_utf8(e.name).c_str());
    return pnode(m_doc, child.internal_object(), nullptr);
}

pnode pnode::operator<<(const attribute& a) const
{
    if (!m_node || m_attr)
        Guard::ThrowInvalidOperationException(a.name, u"Not an element", GUARD_SOURCE("Xml", "torva::pnode::operator<<"));
    check_name(a.name, "torva::pnode::operator<<");
    pugi::xml_node node(m_node);
    const std::string name = to_utf8(a.name);
    // An existing attribute is reused, as an element may not carry the same name twice. Its old
    // value stays until a text is streamed into the returned node, as in node <<
    // attribute(u"type") << u"x".
    pugi::xml_attribute attr = node.attribute(name.c_str());
    if (!attr) attr = node.append_attribute(name.c_str());
    return pnode(m_doc, m_node, attr.internal_object());
}

pnode pnode::operator<<(const std::u16string& text) const
{
    if (!m_node)
        Guard::ThrowInvalidOperationException(u"text", u"Empty node", GUARD_SOURCE("Xml", "torva::pnode::operator<<"));
    // Checked before the old content is removed, so that a refused text leaves the node intact.
    check_text(text);
    const std::string utf8 = to_utf8(text);
    // Has to be asked before the element case: m_node is the owner here, and its whole content
    // would be replaced otherwise.
    if (m_attr) {
        pugi::xml_attribute(m_attr).set_value(utf8.c_str(), utf8.size());
        return *this;
    }
    pugi::xml_node node(m_node);
    while (pugi::xml_node child = node.first_child()) node.remove_child(child);
    node.append_child(pugi::node_pcdata).set_value(utf8.c_str(), utf8.size());
    return *this;
}

pnode pnode::operator<<(const char16_t* text) const
{
    // The conversion to std::u16string selects the overload above. A null pointer counts as empty
    // text and so clears the node.
    return *this << std::u16string(text ? text : u"");
}

pnodelist pnode::operator>>(const nodelist& n) const
{
    // Parsed before the node is looked at, so a malformed path throws even on an empty node, where
    // a well-formed one gives an empty list.
    const TPath path = parse_path(n.path, "torva::pnode::operator>>");
    pnodelist list;
    if (!m_node || m_attr) return list;
    std::vector<std::pair<pugi::xml_node, pugi::xml_attribute>> found;
    select(pugi::xml_node(m_node), path, 0, found);
    for (const auto& [node, attr] : found) list.m_items.push_back(pnode(m_doc, node.internal_object(), attr.internal_object()));
    return list;
}

pnodelist pnode::children() const
{
    pnodelist list;
    if (!m_node || m_attr) return list;
    for (pugi::xml_node child = pugi::xml_node(m_node).first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element) list.m_items.push_back(pnode(m_doc, child.internal_object(), nullptr));
    return list;
}

std::u16string pnode::name() const
{
    // The attribute is asked first because m_node would give the name of its owner.
    if (m_attr) return from_utf8(pugi::xml_attribute(m_attr).name());
    return m_node ? from_utf8(pugi::xml_node(m_node).name()) : std::u16string();
}

_value_t pnode::get_value() const
{
    if (m_attr) return _value_t(from_utf8(pugi::xml_attribute(m_attr).value()));
    // Collected as UTF-8 and converted once at the end. For <a>x<b>y</b>z</a> this gives "xyz",
    // while own_text gives "xz".
    std::string text;
    if (m_node) append_text_content(text, pugi::xml_node(m_node));
    return _value_t(from_utf8(text));
}

std::u16string pnode::own_text() const
{
    std::string text;
    if (m_node && !m_attr)
        for (pugi::xml_node child = pugi::xml_node(m_node).first_child(); child; child = child.next_sibling())
            if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
    return from_utf8(text);
}

size_t pnode::element_depth() const
{
    // The qualifier is needed: inside the class the plain name means this method, not the function
    // that walks the tree.
    return m_node && !m_attr ? torva::element_depth(pugi::xml_node(m_node)) : 0;
}

std::u16string pnode::get_xml() const
{
    std::u16string out;
    // An attribute comes out as name="value", with neither a leading space nor its element.
    if (m_attr) append_attribute(out, pugi::xml_attribute(m_attr));
    else if (m_node) append_element(out, pugi::xml_node(m_node));
    return out;
}

// ---- pnodelist ------------------------------------------------------------

pnode pnodelist::item(int32_t i) const
{
    // The test for a negative index must come before the cast, which would turn -1 into a huge
    // position. The node is returned by value and shares ownership of the document, so it may
    // outlive the list.
    if (i < 0 || i >= length())
        Guard::ThrowIndexOutOfRangeException(u"item", u"Node list index out of range",
                                             GUARD_SOURCE("Xml", "torva::pnodelist::item"));
    return m_items[static_cast<size_t>(i)];
}

} // namespace torva
