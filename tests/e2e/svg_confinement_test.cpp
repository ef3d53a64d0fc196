// SVG documents that reached past the sanitiser, through the real worker:
// attributes the renderer would read as links or namespaces, numbers with
// comments in them, ids on elements the renderer is not given.

#include <gtest/gtest.h>

#include <string>

#include "e2e_images.h"
#include "worker_harness.h"

namespace {

using iwtest::decode_png;
using iwtest::error_json;
using iwtest::fixture;
using iwtest::Image;
using iwtest::round_trip;
using iwtest::Session;
using iwtest::transform_reply;

const std::string kPng = R"("format":"png","limits":{"allowedInputFormats":["svg"]})";

// How many pixels of `image` (RGBA) differ from `rgba`.
size_t pixels_other_than(const Image& image, uint32_t rgba) {
  size_t other = 0;
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint8_t* p = image.at(x, y);
      other += (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]) != rgba;
    }
  }
  return other;
}

// `path` on image and feImage is an href to librsvg: a BMP image over the
// whole picture, and a nested document with a white background and a word.
// Neither may be drawn, so every pixel stays transparent.
TEST(SvgConfinementE2e, PathAttributeDrawsNothing) {
  struct Case {
    const char* file;
    uint32_t width, height;
  };
  const Case cases[] = {
      {"svg-image-path-bmp.svg", 100, 100},
      {"svg-image-path-nested-text.svg", 200, 100},
  };
  Session s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto reply = s.transform(fixture(std::string("reported/") + c.file), kPng);
    ASSERT_EQ(reply.json, transform_reply("png", c.width, c.height, 4));
    const Image image = decode_png(reply.payload);
    ASSERT_EQ(image.channels, 4);
    EXPECT_EQ(pixels_other_than(image, 0), 0u);
  }
}

// `p:xmlns` with `xmlns:p=""` is a plain attribute named xmlns; written out it
// would move the group into another namespace and hide its red square.
TEST(SvgConfinementE2e, XmlnsAttributeMovesNothing) {
  Session s;
  const auto reply = s.transform(fixture("reported/svg-xmlns-attribute.svg"), kPng);
  ASSERT_EQ(reply.json, transform_reply("png", 20, 20, 4));
  const Image image = decode_png(reply.payload);
  ASSERT_EQ(image.channels, 4);
  EXPECT_EQ(pixels_other_than(image, 0xFF0000FFu), 0u);
}

// `numOctaves="100000/**/"` arrives capped: the drawing ends well inside the
// processor-time bound that the uncapped count runs into.
TEST(SvgConfinementE2e, CommentedOctaveCountIsCapped) {
  Session s;
  const auto reply = s.transform(fixture("reported/svg-turbulence-octaves-comment.svg"), kPng);
  EXPECT_EQ(reply.json, transform_reply("png", 400, 400, 4));
}

// Seven `title` elements (which the renderer is not given) carry the ids of
// the groups that the uses name, ahead of the groups themselves: counted
// through the titles, each use stood for one element, while the renderer
// expands the groups to 10^7. The count follows the renderer's ids, so the
// document meets the element cap, in a metadata request as in a transform.
TEST(SvgConfinementE2e, IdsOnElementsLeftOutDoNotHideUses) {
  const std::string refused =
      error_json("ERR_DECODE_FAILED", "Failed to decode image: invalid SVG: the maximum number of SVG elements has been reached");
  auto w = iwtest::start_worker();
  const auto document = fixture("reported/svg-use-id-behind-dropped-element.svg");
  EXPECT_EQ(round_trip(*w, document, R"({"metadata":{"allowedInputFormats":["svg"]}})").json, refused);
  EXPECT_EQ(round_trip(*w, document, R"({"transform":{)" + kPng + "}}").json, refused);
  w->close_stdin();
  EXPECT_EQ(w->wait(), 0);
}

}  // namespace
