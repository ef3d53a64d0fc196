// SVG input whose embedded documents and images together pass the limits of
// one document, through the real worker: the request is refused with the text
// of the limit that ran out, and a repeated embedded image is decoded once.
// Short documents whose references the renderer draws past the element cap
// are refused before any drawing.

#include <gtest/gtest.h>

#include <string>

#include "core/decode/decode_image.h"
#include "e2e_images.h"
#include "worker_harness.h"

namespace {

using iwtest::error_json;
using iwtest::fixture;
using iwtest::round_trip;
using iwtest::start_worker;

iwc::Bytes text_bytes(std::string_view text) { return iwc::Bytes(text.begin(), text.end()); }

// The data URL of the 4 x 4 red PNG that image-data-url.svg embeds, and its data alone.
std::string red_png_url() {
  const iwc::Bytes svg = fixture("svg/image-data-url.svg");
  const std::string text(svg.begin(), svg.end());
  const size_t from = text.find("data:");
  return text.substr(from, text.find('"', from) - from);
}

// An 8 x 8 document with `images` (image elements) over it.
std::string document(const std::string& images) {
  return "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'>" + images + "</svg>";
}

std::string image(const std::string& href, int x, int y) {
  return "<image x='" + std::to_string(x) + "' y='" + std::to_string(y) + "' width='4' height='4' href='" + href +
         "'/>";
}

// The worker goes on after a refusal: it draws the next document, ends at the
// end of its input and writes nothing to standard error.
void expect_worker_goes_on(iwc::WorkerProcess& w) {
  EXPECT_EQ(round_trip(w, fixture("svg/icon.svg"), R"({"transform":{"limits":{"allowedInputFormats":["svg"]}}})").json,
            R"({"type":"transform","meta":{"format":"png","width":48,"height":48,"channels":4}})");
  w.close_stdin();
  EXPECT_EQ(w.wait(), 0);
  EXPECT_EQ(w.stderr_text(), "");
}

const std::string kSixtyFourPixels = R"("limits":{"allowedInputFormats":["svg"],"limitInputPixels":64})";

// 1,130 bytes that repeat, through entities, about 19,700 references to one
// small nested document, which expands its own entities to the cap of one
// document: parsed once, against what the outer document left, it runs out.
TEST(SvgBudgetE2e, NestedDocumentAmplifierIsRefusedWithTheExpansionText) {
  const iwc::Bytes amplifier = fixture("reported/svg-nested-document-amplifier.svg");
  auto w = start_worker();
  EXPECT_EQ(round_trip(*w, amplifier, R"({"metadata":{"allowedInputFormats":["svg"]}})").json,
            R"({"type":"metadata","meta":{"format":"svg","width":10,"height":10,"hasAlpha":true,)"
            R"("orientation":1,"hasProfile":false}})");
  bool progress = true;
  EXPECT_EQ(round_trip(*w, amplifier, R"({"transform":{"limits":{"allowedInputFormats":["svg"]}}})", &progress).json,
            error_json("ERR_DECODE_FAILED", "Failed to decode image: invalid SVG: SVG data parsing failed cause a "
                                            "possible entity reference loop is detected at 1:529"));
  EXPECT_FALSE(progress);
  expect_worker_goes_on(*w);
}

// Under a limit of 64 pixels, one 4 x 4 image (16 pixels) drawn in every
// quarter and ten more times fits only if it is decoded once; the same image
// under five different URLs is five decodes, and the fifth finds none left.
TEST(SvgBudgetE2e, RepeatedEmbeddedRasterIsDecodedOnce) {
  const std::string url = red_png_url();
  std::string repeated;
  for (int i = 0; i < 14; ++i) repeated += image(url, i % 2 * 4, i / 2 % 2 * 4);
  const std::string data = url.substr(url.find(',') + 1);
  const std::string spellings[] = {url, "data:;base64," + data, "data:text/plain;base64," + data,
                                   "data:image/PNG;base64," + data, "data:image/png;x=y;base64," + data};
  std::string distinct;
  for (int i = 0; i < 5; ++i) distinct += image(spellings[i], i % 2 * 4, i / 2 % 2 * 4);

  auto w = start_worker();
  const auto reply = round_trip(*w, text_bytes(document(repeated)), R"({"transform":{)" + kSixtyFourPixels + "}}");
  ASSERT_EQ(reply.json, R"({"type":"transform","meta":{"format":"png","width":8,"height":8,"channels":4}})");
  iw::ResolvedLimits png;
  png.allowedInputFormats = {iw::InputFormat::Png};
  auto decoded = iw::decode_image(reply.payload, iw::InputFormat::Png, png, true);
  ASSERT_TRUE(decoded && decoded->image);
  const iw::DecodedImage& picture = *decoded->image;
  ASSERT_EQ(picture.layout, iw::PixelLayout::Rgba8);
  for (size_t i = 0; i < picture.pixels.size(); i += 4) {
    const uint8_t* p = picture.pixels.data() + i;
    ASSERT_TRUE(p[0] == 255 && p[1] == 0 && p[2] == 0 && p[3] == 255) << "pixel " << i / 4;
  }
  EXPECT_EQ(round_trip(*w, text_bytes(document(distinct)), R"({"transform":{)" + kSixtyFourPixels + "}}").json,
            error_json("ERR_LIMIT_EXCEEDED",
                       "Limit exceeded: input image is 4x4 (16 pixels), which exceeds the limit of 0 pixels"));
  w->close_stdin();
  EXPECT_EQ(w->wait(), 0);
  EXPECT_EQ(w->stderr_text(), "");
}

// Documents of a few kilobytes that the renderer draws for seconds, or ends
// at its time bound:
// - a group with 100 rects and 8 uses of itself (each use draws the group
//   once more inside every copy that has not yet taken it: about 110,000
//   copies);
// - 2,000 rects filled with a pattern that uses a group of 2,000 rects (4
//   million rects);
// - 1,000 style sheet rules that give every group a marker, over about
//   300,000 groups drawn through nested uses (the count must not take time
//   rules x instances);
// - 10,000 rects through nested uses filled with a pattern of 100 rects, by
//   `fill="inherit"`, and the same named as url("#a)b") (a million rects);
// - 10,000 rects on a canvas of 100,000,000 x 1 pixels, which the renderer
//   draws in 3,052 tiles, each drawing the whole document.
// Each is refused with the cap's text, for metadata as for a transform,
// without a progress frame (nothing is drawn), and the worker goes on.
TEST(SvgBudgetE2e, ReferencesDrawnPastTheElementCapAreRefused) {
  const std::string refused = error_json(
      "ERR_DECODE_FAILED", "Failed to decode image: invalid SVG: the maximum number of SVG elements has been reached");
  auto w = start_worker();
  for (const char* name : {"reported/svg-use-of-ancestor.svg", "reported/svg-pattern-references.svg",
                           "svg/sheet-markers-over-nested-uses.svg", "svg/pattern-fill-inherited-through-uses.svg",
                           "svg/pattern-url-quoted-paren-through-uses.svg", "svg/rects-drawn-in-tiles.svg"}) {
    SCOPED_TRACE(name);
    const iwc::Bytes document = fixture(name);
    EXPECT_EQ(round_trip(*w, document, R"({"metadata":{"allowedInputFormats":["svg"]}})").json, refused);
    bool progress = true;
    EXPECT_EQ(round_trip(*w, document, R"({"transform":{"limits":{"allowedInputFormats":["svg"]}}})", &progress).json,
              refused);
    EXPECT_FALSE(progress);
  }
  expect_worker_goes_on(*w);
}

// Large ordinary drawings whose style sheets give one element of many a
// marker or a filter, as map and chart tools write them: a map of 2,500
// roads of 100 segments, one of them a route with a dot at every vertex, and
// a chart of 50,000 bars, one of them highlighted with a glow of 10
// primitives. Counting the rule for every element put both past the cap;
// both draw.
TEST(SvgBudgetE2e, DrawingsWhoseSheetsNameAReferenceForAFewElementsDraw) {
  std::string map =
      "<svg xmlns='http://www.w3.org/2000/svg' width='1000' height='1000'><style>.road{fill:none;stroke:#999}"
      ".route{fill:none;stroke:red;marker:url(#dot)}</style><defs><marker id='dot' markerWidth='4' markerHeight='4'>"
      "<circle cx='2' cy='2' r='2'/></marker></defs>";
  for (int i = 0; i < 2500; ++i) {
    map += std::string("<path class='") + (i == 1250 ? "route" : "road") + "' d='M";
    for (int k = 0; k <= 100; ++k) {
      map += std::to_string((i * 7 + k * 3) % 1000) + " " + std::to_string((i * 13 + k * 5) % 1000) + " ";
    }
    map += "'/>";
  }
  map += "</svg>";
  std::string chart =
      "<svg xmlns='http://www.w3.org/2000/svg' width='1000' height='1000'><style>.bar{fill:#4e79a7}"
      ".highlight{fill:#f28e2b;filter:url(#glow)}</style><defs><filter id='glow'>"
      "<feGaussianBlur in='SourceAlpha' stdDeviation='2'/><feOffset dx='1' dy='1' result='o'/>"
      "<feFlood flood-color='#f28e2b' flood-opacity='0.5'/><feComposite in2='o' operator='in' result='g'/>"
      "<feMorphology radius='1'/><feColorMatrix type='saturate' values='2'/>"
      "<feMerge><feMergeNode in='g'/><feMergeNode in='g'/><feMergeNode in='SourceGraphic'/></feMerge></filter></defs>";
  for (int i = 0; i < 50000; ++i) {
    chart += std::string("<rect class='") + (i == 25000 ? "highlight" : "bar") + "' x='" + std::to_string(i % 250 * 4) +
             "' y='" + std::to_string(i / 250 * 5) + "' width='3' height='4'/>";
  }
  chart += "</svg>";
  auto w = start_worker();
  for (const std::string* doc : {&map, &chart}) {
    EXPECT_EQ(round_trip(*w, text_bytes(*doc), R"({"transform":{"limits":{"allowedInputFormats":["svg"]}}})").json,
              R"({"type":"transform","meta":{"format":"png","width":1000,"height":1000,"channels":4}})");
  }
  expect_worker_goes_on(*w);
}

}  // namespace
