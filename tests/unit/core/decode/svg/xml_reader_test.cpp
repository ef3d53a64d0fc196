// The XML reader: its fault texts with positions, entity expansion and its
// bounds, namespaces and the normalisation of text and attribute values.

#include "core/decode/svg/xml_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "core/decode/svg/svg_caps.h"

namespace iw {
namespace {

// A parse that unexpectedly succeeds returns a text no fault message can equal, so the calling
// case fails on the message comparison instead of reading an error from a success; every fault
// must be of kind DecodeFailed.
std::string error_of(std::string_view text) {
  auto r = parse_xml(text);
  if (r) return "(parsed)";
  EXPECT_EQ(r.error().kind, ErrorKind::DecodeFailed);
  return r.error().message;
}

// The text of the first child of the root, which the cases make a text node.
std::string root_text(const XmlDocument& d) {
  // A text node keeps its text in `name`; `kXmlNone` marks a root without children, which gives an
  // empty string.
  const uint32_t c = d.nodes[0].first_child;
  return c == kXmlNone ? "" : d.nodes[c].name;
}

// `name` only labels the case in the trace; `message` is compared as a whole, so positions and
// wording must match exactly.
struct FaultCase {
  const char* name;
  std::string_view xml;
  std::string_view message;
};

// Positions read line:column, both from 1, and point at the start of the faulty token; in
// "<a></b>" the '<' of "</b>" is the fourth character, hence 1:4. A fault found while expanding an
// entity is placed at the reference itself: in the '<' through-an-entity case the '&' of "&e;" is
// character 42. Columns count characters, so in "<a é='1' é='2'/>" the second 'é' is column 10
// though it starts at byte 11. Faults at the end of input carry no position.
TEST(XmlReader, MalformedDocumentsGiveTheirFaultTextAndPosition) {
  const FaultCase cases[] = {
      {"empty", "", "the document does not have a root node"},
      {"only a comment", "<!-- c -->\n", "the document does not have a root node"},
      {"root never closed", "<a><b/>", "the root node was opened but never closed"},
      {"cut inside a tag", "<a x='1", "unexpected end of stream"},
      {"cut inside a comment", "<a><!-- x", "unexpected end of stream"},
      {"wrong close tag", "<a></b>", "expected 'a' tag, not 'b' at 1:4"},
      {"wrong close tag deeper", "<a>\n  <b></c></a>", "expected 'b' tag, not 'c' at 2:6"},
      {"unknown entity", "<a>&foo;</a>", "unknown entity reference 'foo' at 1:4"},
      {"entity without name", "<a>&;</a>", "malformed entity reference at 1:4"},
      {"entity without semicolon", "<a>&amp </a>", "malformed entity reference at 1:4"},
      {"bad hex reference", "<a>x&#xZ;</a>", "malformed entity reference at 1:5"},
      {"reference to a non-XML character", "<a b='&#0;'/>", "a non-XML character '\\u{0}' found at 1:7"},
      {"control character in text", "<a>\x01</a>", "a non-XML character '\\u{1}' found at 1:4"},
      {"U+FFFE in an attribute", "<a b='\xEF\xBF\xBE'/>", "a non-XML character '\\u{fffe}' found at 1:7"},
      {"'<' in an attribute", "<a b='<'/>", "unescaped '<' found at 1:7"},
      {"'<' through an entity in an attribute",
       "<!DOCTYPE a [<!ENTITY e '&#60;'>]><a b='x&e;'/>", "unescaped '<' found at 1:42"},
      {"repeated attribute", "<a b='1' b='2'/>", "attribute 'b' at 1:10 is already defined"},
      {"repeated attribute through two prefixes",
       "<a xmlns:p='u' xmlns:q='u' p:x='1' q:x='2'/>", "attribute 'q:x' at 1:36 is already defined"},
      {"column counts characters, not bytes", "<a \xC3\xA9='1' \xC3\xA9='2'/>",
       "attribute '\xC3\xA9' at 1:10 is already defined"},
      {"xml prefix rebound", "<a xmlns:xml='http://x'/>", "'xml' namespace prefix mapped to wrong URI at 1:4"},
      {"xml namespace for another prefix", "<a xmlns:p='http://www.w3.org/XML/1998/namespace'/>",
       "the 'xml' namespace URI is used for not 'xml' prefix at 1:4"},
      {"xmlns namespace declared", "<a xmlns='http://www.w3.org/2000/xmlns/'/>",
       "the 'xmlns' URI is used at 1:4, but it must not be declared"},
      {"xmlns prefix on an element", "<xmlns:a/>", "the 'xmlns' prefix is used at 1:2, but it must not be"},
      {"prefix declared twice", "<a xmlns:p='u' xmlns:p='v'/>", "namespace 'p' at 1:16 is already defined"},
      {"unknown element prefix", "<a><p:b/></a>", "an unknown namespace prefix 'p' at 1:5"},
      {"unknown attribute prefix", "<a q:b='1'/>", "an unknown namespace prefix 'q' at 1:4"},
      {"prefix out of scope", "<a><b xmlns:p='u'/><p:c/></a>", "an unknown namespace prefix 'p' at 1:21"},
      {"second root", "<a/><b/>", "unknown token at 1:5"},
      {"text after the root", "<a/>text", "unknown token at 1:5"},
      {"late XML declaration", "<a/>\n<?xml version='1.0'?>", "unexpected XML declaration at 2:1"},
      {"bad version", "<?xml version='2.0'?><a/>", "expected '1.' at 1:16"},
      {"declaration without version", "<?xml encoding='UTF-8'?><a/>", "expected 'version' at 1:7"},
      {"name starting with a digit", "<1a/>", "invalid name token at 1:2"},
      {"name with two colons", "<a:b:c/>", "invalid name token at 1:2"},
      {"element local part starting with a digit", "<a:1b xmlns:a='u'/>", "invalid name token at 1:2"},
      {"attribute local part starting with a digit", "<a xmlns:p='' p:1b='x'/>", "invalid name token at 1:15"},
      {"prefix bound to no namespace names a plain attribute", "<a xmlns:p='' b='1' p:b='2'/>",
       "attribute 'p:b' at 1:21 is already defined"},
      {"attributes without space", "<a b='1'c='2'/>", "expected a whitespace not 'c' at 1:9"},
      {"attribute without value", "<a b/>", "expected '=' not '/' at 1:5"},
      {"unquoted value", "<a b=1/>", "expected a quote not '1' at 1:6"},
      {"slash not closing the tag", "<a/ >", "expected '>' not ' ' at 1:4"},
      {"bad external id", "<!DOCTYPE a FOO><a/>", "invalid ExternalID at 1:13"},
      {"external entity", "<!DOCTYPE a [<!ENTITY e SYSTEM 'x.svg'>]><a>&e;</a>",
       "entity resolver failed at 1:45: external entities are not loaded"},
      {"double dash in a comment", "<a><!-- a -- b --></a>", "comment at 1:4 contains '--'"},
      {"comment ending in three dashes", "<a><!-- a ---></a>", "comment at 1:4 contains '--'"},
      {"']]>' in text", "<a>x]]></a>", "']]>' at 1:5 is not allowed inside a character data"},
      {"unknown markup", "<a><!FOO></a>", "unknown token at 1:4"},
      {"second doctype", "<!DOCTYPE a><!DOCTYPE a><a/>", "unknown token at 1:13"},
      {"entity refers to itself", "<!DOCTYPE a [<!ENTITY e 'x&e;'>]><a>&e;</a>",
       "a possible entity reference loop is detected at 1:37"},
      {"two entities refer to each other", "<!DOCTYPE a [<!ENTITY e '&f;'><!ENTITY f '&e;'>]>\n<a b='&e;'/>",
       "a possible entity reference loop is detected at 2:7"},
      {"entity closes an outer element", "<!DOCTYPE a [<!ENTITY e '</a>'>]><a>&e;</a>",
       "unexpected close tag at 1:37"},
      {"entity leaves an element open", "<!DOCTYPE a [<!ENTITY e '<b>'>]><a>&e;</a>", "unexpected end of stream"},
      {"prefix declared twice among others", "<a xmlns:p='u' xmlns:q='u' xmlns:r='u' xmlns:q='v'/>",
       "namespace 'q' at 1:40 is already defined"},
      {"prefix bound by the parent may be bound again, but not twice",
       "<a xmlns:p='u'><b xmlns:p='v' xmlns:p='w'/></a>", "namespace 'p' at 1:31 is already defined"},
      {"default namespace declared twice", "<a xmlns='u' xmlns:p='v' xmlns='w'/>",
       "attribute 'xmlns' at 1:26 is already defined"},
      {"inner binding ends with its element", "<a><b xmlns:p='u'><c xmlns:p='v'/><p:d/></b><p:e/></a>",
       "an unknown namespace prefix 'p' at 1:46"},
      {"repeated attribute among many", "<a a='' b='' c='' d='' e='' f='' g='' h='' i='' b=''/>",
       "attribute 'b' at 1:49 is already defined"},
      {"repeated attribute among many through two prefixes",
       "<a xmlns:p='u' xmlns:q='u' a='' b='' c='' d='' e='' f='' g='' p:x='' h='' q:x=''/>",
       "attribute 'q:x' at 1:75 is already defined"},
      {"unknown prefix before a repeated attribute", "<a a='' b='' c='' d='' e='' f='' g='' h='' z:i='' a=''/>",
       "an unknown namespace prefix 'z' at 1:44"},
  };
  // SCOPED_TRACE prints the failing case's name, since every case shares one assertion.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(c.xml), c.message);
  }
}

// The document uses a declaration, a DOCTYPE with nested entities, CDATA, a comment, a processing
// instruction, character references and a two-byte character, so cuts fall inside each kind of
// construct.
TEST(XmlReader, EveryTruncationFailsCleanly) {
  const std::string doc =
      "<?xml version='1.0' encoding='UTF-8'?>\n"
      "<!DOCTYPE svg [<!ENTITY a 'x&b;'><!ENTITY b \"<g id='q'/>\"><!ENTITY c '&#60;rect/>'>]>\n"
      "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' viewBox='0 0 5 5'>"
      "<style><![CDATA[ .a { fill: url(#g) } ]]></style><!-- c --><?pi x?>"
      "<g xlink:href='#q' class='&#233;&amp;'>&a;&c;\xC3\xA9<use href='#q'/></g></svg>";
  // The whole document must parse first; otherwise a failing prefix could not be blamed on the
  // cut. The second parse runs only to print the message when this fails.
  ASSERT_TRUE(parse_xml(doc)) << parse_xml(doc).error().message;
  // Prefixes run from the empty one up to one byte short, and the full length is never tried.
  for (size_t n = 0; n < doc.size(); ++n) {
    if ((static_cast<unsigned char>(doc[n]) & 0xC0) == 0x80) continue;  // keep the prefix valid UTF-8
    SCOPED_TRACE(n);
    EXPECT_FALSE(parse_xml(doc.substr(0, n)));
  }
}

TEST(XmlReader, ExpansionBombsStopAtTheCaps) {
  // Ten levels of ten references: 10^10 characters if expanded.
  std::string deep = "<!DOCTYPE a [<!ENTITY e0 'xxxxxxxxxx'>";
  for (int i = 1; i <= 9; ++i) {
    deep += "<!ENTITY e" + std::to_string(i) + " '";
    for (int k = 0; k < 10; ++k) deep += "&e" + std::to_string(i - 1) + ";";
    deep += "'>";
  }
  deep += "]><a>&e9;</a>";
  // 48 characters is the message up to "at ", so only the wording is checked and not where the
  // expansion cap fires; a size bomb reports the same text as a loop.
  EXPECT_EQ(error_of(deep).substr(0, 48), "a possible entity reference loop is detected at ");

  // A chain longer than the depth cap, each level used once.
  std::string chain = "<!DOCTYPE a [<!ENTITY c0 'x'>";
  // Each level adds a single reference and the text at the bottom is one 'x', so the expansion
  // stays tiny and only the nesting depth can stop it.
  for (uint32_t i = 1; i <= kMaxEntityDepth; ++i) {
    chain += "<!ENTITY c" + std::to_string(i) + " '&c" + std::to_string(i - 1) + ";'>";
  }
  chain += "]><a>&c" + std::to_string(kMaxEntityDepth) + ";</a>";
  EXPECT_EQ(error_of(chain).substr(0, 48), "a possible entity reference loop is detected at ");

  // kMaxXmlNodes children plus the root `r` make one node over the cap; this message has no
  // position.
  std::string many = "<r>";
  for (uint32_t i = 0; i < kMaxXmlNodes; ++i) many += "<a/>";
  many += "</r>";
  EXPECT_EQ(error_of(many), "nodes limit reached");
}

// Several parses share the bounds of one document through an XmlBudget: each
// draws what it used, whether it succeeds or not, and a parse that needs more
// than is left fails with the text of a document over the bound on its own,
// telling the budget so; other faults do not.
TEST(XmlReader, ParsesDrawOnASharedBudget) {
  // A field holding what is left before the parse is set on the budget, then compared with the
  // `_after` field once the parse has drawn on it.
  struct Case {
    const char* name;
    std::string_view xml;
    uint64_t entity_bytes, nodes;  // left before the parse
    std::string_view message;      // empty: parses
    bool ran_out;
    uint64_t entity_bytes_after, nodes_after;
  };
  // In the first case "xyz" is drawn twice, taking 6 bytes from 6, and the nodes a, text, b and
  // text take 4 from 5, leaving 0 and 1. In the malformed case a, text, b and c draw 4 nodes from
  // 100 before the close-tag fault, leaving 96. In the expansion case the second "&e;" at 1:39
  // needs 3 bytes with 2 left, so ran_out is set. A loop or an overly deep chain spends bytes but
  // leaves ran_out false.
  const Case cases[] = {
      {"within what is left", "<!DOCTYPE a [<!ENTITY e 'xyz'>]><a>&e;<b/>&e;</a>", 6, 5, "", false, 0, 1},
      {"nodes past what is left", "<a><b/><c/></a>", 100, 2, "nodes limit reached", true, 100, 0},
      {"expansion past what is left", "<!DOCTYPE a [<!ENTITY e 'xyz'>]><a>&e;&e;</a>", 5, 100,
       "a possible entity reference loop is detected at 1:39", true, 0, 99},
      {"a loop is the document's own fault", "<!DOCTYPE a [<!ENTITY e 'x&e;'>]><a>&e;</a>", 100, 100,
       "a possible entity reference loop is detected at 1:37", false, 92, 99},
      {"a chain too deep is too",
       "<!DOCTYPE a [<!ENTITY a '&b;'><!ENTITY b '&c;'><!ENTITY c '&d;'><!ENTITY d '&e;'><!ENTITY e '&f;'>"
       "<!ENTITY f '&g;'><!ENTITY g '&h;'><!ENTITY h '&i;'><!ENTITY i '&j;'><!ENTITY j '&k;'><!ENTITY k 'x'>]>"
       "<r>&a;</r>",
       100, 100, "a possible entity reference loop is detected at 1:204", false, 69, 99},
      {"a malformed document still spends what it used", "<a>text<b/><c></a>", 100, 100,
       "expected 'c' tag, not 'a' at 1:15", false, 100, 96},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XmlBudget budget;
    budget.entity_bytes = c.entity_bytes;
    budget.nodes = c.nodes;
    auto r = parse_xml(c.xml, budget);
    // An empty expected message means the parse must succeed.
    EXPECT_EQ(r ? "" : r.error().message, c.message);
    EXPECT_EQ(budget.ran_out, c.ran_out);
    EXPECT_EQ(budget.entity_bytes, c.entity_bytes_after);
    EXPECT_EQ(budget.nodes, c.nodes_after);
  }

  // Two documents that each fit the bounds of one, but not together.
  std::string half = "<!DOCTYPE a [<!ENTITY e '" + std::string(1024, 'x') + "'>]><a>";
  // Each reference adds 1024 bytes, so `kMaxEntityExpansionBytes / 2048 + 1` of them expand to a
  // little more than half the cap: one document fits, two on one budget do not.
  for (uint64_t i = 0; i < kMaxEntityExpansionBytes / 2048 + 1; ++i) half += "&e;";
  half += "</a>";
  XmlBudget shared;
  ASSERT_TRUE(parse_xml(half, shared));
  EXPECT_FALSE(shared.ran_out);
  // `error_of` parses with its own default budget, so the same document alone still fits the
  // bounds.
  EXPECT_EQ(error_of(half), "(parsed)");
  // The shared budget keeps what the first parse left, so the second runs out and reports the
  // expansion text.
  EXPECT_EQ(parse_xml(half, shared).error().message.substr(0, 48), "a possible entity reference loop is detected at ");
  EXPECT_TRUE(shared.ran_out);
}

// The cases below cover several rules. An entity expands inside the xmlns value. "rect" expands
// into an element whose own attribute holds a further reference. A repeated declaration of `ns`
// and a redefinition of the predefined `lt` are ignored. ELEMENT and ATTLIST declarations are
// skipped, and the '>' inside the quoted '1>2' must not end the ATTLIST.
TEST(XmlReader, EntitiesExpandIntoTextElementsAndAttributes) {
  auto r = parse_xml(
      "<?xml version='1.0' encoding='UTF-8' standalone='no'?>\n"
      "<!DOCTYPE svg PUBLIC '-//W3C//DTD SVG 1.1//EN' 'http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd' [\n"
      "  <!ENTITY ns 'http://www.w3.org/2000/svg'>\n"
      "  <!ENTITY fill 'red'>\n"
      "  <!ENTITY rect '<rect fill=\"&fill;\"/>'>\n"
      "  <!ENTITY ns 'ignored: the first declaration binds'>\n"
      "  <!ENTITY lt 'ignored: predefined'>\n"
      "  <!ELEMENT svg ANY>\n"
      "  <!ATTLIST svg width CDATA '1>2'>\n"
      "]>\n"
      "<svg xmlns='&ns;'>&rect;&#65;&lt;&#x42;</svg>");
  ASSERT_TRUE(r) << r.error().message;
  const XmlDocument& d = *r;
  // Three nodes, svg, rect and one text node, show that "&#65;", "&lt;" and "&#x42;" join into a
  // single text "A<B" and not three nodes.
  ASSERT_EQ(d.nodes.size(), 3u);
  EXPECT_EQ(d.namespace_of(d.nodes[0]), "http://www.w3.org/2000/svg");
  const XmlNode& rect = d.nodes[d.nodes[0].first_child];
  EXPECT_EQ(rect.name, "rect");
  EXPECT_EQ(d.namespace_of(rect), "http://www.w3.org/2000/svg");
  // `attribute` takes a node index, a namespace URI and a local name. The unprefixed `fill` has no
  // namespace, even though its element sits in the default namespace.
  ASSERT_NE(d.attribute(d.nodes[0].first_child, "", "fill"), nullptr);
  EXPECT_EQ(*d.attribute(d.nodes[0].first_child, "", "fill"), "red");
  ASSERT_NE(rect.next_sibling, kXmlNone);
  EXPECT_EQ(d.nodes[rect.next_sibling].kind, XmlNodeKind::Text);
  EXPECT_EQ(d.nodes[rect.next_sibling].name, "A<B");
}

TEST(XmlReader, TextAndAttributeValuesAreNormalised) {
  // The byte-order mark is skipped. In the attribute, the tab and the CR LF pair each become one
  // space, while "&#10;" stays a newline. In text, CR LF and a lone CR both become "\n", and CDATA
  // is taken literally and merged with the text around it into one node.
  auto r = parse_xml("\xEF\xBB\xBF<a b='x\ty\r\nz&#10;'>one\r\ntwo\rthree<![CDATA[<&>]]>four</a>");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r->attribute(0, "", "b"), "x y z\n");
  EXPECT_EQ(root_text(*r), "one\ntwo\nthree<&>four");

  // Positions after a byte-order mark start at column 1.
  EXPECT_EQ(error_of("\xEF\xBB\xBF<a></b>"), "expected 'a' tag, not 'b' at 1:4");
}

TEST(XmlReader, NamespacesResolveThroughScopes) {
  // `xmlns=''` takes away the default namespace for `g` and everything inside it. The `xml` prefix
  // is bound without any declaration. `x:rect` resolves through the root's binding to the xlink
  // URI.
  auto r = parse_xml(
      "<svg xmlns='http://www.w3.org/2000/svg' xmlns:x='http://www.w3.org/1999/xlink'>"
      "<g xmlns=''><use x:href='#a' xml:space='preserve' plain='1'/></g><x:rect/></svg>");
  ASSERT_TRUE(r) << r.error().message;
  const XmlDocument& d = *r;
  const uint32_t g = d.nodes[0].first_child;
  const uint32_t use = d.nodes[g].first_child;
  EXPECT_EQ(d.namespace_of(d.nodes[g]), "");
  EXPECT_EQ(d.namespace_of(d.nodes[use]), "");
  ASSERT_NE(d.attribute(use, "http://www.w3.org/1999/xlink", "href"), nullptr);
  EXPECT_EQ(*d.attribute(use, "http://www.w3.org/1999/xlink", "href"), "#a");
  EXPECT_NE(d.attribute(use, kXmlNamespace, "space"), nullptr);
  EXPECT_NE(d.attribute(use, "", "plain"), nullptr);
  // An unprefixed attribute has no namespace, so "href" without the xlink URI is not found.
  EXPECT_EQ(d.attribute(use, "", "href"), nullptr);
  const XmlNode& rect = d.nodes[d.nodes[g].next_sibling];
  EXPECT_EQ(rect.name, "rect");
  EXPECT_EQ(d.namespace_of(rect), "http://www.w3.org/1999/xlink");
  // Namespace declarations are not attributes.
  EXPECT_EQ(d.nodes[0].attr_end - d.nodes[0].attr_begin, 0u);
}

// An inner declaration hides the outer one of its prefix only inside its
// element; the outer one is back after it, however many are open.
TEST(XmlReader, InnerBindingsHideOuterOnesForTheirScope) {
  // `j` declares `p` itself and resolves to u4. `h` and `k`, after `b` and `i` have closed, fall
  // back to the root's u1 and d1.
  auto r = parse_xml(
      "<a xmlns='d1' xmlns:p='u1'><b xmlns:p='u2' xmlns='d2'><p:c/><c/><p:e xmlns:p='u3'><p:f/></p:e>"
      "<p:g/></b><p:h/><h/><i xmlns=''><p:j xmlns:p='u4'/></i><p:k/></a>");
  ASSERT_TRUE(r) << r.error().message;
  const XmlDocument& d = *r;
  struct Expected {
    std::string_view name, ns;
  };
  // Nodes are stored in document order, opening tag by opening tag. The document has no text, so
  // there is one node for each element.
  const Expected expected[] = {{"a", "d1"}, {"b", "d2"}, {"c", "u2"}, {"c", "d2"}, {"e", "u3"}, {"f", "u3"},
                               {"g", "u2"}, {"h", "u1"}, {"h", "d1"}, {"i", ""},   {"j", "u4"}, {"k", "u1"}};
  // The count equals the number of elements, so a stray text or declaration node would fail here
  // before the per-node checks.
  ASSERT_EQ(d.nodes.size(), std::size(expected));
  for (size_t i = 0; i < d.nodes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d.nodes[i].name, expected[i].name);
    EXPECT_EQ(d.namespace_of(d.nodes[i]), expected[i].ns);
  }

  // Wide elements before narrower ones do not change how duplicates are found.
  std::string wide = "<r><g";
  // A thousand distinct attributes on one element come before elements with nine, so the duplicate
  // check must not keep anything from the wide element.
  for (int i = 0; i < 1000; ++i) wide += " a" + std::to_string(i) + "=''";
  wide += "/>";
  for (int i = 0; i < 3; ++i) wide += "<g a='' b='' c='' d='' e='' f='' g='' h='' i=''/>";
  ASSERT_TRUE(parse_xml(wide + "</r>"));
  // Only "attribute 'a' " is compared, so the position in the message does not matter here; the
  // repeated `a` is the tenth attribute.
  EXPECT_EQ(error_of(wide + "<g a='' b='' c='' d='' e='' f='' g='' h='' i='' a=''/></r>").substr(0, 14),
            "attribute 'a' ");
}

}  // namespace
}  // namespace iw
