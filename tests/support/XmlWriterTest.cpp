#include "support/XmlWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Guard.h"
#include "support/Text.h"
#include "support/Xml.h"

using namespace torva;

namespace {

// One shape of unit markup, <Unit type=T><a>X</a><m><string>X</string><string/></m><e/></Unit>,
// once through a document and once written straight; texts in both places.
std::u16string ThroughDocument(const std::u16string& text)
{
    pdocument doc;
    pnode root = doc << element(u"Unit");
    root << attribute(u"type") << text;
    root << element(u"a") << text;
    pnode m = root << element(u"m");
    (m << element(u"string")) << text;
    (m << element(u"string")) << u"";
    root << element(u"e");
    doc.normalize_text();
    return doc.get_root().get_xml();
}

std::u16string Written(const std::u16string& text)
{
    std::u16string xml;
    xml_writer out(xml);
    out.start(u"Unit");
    out.attribute(u"type", text);
    out.start(u"a");
    out.text(text);
    out.end();
    out.start(u"m");
    out.start(u"string");
    out.text(text);
    out.end();
    out.start(u"string");
    out.text(u"");
    out.end();
    out.end();
    out.start(u"e");
    out.end();
    out.end();
    return xml;
}

} // namespace

TEST(XmlWriter, WritesWhatADocumentSerialisesTo)
{
    const std::vector<std::u16string> texts = {
        u"",
        u"plain text",
        u"a&b<c>d\"e'f;&amp;",
        u"\t\n\r \r\n",
        u"   ",
        std::u16string{0x01, 0x08, 0x0B, 0x0C, 0x1F, 0x7F, 0x80, 0x85, 0x9F, 0xA0},
        std::u16string{u'x', 0xFFFE, 0xFFFF, 0xFFFD, 0xFEFF},
        u"Gr\u00FC\u00DFe \u03A9 \u4E2D",
        std::u16string{u'a', 0xD83D, 0xDE00, u'b'},  // a pair: one character
        std::u16string{u'a', 0xD83D, u'b'},          // a lone high half
        std::u16string{u'a', 0xDE00, u'b'},          // a lone low half
        std::u16string{0xDE00, 0xD83D},              // halves in the wrong order
        std::u16string{u'a', 0xD83D},                // a high half at the end
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(to_utf8(text));
        const std::u16string expected = ThroughDocument(text);
        EXPECT_EQ(Written(text), expected);
        // The written form still reads back as the document read it.
        EXPECT_EQ(pdocument(Written(text)).get_root().get_xml(), expected);
    }
}

TEST(XmlWriter, ControlCharactersBecomeReferencesUpToTheirBoundaries)
{
    // On each side of the C0, DEL and C1 boundaries: 0x1F, 0x20, 0x7E, 0x7F, 0x9F, 0xA0.
    const std::u16string text{0x1F, 0x20, 0x7E, 0x7F, 0x9F, 0xA0};
    std::u16string xml;
    xml_escape(xml, text, false);
    EXPECT_EQ(xml, u"&#31; ~&#127;&#159;\u00A0");
}

TEST(XmlWriter, NulIsRefusedLikeTheDocumentRefusesIt)
{
    const std::u16string text{u'a', 0, u'b'};
    EXPECT_THROW(ThroughDocument(text), CArgumentException);
    for (bool inAttribute : {false, true}) {
        std::u16string xml;
        xml_writer out(xml);
        out.start(u"v");
        if (inAttribute) EXPECT_THROW(out.attribute(u"a", text), CArgumentException);
        else EXPECT_THROW(out.text(text), CArgumentException);
    }
}
