#pragma once
// The XML document layer: documents, elements, attributes, text, selection
// by simple location path, node lists and node values, on pugixml.
//
// Texts come in and go out as UTF-16. Serialising is our own, so that every
// value reads back exactly:
//  - text and attribute values escape &, <, >, " and ';
//  - CR, every other control character below U+0020 except TAB and LF (in
//    attribute values TAB and LF too), U+007F to U+009F, U+FFFE and U+FFFF are
//    written as character references (&#13;). References to U+0001..U+001F
//    are the form XML 1.1 defines; a strict XML 1.0 reader refuses them, ours
//    reads them back. Texts without such characters are plain XML 1.0;
//  - U+0000 cannot be carried by XML at all: writing it throws
//    CArgumentException rather than losing it (attribute values never hold
//    it: their text forms stop at the first zero);
//  - an unpaired surrogate is not a character; it becomes U+FFFD.
// Reading keeps whitespace-only text and leaves line ends as they stand.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/Value.h"

namespace pugi {
class xml_document;
struct xml_node_struct;
struct xml_attribute_struct;
} // namespace pugi

namespace torva {

class pnode;
class pnodelist;

// Request objects of the stream operators.
struct element {
    explicit element(std::u16string n) : name(std::move(n)) {}
    std::u16string name;
};
struct attribute {
    explicit attribute(std::u16string n) : name(std::move(n)) {}
    std::u16string name;
};
// A location path from the document: "Version/Major", "Unit/@type".
struct checked_node {
    explicit checked_node(std::u16string p) : path(std::move(p)) {}
    std::u16string path;
};
// A location path from a node: "string".
struct nodelist {
    explicit nodelist(std::u16string p) : path(std::move(p)) {}
    std::u16string path;
};

class pdocument {
public:
    // A new, empty document.
    pdocument();
    // Parses wide XML text; a text that is not well-formed throws
    // CArgumentException naming the error and its offset in code units.
    explicit pdocument(const std::u16string& text);
    // Parses like the constructor, but says what is wrong instead of
    // throwing: false with error set to the parser's description and offset.
    static bool parse(const std::u16string& text, pdocument& doc, std::u16string& error);

    // Creates the root element (replacing any) and returns it.
    pnode operator<<(const element& e);
    // The one node at path (the first in document order when several
    // match); throws CArgumentException (item: the path, "Node not found")
    // when there is none.
    pnode operator>>(const checked_node& c) const;

    // Merges adjacent text nodes and drops empty ones.
    void normalize_text();
    // The root element; an empty node when the document has none.
    pnode get_root() const;
    // True when the document holds exactly one element and, beside it,
    // nothing but whitespace, comments and instructions. The parser takes
    // several top-level elements and text after the root without complaint.
    bool single_root() const;

private:
    std::shared_ptr<pugi::xml_document> m_doc;
};

// A handle to an element or an attribute of a document; it keeps the
// document alive. A default-made node is empty.
class pnode {
public:
    pnode() = default;

    // Appends a child element after the existing children.
    pnode operator<<(const element& e) const;
    // Adds an attribute and returns the node that stands for it.
    pnode operator<<(const attribute& a) const;
    // Sets the text of an element (replacing its content) or the value of
    // an attribute; returns the same node.
    pnode operator<<(const std::u16string& text) const;
    pnode operator<<(const char16_t* text) const;
    // All nodes at path relative to this node, in document order.
    pnodelist operator>>(const nodelist& n) const;
    // The child elements, in document order.
    pnodelist children() const;
    // An element's name, an attribute's name.
    std::u16string name() const;

    // An element's text content, an attribute's value.
    _value_t get_value() const;
    // The text and CDATA nodes right below an element, not those of its
    // child elements.
    std::u16string own_text() const;
    // The node's markup, without declaration.
    std::u16string get_xml() const;
    // How deep elements nest from this element down (this one counts 1);
    // 0 for an attribute or an empty node.
    size_t element_depth() const;

    bool empty() const { return !m_node && !m_attr; }

private:
    friend class pdocument;
    friend class pnodelist;
    pnode(std::shared_ptr<pugi::xml_document> doc, pugi::xml_node_struct* node, pugi::xml_attribute_struct* attr)
        : m_doc(std::move(doc)), m_node(node), m_attr(attr) {}

    std::shared_ptr<pugi::xml_document> m_doc;
    pugi::xml_node_struct* m_node = nullptr;       // the element, or the attribute's owner
    pugi::xml_attribute_struct* m_attr = nullptr;  // set for an attribute node
};

class pnodelist {
public:
    int32_t length() const { return static_cast<int32_t>(m_items.size()); }
    // Throws CIndexOutOfRangeException outside 0..length()-1.
    pnode item(int32_t i) const;

private:
    friend class pnode;
    friend class pdocument;
    std::vector<pnode> m_items;
};

} // namespace torva
