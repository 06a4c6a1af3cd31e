/*
 * Checks an XML document type by building, serialising, parsing and querying small documents.
 * Building runs through <<, which hands back the new element or attribute so that text can be
 * chained onto it; querying runs through >>, with checked_node for one node that must exist or
 * nodelist for zero or more. Where text has been put into a built document, normalize_text runs
 * before get_xml. Expected errors surface as exceptions, either at the << or >> that caused them
 * or in the parsing constructor. The tests share only two small helpers and no state, so they can
 * run in any order.
 */
#include "support/Xml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Guard.h"
#include "support/Text.h"

using namespace torva;

namespace {

std::string narrow(const std::u16string& s) { return to_utf8(s); }

// Builds <v a="text">text</v>, serialises it, parses it back.
struct TRoundTrip {
    // The serialised form, kept so that parsing starts from this string alone. The element text is
    // held by a child t of v, the attribute text by v itself.
    std::u16string xml;
    std::u16string elementText;
    std::u16string attributeText;
};

TRoundTrip RoundTrip(const std::u16string& text)
{
    TRoundTrip r;
    {
        pdocument doc;
        pnode root = doc << element(u"v");
        root << attribute(u"a") << text;
        root << element(u"t") << text;
        doc.normalize_text();
        r.xml = doc.get_root().get_xml();
    }
    // The building document has already been destroyed here, so the values below can come only
    // from the markup. Paths from a document begin with the root element's own name, hence v/t and
    // v/@a.
    pdocument back(r.xml);
    r.elementText = (back >> checked_node(u"v/t")).get_value().as_wstring();
    r.attributeText = (back >> checked_node(u"v/@a")).get_value().as_wstring();
    return r;
}

} // namespace

TEST(Xml, TextsRoundTripExactlyInElementsAndAttributes)
{
    // Line ends and tabs matter most here: a standard XML parser turns a raw CR into LF, and a raw
    // tab or line end in an attribute into a space, so these survive only if written as references
    // or read back without that change. Blank-only texts would be lost if whitespace were dropped.
    const std::vector<std::u16string> texts = {
        u"",
        u"plain",
        u"<>&\"'",
        u"a < b && c > d",
        u"&amp; stays literal",
        u"\r",
        u"\n",
        u"\r\n",
        u"line1\r\nline2\nline3\rline4",
        u"\t",
        u"a\tb",
        u" ",
        u"     ",
        u" \t\r\n ",
        u"  leading",
        u"trailing  ",
        std::u16string(u"\x01\x02\x03\x08\x0b\x0c\x0e\x1f", 8),
        u"\x7f\x80\x85\x9f",
        u"\xfffe\xffff\xfffd",
        u"\U0001F600 smile \U00010000\U0010FFFF",
        u"кириллица и 漢字",
        u"]]> not a section end",
        u"<![CDATA[x]]>",
        u"<!-- c -->",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(narrow(text));
        const TRoundTrip r = RoundTrip(text);
        EXPECT_EQ(r.elementText, text);
        EXPECT_EQ(r.attributeText, text);
    }
}

TEST(Xml, MarkupIsRootOnlyWithStandardEscapesAndReferences)
{
    pdocument doc;
    pnode root = doc << element(u"Version");
    root << element(u"Major") << u"7";
    root << element(u"Minor") << u"17";
    doc.normalize_text();
    EXPECT_EQ(doc.get_root().get_xml(), u"<Version><Major>7</Major><Minor>17</Minor></Version>");

    pdocument esc;
    pnode unit = esc << element(u"Unit");
    unit << attribute(u"type") << u"a\"b'<&>\t\n\r";
    unit << element(u"s") << u"a\"b'<&>\t\n\r\x01";
    unit << element(u"empty") << u"";
    unit << element(u"none");
    esc.normalize_text();
    // Escaping depends on the place. In the attribute, tab, LF and CR all become references; in
    // element text, tab and LF stay raw and only CR does, along with the control character 1. An
    // element given empty text serialises like one given none, as the last two show.
    EXPECT_EQ(esc.get_root().get_xml(),
              u"<Unit type=\"a&quot;b&apos;&lt;&amp;&gt;&#9;&#10;&#13;\">"
              u"<s>a&quot;b&apos;&lt;&amp;&gt;\t\n&#13;&#1;</s><empty/><none/></Unit>");
}

TEST(Xml, ZeroCharacterIsRefusedNotLost)
{
    pdocument doc;
    pnode root = doc << element(u"v");
    // The explicit length of 3 is needed: built from the pointer alone, the string would stop at
    // the zero and hold just "a", and nothing would throw.
    EXPECT_THROW(root << std::u16string(u"a\0b", 3), CArgumentException);
    EXPECT_THROW(root << attribute(u"x") << std::u16string(1, u'\0'), CArgumentException);
}

TEST(Xml, UnpairedSurrogateBecomesReplacementCharacter)
{
    // Not a character, so no XML (and no UTF-8 directory value) can hold it.
    const TRoundTrip r = RoundTrip(std::u16string(u"a") + char16_t(0xD800) + u"b");
    // The literal is split because a hex escape takes in as many hex digits as follow, and b is
    // one of them.
    EXPECT_EQ(r.elementText, u"a\xfffd" u"b");
    EXPECT_EQ(r.attributeText, u"a\xfffd" u"b");
}

TEST(Xml, ForeignFormsAreReadAsWritten)
{
    struct TCase {
        std::u16string xml;
        std::u16string path;
        std::u16string value;
    };
    // The value of an element is all the text beneath it in document order, CDATA included, so b
    // yields 1234567 while the 8 in its sibling h stays out. Where two elements match, the first
    // wins. CR LF and a raw tab in an attribute are kept as they stand. &#x1F600; and &#128512;
    // name the same character, each read as a surrogate pair.
    const std::vector<TCase> cases = {
        {u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a><b>x</b></a>", u"a/b", u"x"},
        {u"<a><b><![CDATA[<raw & text>]]></b></a>", u"a/b", u"<raw & text>"},
        {u"<a><b>one\r\ntwo</b></a>", u"a/b", u"one\r\ntwo"},
        {u"<a><b>   </b></a>", u"a/b", u"   "},
        {u"<a><b>&#x1F600;&#128512;</b></a>", u"a/b", u"\U0001F600\U0001F600"},
        {u"<a><b>&#1;&#x1f;</b></a>", u"a/b", u"\x01\x1f"},
        {u"<a x='single &apos;quoted&apos;'/>", u"a/@x", u"single 'quoted'"},
        {u"<a x=\"tab\there\"/>", u"a/@x", u"tab\there"},
        {u"<a>\n  <b>first</b>\n  <b>second</b>\n</a>", u"a/b", u"first"},
        {u"<a><b>x<c>y</c>z</b></a>", u"a/b", u"xyz"},
        {u"<a><b>1<c>2<d>3</d><e/>4<f>5<g>6</g></f></c>7</b><h>8</h></a>", u"a/b", u"1234567"},
        {u"<a><b><c/><![CDATA[x]]><d><e>y</e></d></b></a>", u"a/b", u"xy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.xml));
        pdocument doc(c.xml);
        EXPECT_EQ((doc >> checked_node(c.path)).get_value().as_wstring(), c.value);
    }
}

TEST(Xml, NumbersReadAsUnsigned)
{
    pdocument doc(u"<Version><Major>7</Major><Minor>4294967295</Minor></Version>");
    EXPECT_EQ((doc >> checked_node(u"Version/Major")).get_value().as_ulong(), 7u);
    // 4294967295 is 2^32 - 1, the largest 32-bit unsigned value; reading through a signed 32-bit
    // number could not hold it.
    EXPECT_EQ((doc >> checked_node(u"Version/Minor")).get_value().as_ulong(), 4294967295u);
}

TEST(Xml, CheckedNodeThatFindsNothingThrowsNamingThePath)
{
    pdocument doc(u"<Unit type=\"computer\"><a>1</a></Unit>");
    // Each path fails at a different point: a missing child, a missing attribute, a wrong root
    // name, a step below a leaf, and an attribute that sits on Unit but not on a.
    for (const std::u16string path : {u"Unit/b", u"Unit/@kind", u"Other/a", u"Unit/a/deeper", u"Unit/a/@type"}) {
        SCOPED_TRACE(narrow(path));
        try {
            (void)(doc >> checked_node(path));
            ADD_FAILURE() << "no exception";
        } catch (const CArgumentException& e) {
            EXPECT_NE(std::string(e.what()).find(narrow(path)), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("Node not found"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ((doc >> checked_node(u"Unit/@type")).get_value().as_wstring(), u"computer");
    // An empty step or an empty path is an error too, not a wildcard or the document itself.
    EXPECT_THROW((void)(doc >> checked_node(u"Unit//a")), CArgumentException);
    EXPECT_THROW((void)(doc >> checked_node(u"")), CArgumentException);
}

TEST(Xml, TextThatIsNotWellFormedThrowsWithErrorAndOffset)
{
    struct TCase {
        std::u16string text;
        std::string offset;
    };
    const std::vector<TCase> cases = {
        {u"ReadBackupInfo failed!", ""},
        {u"", ""},
        {u"<a><b></a>", ""},
        {u"<a>", ""},
        {u"<a x=\"1></a>", ""},
        // The offset counts UTF-16 code units, so text before the fault
        // that takes several UTF-8 bytes does not shift it.
        {u"<a>\U0001F600\U0001F600</b>", "at offset 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.text));
        try {
            pdocument doc(c.text);
            ADD_FAILURE() << "no exception";
        } catch (const CArgumentException& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("Not well-formed XML: "), std::string::npos) << what;
            // An empty offset in the table means that some offset must be reported, whichever it
            // is. In the last case <a> takes units 0 to 2, the two surrogate pairs 3 to 6 and </ 7
            // and 8, so the wrong name b is at 9; counted in UTF-8 bytes it would be at 13.
            EXPECT_NE(what.find(c.offset.empty() ? "at offset " : c.offset), std::string::npos) << what;
        }
    }
}

TEST(Xml, NodeListsInDocumentOrder)
{
    pdocument doc(u"<Unit><L><string>b</string><other/><string></string><string>b</string></L><E/></Unit>");
    pnode list = doc >> checked_node(u"Unit/L");
    const pnodelist strings = list >> nodelist(u"string");
    // Both equal "b" entries and the empty one count, while other is skipped. An ASSERT stops the
    // test here on a wrong length, before the items are read.
    ASSERT_EQ(strings.length(), 3);
    EXPECT_EQ(strings.item(0).get_value().as_wstring(), u"b");
    EXPECT_EQ(strings.item(1).get_value().as_wstring(), u"");
    EXPECT_EQ(strings.item(2).get_value().as_wstring(), u"b");
    EXPECT_THROW((void)strings.item(3), CIndexOutOfRangeException);
    EXPECT_THROW((void)strings.item(-1), CIndexOutOfRangeException);

    EXPECT_EQ(((doc >> checked_node(u"Unit/E")) >> nodelist(u"string")).length(), 0);
    // From a node, the path starts at its children, so the root's own name is left out. No match
    // gives an empty list, where checked_node would throw.
    EXPECT_EQ((doc.get_root() >> nodelist(u"L/string")).length(), 3);
    EXPECT_EQ((doc.get_root() >> nodelist(u"missing")).length(), 0);
}

TEST(Xml, BuildingAppendsInOrderAndTextReplacesContent)
{
    pdocument doc;
    pnode root = doc << element(u"r");
    // Adding an element appends even when the name repeats, so two x result. Text and attributes
    // replace: "new" displaces "old", the empty text clears "second" to leave <x/>, and k ends as
    // 2.
    pnode first = root << element(u"x");
    first << u"old";
    first << u"new";
    (root << element(u"x") << u"second") << u"";
    root << attribute(u"k") << u"1";
    root << attribute(u"k") << u"2";
    doc.normalize_text();
    EXPECT_EQ(doc.get_root().get_xml(), u"<r k=\"2\"><x>new</x><x/></r>");
    // A second root replaces the first.
    doc << element(u"s");
    EXPECT_EQ(doc.get_root().get_xml(), u"<s/>");
}

TEST(Xml, NodesKeepTheirDocumentAlive)
{
    pnode node;
    {
        pdocument doc(u"<a><b>kept</b></a>");
        // Only the node outlives the inner block, so it must hold on to whatever it needs of the
        // document. Its get_xml covers just its own subtree, without the enclosing a.
        node = doc >> checked_node(u"a/b");
    }
    EXPECT_EQ(node.get_value().as_wstring(), u"kept");
    EXPECT_EQ(node.get_xml(), u"<b>kept</b>");
}

TEST(Xml, EmptyDocumentAndBadNames)
{
    pdocument doc;
    // A document built without text has an empty root and serialises to nothing, whereas parsing
    // an empty string throws.
    EXPECT_TRUE(doc.get_root().empty());
    EXPECT_EQ(doc.get_root().get_xml(), u"");
    EXPECT_THROW(doc << element(u""), CArgumentException);
    EXPECT_THROW(doc << element(u"a b"), CArgumentException);
    EXPECT_THROW(doc << element(u"1a"), CArgumentException);
    pnode root = doc << element(u"ok");
    EXPECT_THROW(root << element(u"<x>"), CArgumentException);
    EXPECT_THROW(root << attribute(u"a=b"), CArgumentException);
}

// A crafted text nests elements far deeper than any stack would hold a
// recursion: its text is gathered, and its depth measured, all the same.
TEST(Xml, DeeplyNestedTextIsReadWithoutRecursion)
{
    const size_t depth = 200000;
    std::u16string xml;
    for (size_t i = 0; i < depth; ++i) xml += u"<v>";
    xml += u"deep";
    for (size_t i = 0; i < depth; ++i) xml += u"</v>";
    pdocument doc(xml);
    EXPECT_EQ(doc.get_root().get_value().as_wstring(), u"deep");
    // Each v holds just one child element, so the depth equals the number of opening tags.
    EXPECT_EQ(doc.get_root().element_depth(), depth);
}

TEST(Xml, ElementDepthCountsElementsOnly)
{
    const struct {
        const char16_t* xml;
        size_t depth;
    } cases[] = {
        {u"<a/>", 1},
        {u"<a>text<!-- c --><![CDATA[x]]></a>", 1},
        {u"<a><b/><c><d>x</d></c><e/></a>", 3},
        {u"<a><b><c><d/></c></b><e/></a>", 4},
        {u"<a><b/><b/><b><c/></b></a>", 3},
    };
    // Depth is the longest chain of elements, counting the starting one: in the third case a, c, d
    // gives 3, and the shallower e that follows does not lower it.
    for (const auto& c : cases) EXPECT_EQ(pdocument(c.xml).get_root().element_depth(), c.depth) << narrow(c.xml);
    // An attribute and a node that refers to nothing contain no element, not even themselves, so
    // both give 0 rather than throwing.
    EXPECT_EQ((pdocument(u"<a x='1'/>") >> checked_node(u"a/@x")).element_depth(), 0u);
    EXPECT_EQ(pnode().element_depth(), 0u);
}
