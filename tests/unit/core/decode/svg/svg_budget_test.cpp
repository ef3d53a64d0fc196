// The request's budget as the sanitiser's embedded images draw on it: a data
// URL met again is not decoded again, a document met deeper is made again,
// and repeats stop once the clean document has grown by the expansion bytes.

#include "core/decode/svg/svg_budget.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/decode/svg/data_url.h"
#include "core/decode/svg/svg_sanitizer.h"

namespace iw {
namespace {

std::string base64(std::string_view bytes) {
  return base64_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string red_png_url() {
  std::ifstream in(std::string(IW_FIXTURES_DIR) + "/svg/red.png", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_FALSE(ss.str().empty());
  return "data:image/png;base64," + base64(ss.str());
}

// A 200 x 200 black 1-bit PNG of 85 bytes: re-embedded as 8-bit grey, it grows.
constexpr std::string_view kOneBitPngUrl =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAMgAAADIAQAAAACFI5MzAAAAHElEQVR42u3BgQAAAADDoPlTX+EAVQEAAAAAfAYUU"
    "AABxFrmKwAAAABJRU5ErkJggg==";

std::string svg(std::string_view body) {
  return "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'>" + std::string(body) + "</svg>";
}

std::string image(std::string_view href) { return "<image width='4' height='4' href='" + std::string(href) + "'/>"; }

std::string svg_url(std::string_view document) { return "data:image/svg+xml;base64," + base64(document); }

std::string repeat(std::string_view text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

size_t count(std::string_view text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

std::string clean(const std::string& xml, SvgBudget& budget) {
  auto doc = parse_xml(xml);
  EXPECT_TRUE(doc) << doc.error().message;
  if (!doc) return "";
  auto out = sanitize_svg(*doc, SvgSize{8, 8}, ResolvedLimits{}, budget, 0);
  EXPECT_TRUE(out) << out.error().message;
  return out ? *out : "";
}

TEST(SvgBudget, ARepeatedRasterIsDecodedOnce) {
  const std::string url = red_png_url();  // 4 x 4 pixels
  SvgBudget budget(100);
  const std::string out = clean(svg(repeat(image(url), 1000)), budget);
  EXPECT_EQ(count(out, "xlink:href=\"data:image/png;base64,"), 1000u);
  EXPECT_EQ(budget.embedded_pixels(), 84u);
  // The key is the URL's text: the same bytes spelled otherwise are decoded again.
  clean(svg(image("data:;base64," + url.substr(url.find(',') + 1))), budget);
  EXPECT_EQ(budget.embedded_pixels(), 68u);
}

TEST(SvgBudget, ARepeatedDocumentIsReadOnce) {
  const std::string nested = svg("<rect width='1' height='1'/><rect width='2' height='2'/>");  // 3 nodes, 3 elements
  SvgBudget budget(100);
  const std::string out = clean(svg(repeat(image(svg_url(nested)), 100)), budget);
  EXPECT_EQ(count(out, "xlink:href=\"data:image/svg+xml;base64,"), 100u);
  EXPECT_EQ(budget.xml.nodes, kMaxXmlNodes - 3);
  EXPECT_EQ(budget.svg_elements(), kMaxSvgElements - 3);
}

// A document met where no more nesting is allowed draws nothing; met again
// nearer the top, it is made there and drawn.
TEST(SvgBudget, ADocumentMetDeeperIsMadeAgain) {
  const std::string leaf = svg("<rect width='8' height='8'/>");
  std::string chain = leaf;
  for (int depth = kMaxNestedSvgDepth; depth > 0; --depth) chain = svg(image(svg_url(chain)));
  SvgBudget budget(100);
  const std::string out = clean(svg(image(svg_url(chain)) + image(svg_url(leaf))), budget);
  const size_t last = out.rfind("<image");
  ASSERT_NE(last, std::string::npos);
  EXPECT_NE(out.find("xlink:href=\"data:image/svg+xml;base64,", last), std::string::npos) << out.substr(last);
}

// Each repeat writes the re-embedded text again: its growth over the URL is
// drawn from the expansion bytes, and once a repeat does not fit, every later
// repeat is written without its href. First uses still are.
TEST(SvgBudget, RepeatsPastTheExpansionBytesDrawNothing) {
  const std::string png = std::string(kOneBitPngUrl);
  SvgBudget probe(kUnlimited);
  const std::string once = clean(svg(image(png)), probe);
  const size_t from = once.find("data:");
  const size_t reembedded = once.find('"', from) - from;
  ASSERT_GT(reembedded, png.size());
  const uint64_t growth = reembedded - png.size();

  SvgBudget budget(kUnlimited);
  budget.xml.entity_bytes = growth + 1;
  const std::string red = red_png_url();
  const std::string out = clean(svg(image(png) + image(png) + image(png) + image(red) + image(red)), budget);
  EXPECT_EQ(count(out, "<image"), 5u);
  EXPECT_EQ(count(out, "xlink:href=\"data:image/png;base64,"), 3u) << out;
  EXPECT_EQ(budget.xml.entity_bytes, 1u);
  const size_t third = out.find("<image", out.find("<image", out.find("<image") + 1) + 1);
  EXPECT_EQ(out.substr(third, out.find('>', third) - third), "<image width=\"4\" height=\"4\"");
}

}  // namespace
}  // namespace iw
