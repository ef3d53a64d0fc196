// The clean document handed to the renderer: what is kept, what is dropped.

#include "core/decode/svg/svg_sanitizer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace iw {
namespace {

// The root every clean_body result must begin with. The sanitiser writes both namespace
// declarations itself and takes width and height from the SvgSize it is given, here 4 and 2.5, so
// the input root's width='99' never appears; clean_body strips this prefix to leave only the body.
constexpr std::string_view kRootOut =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"4\" "
    "height=\"2.5\">";

// The clean body of a document with `body` inside a plain root.
std::string clean_body(std::string_view body) {
  // The root declares both namespaces, so an xlink:href in a case body is the XLink attribute. Its
  // width of 99 differs from the size passed below, so the output root shows which of the two the
  // sanitiser wrote.
  const std::string xml =
      "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='99'>" +
      std::string(body) + "</svg>";
  auto doc = parse_xml(xml);
  EXPECT_TRUE(doc) << doc.error().message;
  if (!doc) return "";
  // A fresh budget on each call, sized by the default input pixel limit, so no case draws on what
  // an earlier case spent.
  SvgBudget budget(ResolvedLimits{}.limitInputPixels);
  auto out = sanitize_svg(*doc, SvgSize{4, 2.5f}, ResolvedLimits{}, budget, 0);
  EXPECT_TRUE(out) << out.error().message;
  if (!out) return "";
  // A root other than kRootOut, or a missing closing tag, fails here; the substring below would
  // then cut at the wrong places.
  EXPECT_TRUE(out->starts_with(kRootOut)) << *out;
  EXPECT_TRUE(out->ends_with("</svg>")) << *out;
  // Drops the opening root tag and the six characters of "</svg>". An output of kRootOut followed
  // by "<rect></rect></svg>" gives "<rect></rect>", and an empty body gives empty text.
  return out->substr(kRootOut.size(), out->size() - kRootOut.size() - 6);
}

// One table row: a label for SCOPED_TRACE, the body placed inside the root, and the exact text
// expected between the clean root tags. The string_view fields point at literals, which live for
// the whole program.
struct Case {
  const char* name;
  std::string_view body;
  std::string_view clean;
};

// Each row checks one rule through clean_body. The expected text is byte-exact, so each check also
// covers double quotes on values, input attribute order, and empty elements written as an open and
// a close tag.
TEST(SvgSanitizer, KeepsOnlyWhatTheRendererMayUse) {
  const Case cases[] = {
      {"text draws nothing", "<text x='1'>hi<tspan>there</tspan></text><textPath/><rect/>", "<rect></rect>"},
      {"no script, foreign content, animation, fonts or metadata",
       "<script>alert(1)</script><foreignObject><p/></foreignObject><animate/><set/><font/><title>t</title>"
       "<metadata/><desc/>",
       ""},
      {"other namespaces go, elements and attributes",
       "<x:g xmlns:x='urn:x'><rect/></x:g><rect xmlns:x='urn:x' x:a='1' xml:space='preserve'/>", "<rect></rect>"},
      {"event attributes go", "<rect onclick='x()' onload='y()' width='1'/>", "<rect width=\"1\"></rect>"},
      {"fragment references stay", "<use href='#a'/><use xlink:href=' #b '/>",
       "<use xlink:href=\"#a\"></use><use xlink:href=\"#b\"></use>"},
      {"href wins over xlink:href", "<use href='#a' xlink:href='#b'/>", "<use xlink:href=\"#a\"></use>"},
      {"files and URLs are never referenced",
       "<use href='other.svg#a'/><image xlink:href='file:///etc/passwd'/><image href='http://example.test/a.png'/>"
       "<feImage href='a.png'/>",
       "<use></use><image></image><image></image><feImage></feImage>"},
      {"data URLs of other types are dropped", "<image href='data:application/pdf;base64,AAAA'/>",
       "<image></image>"},
      {"url() values that are not fragments become none",
       "<rect fill=\"url('x.svg#g') red\" stroke='url( #s )' filter='url(data:image/svg+xml,x)' mask='URL(a'/>",
       "<rect fill=\"none red\" stroke=\"url( #s )\" filter=\"none\" mask=\"none\"></rect>"},
      {"escapes could hide url(): such attributes go", "<rect fill='\\75 rl(x.svg)' width='1'/>",
       "<rect width=\"1\"></rect>"},
      {"style attributes are cleaned", "<rect style='fill:url(x#a);stroke:url(#b)'/>",
       "<rect style=\"fill:none;stroke:url(#b)\"></rect>"},
      {"style sheets lose @import and outside urls",
       "<style>@import \"a.css\"; /* c */ .x{fill:URL(x.svg)} .y{fill:url(#g)}</style>",
       "<style>    .x{fill:none} .y{fill:url(#g)}</style>"},
      {"comments cannot hide @import", "<style>@im/**/port 'a.css';@import/**/url(b.css); .z{}</style>",
       "<style>@im port 'a.css';  .z{}</style>"},
      {"style sheets with escapes go whole", "<style>.x{fill:\\75 rl(a)}</style>", "<style></style>"},
      {"style sheets of other types go", "<style type='text/javascript'>x</style><style type='text/css'>.a{}</style>",
       "<style type=\"text/css\">.a{}</style>"},
      {"markup in style text is escaped", "<style><![CDATA[a>b{}]]></style>", "<style>a&gt;b{}</style>"},
      {"switch draws its first passing child as a group",
       "<switch><foreignObject requiredExtensions='http://example.test/x'/><rect systemLanguage='fr'/>"
       "<circle systemLanguage='de, en-GB'/><ellipse/></switch>",
       "<g><circle></circle></g>"},
      {"a switch whose choice is text draws nothing", "<switch><desc/><text/><rect/></switch>", "<g></g>"},
      {"conditions apply outside switch too",
       "<rect systemLanguage='fr'/><circle systemLanguage='en'/><ellipse requiredExtensions=''/>"
       "<line requiredFeatures='http://www.w3.org/TR/SVG11/feature#Shape'/>",
       "<circle></circle><line></line>"},
      {"values are escaped again", "<rect class='a&amp;b&quot;&#10;&lt;'/>",
       "<rect class=\"a&amp;b&quot;&#10;&lt;\"></rect>"},
      {"turbulence octaves are bounded",
       "<filter><feTurbulence numOctaves='1000000000'/><feTurbulence numOctaves='3'/></filter>",
       "<filter><feTurbulence numOctaves=\"24\"></feTurbulence><feTurbulence numOctaves=\"3\"></feTurbulence>"
       "</filter>"},
      {"structure is kept", "<defs><linearGradient id='g'><stop offset='0'/></linearGradient></defs><g><svg x='1'/></g>",
       "<defs><linearGradient id=\"g\"><stop offset=\"0\"></stop></linearGradient></defs><g><svg x=\"1\"></svg></g>"},
  };
  // EXPECT_EQ does not stop the loop, so every row runs even after a failure, and the trace names
  // the row that failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clean_body(c.body), c.clean);
  }
}

// CSS is read as the renderer reads it: strings end at their quote or a line
// end, a url( or comment inside a string is text, a comment in any attribute
// hides nothing, and removing @import cannot make a new one. Whatever still
// holds a url() that is not a fragment, or @import, is left out whole.
TEST(SvgSanitizer, CssReachesTheRendererWithFragmentUrlsOnly) {
  // The rows show how the sanitiser splits CSS: where a string ends, whether url( falls inside a
  // string or a comment, and whether the text left after a removal forms something new.
  const Case cases[] = {
      {"a line end cuts a string short, in a style sheet",
       "<style>a{fill:url(\"#a\n);}\nb{fill:url(x.svg)}\nc{x:\"\")}</style>",
       "<style>a{fill:url(\"#a\n);}\nb{fill:none}\nc{x:\"\")}</style>"},
      {"a line end cuts a string short, CR and CRLF",
       "<style>a{fill:url('#a&#13;)}b{fill:url(x.svg)}c{fill:url('#a&#13;&#10;)}d{fill:url(y.svg)}</style>",
       "<style>a{fill:url('#a&#13;)}b{fill:none}c{fill:url('#a&#13;\n)}d{fill:none}</style>"},
      {"a line end cuts a string short, in a style attribute",
       "<rect style='fill:url(\"#a&#10;);fill:url(x.svg);x:\")'/>",
       "<rect style=\"fill:url(&quot;#a&#10;);fill:none;x:&quot;)\"></rect>"},
      {"url( inside a string is text", "<style>a{x:\"url(#\"}b{fill:url(x.svg)}</style>",
       "<style>a{x:\"url(#\"}b{fill:none}</style>"},
      {"an unclosed fragment url ends at its parenthesis",
       "<rect fill='url(#a url(x.svg)' stroke='url(#a) url(x.svg)'/>", "<rect stroke=\"url(#a) none\"></rect>"},
      {"removing @import does not make a new one",
       "<style>@imp@import;ort \"x.css\";a{}@IMPORT url(b;c);d{}@import 'e;f' g;h{}</style>",
       "<style>@imp ort \"x.css\";a{} d{} h{}</style>"},
      {"comments in presentation attributes hide nothing",
       "<rect fill='/*url(#*/url(x.svg)' stroke='url(#a) /* b */' mask='url(#m)/*'/>",
       "<rect fill=\" none\" stroke=\"url(#a)  \" mask=\"url(#m) \"></rect>"},
      {"a comment opener in a string is text",
       "<style>a{content:\"/*\"}b{fill:url(x.svg)}/**/c{fill:url(#g)}</style>",
       "<style>a{content:\"/*\"}b{fill:none} c{fill:url(#g)}</style>"},
      {"text still holding a url() that is not a fragment, or @import, goes whole",
       "<style>a{content:\"url(x.svg)\"}</style><style>b{content:'@import'}</style>"
       "<rect class=\"it's url(x.svg)\" id=\"'@import'\" style=\"x:'url( data:,x)'\" fill='red'/>",
       "<style></style><style></style><rect fill=\"red\"></rect>"},
      {"fragment urls stay, quoted, spaced and in any case",
       "<style><![CDATA[a{fill:url(#g)}b{stroke:url( \"#g\" )}c{fill:URL('#g')}]]></style>"
       "<rect style='fill:url( \"#g\" )' fill='url(#g)' mask=\"Url( '#m' )\"/>",
       "<style>a{fill:url(#g)}b{stroke:url( \"#g\" )}c{fill:URL('#g')}</style>"
       "<rect style=\"fill:url( &quot;#g&quot; )\" fill=\"url(#g)\" mask=\"Url( '#m' )\"></rect>"},
  };
  // As above, each failure is reported under its row's label.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clean_body(c.body), c.clean);
  }
}

// Only attributes on the renderer's list are written, and none whose value
// holds "data:": an attribute the sanitiser has no rule for is not passed on
// for the renderer to interpret.
TEST(SvgSanitizer, AttributesOffTheListAreLeftOut) {
  // The rows cover attributes that are dropped because they are unknown, only affect text, are an
  // xmlns through a prefix bound to the empty string, or hold data: in any letter case. Drawing
  // attributes, id, class and cursor are kept, in input order.
  const Case cases[] = {
      {"unknown and non-drawing attributes go",
       "<rect width='1' foo='1' version='1.1' pathLength='2' tabindex='0' data-x='1' aria-label='a' lang='en'/>",
       "<rect width=\"1\"></rect>"},
      {"path names no image, in any spelling",
       "<image width='1' path='data:image/bmp;base64,Qk0='/><feImage path=' DATA:image/png;base64,iVBO'/>"
       "<image path='#a'/>",
       "<image width=\"1\"></image><feImage></feImage><image></image>"},
      {"an xmlns attribute through a prefix bound to nothing goes",
       "<g xmlns:p='' p:xmlns='http://www.w3.org/2001/XInclude'><rect/></g>", "<g><rect></rect></g>"},
      {"text-only presentation attributes go, font-size sizes em and stays",
       "<g font-family='serif' font-weight='bold' text-anchor='middle' letter-spacing='2' writing-mode='tb' "
       "font-size='20'/>",
       "<g font-size=\"20\"></g>"},
      {"what draws stays",
       "<rect x='1' y='2' width='3' height='4' rx='1' fill='red' fill-opacity='.5' stroke='blue' "
       "stroke-dasharray='1 2' transform='scale(2)' clip-path='url(#c)' mask='url(#m)' filter='url(#f)' "
       "opacity='.5' cursor='help' id='r' class='c'/>",
       "<rect x=\"1\" y=\"2\" width=\"3\" height=\"4\" rx=\"1\" fill=\"red\" fill-opacity=\".5\" "
       "stroke=\"blue\" stroke-dasharray=\"1 2\" transform=\"scale(2)\" clip-path=\"url(#c)\" mask=\"url(#m)\" "
       "filter=\"url(#f)\" opacity=\".5\" cursor=\"help\" id=\"r\" class=\"c\"></rect>"},
      {"data: in any case leaves the attribute out, whatever it is",
       "<rect class='a data:b' id='DaTa:x' style='fill:red;x:\"data:\"' fill='red' stroke='data :'/>"
       "<use href='#data:x'/>",
       "<rect fill=\"red\" stroke=\"data :\"></rect><use></use>"},
      {"a removed comment leaves a space, so it cannot join a data: together",
       "<rect class='da/**/ta:x' fill='red'/>", "<rect class=\"da ta:x\" fill=\"red\"></rect>"},
  };
  // Each row runs even if an earlier one fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clean_body(c.body), c.clean);
  }
}

// The octave count is capped on the text the renderer reads, after comments
// have gone, so that a comment cannot carry a huge count past the cap and a
// second pass over the output finds nothing left to change.
TEST(SvgSanitizer, OctavesAreCappedOnTheCleanedText) {
  // In the last row the count is not capped because the element is not feTurbulence. In the
  // small-count row the comment becomes a space, and the value stays "3 " as cleaned rather than
  // being rewritten as 3.
  const Case cases[] = {
      {"a comment after the count", "<feTurbulence numOctaves='100000/**/'/>",
       "<feTurbulence numOctaves=\"24\"></feTurbulence>"},
      {"a comment before the count", "<feTurbulence numOctaves='/* x */30'/>",
       "<feTurbulence numOctaves=\"24\"></feTurbulence>"},
      {"an unclosed comment", "<feTurbulence numOctaves='55555555/*/5555 '/>",
       "<feTurbulence numOctaves=\"24\"></feTurbulence>"},
      {"a small count keeps its cleaned text", "<feTurbulence numOctaves='3/**/'/>",
       "<feTurbulence numOctaves=\"3 \"></feTurbulence>"},
      {"only turbulence is capped", "<feConvolveMatrix numOctaves='100'/>",
       "<feConvolveMatrix numOctaves=\"100\"></feConvolveMatrix>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string once = clean_body(c.body);
    EXPECT_EQ(once, c.clean);
    // The second pass must give the same text. Had the cap been applied before comments were
    // removed, the output could still hold a count above 24, and this pass would then cap it and
    // differ.
    EXPECT_EQ(clean_body(once), once);
  }
}

// Reads a whole file as bytes. A file that cannot be opened gives empty text, which
// clean_document's parse check and the ASSERT in the loop then report.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The clean text of a whole document, sized as parse_svg sizes it.
std::string clean_document(std::string_view xml) {
  // Unlike clean_body, this takes the size from svg_intrinsic_size. The output root therefore
  // carries the document's own width and height, and a second pass over that output works out the
  // same size.
  auto doc = parse_xml(xml);
  EXPECT_TRUE(doc) << doc.error().message;
  if (!doc) return "";
  const auto size = svg_intrinsic_size(*doc);
  EXPECT_TRUE(size);
  if (!size) return "";
  SvgBudget budget(ResolvedLimits{}.limitInputPixels);
  auto out = sanitize_svg(*doc, *size, ResolvedLimits{}, budget, 0);
  EXPECT_TRUE(out) << out.error().message;
  return out ? *out : "";
}

// Sanitising what the sanitiser wrote gives it back unchanged, for every
// reported document; the turbulence document's count arrives capped.
TEST(SvgSanitizer, ReportedDocumentsCleanOnce) {
  // Every .svg file in the reported fixtures directory is cleaned twice. The iteration order is
  // unspecified, which does not matter because each file is checked on its own.
  const std::filesystem::path dir = std::filesystem::path(IW_FIXTURES_DIR) / "reported";
  size_t documents = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".svg") continue;
    // Refused whole, not cleaned: its nested documents run out of the
    // request's budget (the e2e tests check its reply).
    if (entry.path().filename() == "svg-nested-document-amplifier.svg") continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++documents;
    // An empty first result means that parsing, sizing or sanitising failed; the second pass would
    // then prove nothing, so the test stops.
    const std::string once = clean_document(read_file(entry.path()));
    ASSERT_FALSE(once.empty());
    // The sanitiser's own output, cleaned again, must come back byte for byte.
    EXPECT_EQ(clean_document(once), once);
    // For this fixture the count is already 24 in the first output, with baseFrequency written
    // before it.
    if (entry.path().filename() == "svg-turbulence-octaves-comment.svg") {
      EXPECT_NE(once.find("<feTurbulence baseFrequency=\"0.05\" numOctaves=\"24\">"), std::string::npos) << once;
    }
  }
  // Guards against a directory holding too few documents, so that a loop which skipped nearly
  // everything cannot pass.
  EXPECT_GE(documents, 5u);
}

// The input's width of 50% and height of 1in give way to the SvgSize passed in. 100.4f is not
// exact in binary and is written with six decimals as 100.400002, while 72 is written without a
// fraction. viewBox and preserveAspectRatio are copied, and systemLanguage is not written.
TEST(SvgSanitizer, RootTakesTheIntrinsicSizeAndKeepsItsView) {
  auto doc = parse_xml(
      "<svg xmlns='http://www.w3.org/2000/svg' width='50%' height='1in' viewBox='0 0 8 8' "
      "preserveAspectRatio='none' systemLanguage='fr'><rect/></svg>");
  ASSERT_TRUE(doc);
  SvgBudget budget(ResolvedLimits{}.limitInputPixels);
  auto out = sanitize_svg(*doc, SvgSize{100.4f, 72}, ResolvedLimits{}, budget, 0);
  ASSERT_TRUE(out);
  // The root's own failing condition leaves it empty.
  EXPECT_EQ(*out,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
            "width=\"100.400002\" height=\"72\" viewBox=\"0 0 8 8\" preserveAspectRatio=\"none\"></svg>");
}

}  // namespace
}  // namespace iw
