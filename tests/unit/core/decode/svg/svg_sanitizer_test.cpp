// The clean document handed to the renderer: what is kept, what is dropped.

#include "core/decode/svg/svg_sanitizer.h"

#include <gtest/gtest.h>

#include <string>

namespace iw {
namespace {

constexpr std::string_view kRootOut =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"4\" "
    "height=\"2.5\">";

// The clean body of a document with `body` inside a plain root.
std::string clean_body(std::string_view body) {
  const std::string xml =
      "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='99'>" +
      std::string(body) + "</svg>";
  auto doc = parse_xml(xml);
  EXPECT_TRUE(doc) << doc.error().message;
  if (!doc) return "";
  auto out = sanitize_svg(*doc, SvgSize{4, 2.5f}, ResolvedLimits{}, 0);
  EXPECT_TRUE(out) << out.error().message;
  if (!out) return "";
  EXPECT_TRUE(out->starts_with(kRootOut)) << *out;
  EXPECT_TRUE(out->ends_with("</svg>")) << *out;
  return out->substr(kRootOut.size(), out->size() - kRootOut.size() - 6);
}

struct Case {
  const char* name;
  std::string_view body;
  std::string_view clean;
};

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
       "<style>   .x{fill:none} .y{fill:url(#g)}</style>"},
      {"comments cannot hide @import", "<style>@im/**/port 'a.css';@import/**/url(b.css); .z{}</style>",
       "<style>@im port 'a.css'; .z{}</style>"},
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clean_body(c.body), c.clean);
  }
}

TEST(SvgSanitizer, RootTakesTheIntrinsicSizeAndKeepsItsView) {
  auto doc = parse_xml(
      "<svg xmlns='http://www.w3.org/2000/svg' width='50%' height='1in' viewBox='0 0 8 8' "
      "preserveAspectRatio='none' systemLanguage='fr'><rect/></svg>");
  ASSERT_TRUE(doc);
  auto out = sanitize_svg(*doc, SvgSize{100.4f, 72}, ResolvedLimits{}, 0);
  ASSERT_TRUE(out);
  // The root's own failing condition leaves it empty.
  EXPECT_EQ(*out,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
            "width=\"100.400002\" height=\"72\" viewBox=\"0 0 8 8\" preserveAspectRatio=\"none\"></svg>");
}

}  // namespace
}  // namespace iw
