// SVG input through the real worker: metadata and transform replies, the
// allowed-formats gate, the limits, and a renderer that runs out of memory in
// its child process (one that dies: svg_drawing_server_test.cpp).

#include <gtest/gtest.h>

#include <string>

#include "core/decode/decode_image.h"
#include "worker_harness.h"

namespace {

using iwtest::error_json;
using iwtest::round_trip;
using iwtest::start_worker;

iwc::Bytes fixture(const std::string& name) {
  auto bytes = iwc::read_file(std::string(IW_FIXTURES_DIR) + "/svg/" + name);
  EXPECT_TRUE(bytes) << name;
  return bytes ? *bytes : iwc::Bytes{};
}

iwc::Bytes text_bytes(std::string_view text) { return iwc::Bytes(text.begin(), text.end()); }

const std::string kSvgAllowed = R"("limits":{"allowedInputFormats":["svg"]})";

std::string transform(const std::string& more = "") {
  return R"({"transform":{)" + kSvgAllowed + (more.empty() ? "" : "," + more) + "}}";
}

// The straight RGBA pixels of a PNG reply.
iw::DecodedImage decode_png(const iwc::Bytes& png) {
  iw::ResolvedLimits limits;
  limits.allowedInputFormats = {iw::InputFormat::Png};
  auto decoded = iw::decode_image(png, iw::InputFormat::Png, limits, true);
  EXPECT_TRUE(decoded) << decoded.error().message;
  if (!decoded || !decoded->image) return {};
  EXPECT_EQ(decoded->image->layout, iw::PixelLayout::Rgba8);
  return std::move(*decoded->image);
}

uint32_t rgba_at(const iw::DecodedImage& image, uint32_t x, uint32_t y) {
  const uint8_t* p = image.pixels.data() + (size_t{y} * image.width + x) * 4;
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

TEST(SvgE2e, MetadataAndTheAllowedFormatsGate) {
  auto w = start_worker();
  EXPECT_EQ(round_trip(*w, fixture("icon.svg"), R"({"metadata":{"allowedInputFormats":["svg"]}})").json,
            R"({"type":"metadata","meta":{"format":"svg","width":48,"height":48,"hasAlpha":true,)"
            R"("orientation":1,"hasProfile":false}})");
  EXPECT_EQ(round_trip(*w, fixture("icon.svg"), R"({"metadata":{}})").json,
            error_json("ERR_UNSUPPORTED_FORMAT",
                       "Unsupported format: input is svg, which is not one of the allowed input formats "
                       "(jpeg, png, webp, gif, tiff, avif)"));
  EXPECT_EQ(round_trip(*w, fixture("huge.svg"), R"({"metadata":{"allowedInputFormats":["svg"]}})").json,
            error_json("ERR_LIMIT_EXCEEDED", "Limit exceeded: input image is 100000x100000 (10000000000 pixels), "
                                             "which exceeds the limit of 268402689 pixels"));
  EXPECT_EQ(round_trip(*w, text_bytes("<svg xmlns='http://www.w3.org/2000/svg'><g></svg>"),
                       R"({"metadata":{"allowedInputFormats":["svg"]}})")
                .json,
            error_json("ERR_DECODE_FAILED", "Failed to decode image: invalid SVG: SVG data parsing failed cause "
                                            "expected 'g' tag, not 'svg' at 1:44"));
  w->close_stdin();
  EXPECT_EQ(w->wait(), 0);
  EXPECT_EQ(w->stderr_text(), "");
}

TEST(SvgE2e, TransformDrawsAtTheRequestedSize) {
  auto w = start_worker();
  bool progress = false;
  auto reply = round_trip(*w, fixture("icon.svg"), transform(R"("resize":{"width":96},"rotate":90)"), &progress);
  EXPECT_TRUE(progress);
  EXPECT_EQ(reply.json, R"({"type":"transform","meta":{"format":"png","width":96,"height":96,"channels":4}})");
  const iw::DecodedImage image = decode_png(reply.payload);
  ASSERT_EQ(image.width, 96u);
  EXPECT_EQ(rgba_at(image, 0, 0), 0u);  // outside the rounded corners: transparent
  EXPECT_EQ(rgba_at(image, 48, 48) & 0xFF, 0xFFu);
  w->close_stdin();
  EXPECT_EQ(w->wait(), 0);
  EXPECT_EQ(w->stderr_text(), "");
}

TEST(SvgE2e, NothingOutsideTheRequestIsDrawnEmbeddedImagesAre) {
  auto w = start_worker();
  const iw::DecodedImage external = decode_png(round_trip(*w, fixture("image-external.svg"), transform()).payload);
  const iw::DecodedImage embedded = decode_png(round_trip(*w, fixture("image-data-url.svg"), transform()).payload);
  const iw::DecodedImage text = decode_png(round_trip(*w, fixture("text.svg"), transform()).payload);
  ASSERT_EQ(external.width * external.height, 32u);
  ASSERT_EQ(embedded.width * embedded.height, 32u);
  ASSERT_EQ(text.width * text.height, 800u);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      EXPECT_EQ(rgba_at(external, x, y), 0u);
      EXPECT_EQ(rgba_at(embedded, x, y), x < 4 ? 0xFF0000FFu : 0u);
    }
  }
  for (uint32_t y = 0; y < 20; ++y) {
    for (uint32_t x = 0; x < 40; ++x) ASSERT_EQ(rgba_at(text, x, y), 0u);
  }
}

// Reported documents whose CSS slipped a url() or @import past the cleaning:
// each leads to an SVG document in a data URL whose pattern paints a BMP
// image (a type no data URL may load) in lime over the whole picture. None of
// it may be drawn.
TEST(SvgE2e, CssReachesNothingTheCleaningNeverSaw) {
  static constexpr const char* kFiles[] = {
      "svg-css-newline-in-string.svg",  "svg-style-attribute-newline.svg",
      "svg-css-url-inside-string.svg",  "svg-nested-css-url-inside-string.svg",
      "svg-css-import-rebuilt.svg",     "svg-fill-attribute-comment.svg",
  };
  auto w = start_worker();
  for (const char* file : kFiles) {
    SCOPED_TRACE(file);
    const auto bytes = iwc::read_file(std::string(IW_FIXTURES_DIR) + "/reported/" + file);
    ASSERT_TRUE(bytes);
    const auto reply = round_trip(*w, *bytes, transform(R"("format":"png")"));
    ASSERT_EQ(reply.json, R"({"type":"transform","meta":{"format":"png","width":100,"height":100,"channels":4}})");
    const iw::DecodedImage image = decode_png(reply.payload);
    ASSERT_EQ(image.width * image.height, 10000u);
    size_t green = 0;
    for (size_t i = 0; i < image.pixels.size(); i += 4) green += image.pixels.data()[i + 1] != 0;
    EXPECT_EQ(green, 0u);
  }
  w->close_stdin();
  EXPECT_EQ(w->wait(), 0);
  EXPECT_EQ(w->stderr_text(), "");
}

// Fragment references from a style sheet, a style attribute and a
// presentation attribute, with comments, spaces and quotes around them, still
// paint: each quarter is filled through the one gradient.
TEST(SvgE2e, FragmentUrlsInCssStillPaint) {
  const std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='10'>"
      "<defs><linearGradient id='g'><stop offset='0' stop-color='red'/></linearGradient></defs>"
      "<style>/* quarters */ .a{fill:url(#g)}\n.b{fill:URL( \"#g\" ); font-family:'x'}</style>"
      "<rect class='a' width='10' height='10'/><rect class='b' x='10' width='10' height='10'/>"
      "<rect x='20' width='10' height='10' style=\"fill:url( '#g' ) /* c */\"/>"
      "<rect x='30' width='10' height='10' fill='url(#g)'/></svg>";
  auto w = start_worker();
  const iw::DecodedImage image = decode_png(round_trip(*w, text_bytes(svg), transform()).payload);
  ASSERT_EQ(image.width, 40u);
  ASSERT_EQ(image.height, 10u);
  for (uint32_t y = 0; y < 10; ++y) {
    for (uint32_t x = 0; x < 40; ++x) ASSERT_EQ(rgba_at(image, x, y), 0xFF0000FFu) << x << "," << y;
  }
}

TEST(SvgE2e, RendererOverTheMemoryLimitEndsTheWorkerWith90) {
  if (!IW_COUNTING_SHIMS) GTEST_SKIP() << "allocations are counted only with the counting shims";
  // A 1000 x 1000 canvas (4 MB) passes the 24 MB limit, but six full-size
  // filter results in the child do not.
  auto w = start_worker();
  w->send(fixture("filter-results-past-24mb.svg"),
          R"({"transform":{"limits":{"limitAllocatorMemoryBytes":24000000,"allowedInputFormats":["svg"]}}})");
  EXPECT_EQ(w->wait(), 90);
  EXPECT_TRUE(w->read_rest().empty());
}

}  // namespace
