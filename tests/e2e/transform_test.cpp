// Transform requests end to end: every raster input to PNG, orientation, the
// encoders' limits and the output limit, through the real worker's pipes.

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "worker_harness.h"

namespace {

using iwc::Bytes;
using iwtest::error_json;
using iwtest::round_trip;
using iwtest::start_worker;

// Reads from the transform fixture folder; a missing file records a non-fatal failure and yields
// empty bytes, so the test goes on and fails on the reply rather than stopping here.
Bytes fixture(const std::string& name) {
  auto bytes = iwc::read_file(std::string(IW_FIXTURES_DIR) + "/transform/" + name);
  EXPECT_TRUE(bytes) << name;
  return bytes ? *bytes : Bytes{};
}

// Straight RGBA, four bytes per pixel, rows packed with no padding; at() checks no bounds, so
// callers keep x below width and y below height.
struct Picture {
  uint32_t width = 0, height = 0;
  Bytes rgba;
  const uint8_t* at(uint32_t x, uint32_t y) const { return &rgba[(size_t{y} * width + x) * 4]; }
};

// Uses libpng's simplified API. Setting the format to RGBA between the header read and the pixel
// read makes libpng convert any stored layout to four channels. A header that fails to read gives
// a 0 x 0 picture with empty rgba.
Picture read_png(const Bytes& file) {
  Picture p;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    ADD_FAILURE() << "libpng: " << image.message;
    return p;
  }
  image.format = PNG_FORMAT_RGBA;
  p.width = image.width;
  p.height = image.height;
  // PNG_IMAGE_SIZE reads the format set just above, so that line must come first; for an 8 x 6
  // image this is 8 * 6 * 4 = 192 bytes.
  p.rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 asks libpng for tightly packed rows, which matches at().
  if (!png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr)) ADD_FAILURE() << "libpng: " << image.message;
  return p;
}

// A plain PNG of one colour: RGB, or grey with alpha.
Bytes solid_png(uint32_t width, uint32_t height, bool grey_alpha = false) {
  // Every sample is 0x66, so in the grey-alpha form the alpha is 0x66 too and the picture is
  // partly transparent. The result has 2 channels for grey-alpha and 3 for RGB.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = grey_alpha ? PNG_FORMAT_GA : PNG_FORMAT_RGB;
  const Bytes pixels(size_t{width} * height * PNG_IMAGE_PIXEL_CHANNELS(image.format), 0x66);
  // The first write has a null buffer and only reports the needed size; the second writes into a
  // buffer of that size, and the resize trims it to the bytes actually written.
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
  Bytes file(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, file.data(), &size, 0, pixels.data(), 0, nullptr));
  file.resize(size);
  return file;
}

// Unlike the SVG tests, no limits are added; options go in as given and may be empty.
std::string transform(const std::string& options) { return R"({"transform":{)" + options + "}}"; }

// The whole reply is compared as a string, so the key order here must match the worker's order
// exactly.
std::string png_reply(uint32_t width, uint32_t height, int channels) {
  return R"({"type":"transform","meta":{"format":"png","width":)" + std::to_string(width) +
         R"(,"height":)" + std::to_string(height) + R"(,"channels":)" + std::to_string(channels) + "}}";
}

// Each input must decode to exactly the pixels of quad.png (8 x 6, 3 channels), so any loss in
// conversion shows up as a mismatch.
TEST(Transform, EveryRasterInputComesOutAsPng) {
  const Picture want = read_png(fixture("quad.png"));
  ASSERT_EQ(want.width, 8u);
  struct Case {
    const char* file;
    std::string options;
  };
  const std::vector<Case> cases = {
      {"quad.png", ""},  // a PNG input keeps its format without being told
      {"quad.png", R"("format":"png","png":{"compressionLevel":0,"adaptiveFiltering":false})"},
      {"quad.gif", R"("format":"png")"},
      {"quad.webp", R"("format":"png")"},
      {"quad.tif", R"("format":"png","png":{"compressionLevel":9})"},
  };
  // One worker serves every case in turn, so each reply also checks that the previous request left
  // the worker ready.
  auto w = start_worker();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.options);
    bool progress = false;
    const iwc::Frame reply = round_trip(*w, fixture(c.file), transform(c.options), &progress);
    EXPECT_TRUE(progress);
    EXPECT_EQ(reply.json, png_reply(8, 6, 3));
    const Picture got = read_png(reply.payload);
    EXPECT_EQ(got.width, 8u);
    EXPECT_EQ(got.height, 6u);
    EXPECT_EQ(got.rgba, want.rgba);
  }
  w->close_stdin();
  EXPECT_EQ(w->wait(), 0);
  EXPECT_EQ(w->stderr_text(), "");
}

// The PNG input turned by `rotate` alone must land pixel for pixel where the
// turn puts it.
TEST(Transform, RotateMovesEveryPixel) {
  const Picture src = read_png(fixture("quad.png"));
  using Lands = std::function<std::pair<uint32_t, uint32_t>(uint32_t x, uint32_t y)>;
  const uint32_t W = src.width, H = src.height;
  struct Case {
    int rotate;
    bool swaps;
    Lands lands;
  };
  // For the 8 x 6 source, a turn of 90 sends (0,0) to (H-1-0, 0) = (5,0) in the 6 x 8 output, and
  // -90 sends it to (0, 7). A turn of 720 is two full turns, so every pixel stays where it was.
  const std::vector<Case> cases = {
      {90, true, [&](uint32_t x, uint32_t y) { return std::pair{H - 1 - y, x}; }},
      {180, false, [&](uint32_t x, uint32_t y) { return std::pair{W - 1 - x, H - 1 - y}; }},
      {-90, true, [&](uint32_t x, uint32_t y) { return std::pair{y, W - 1 - x}; }},
      {720, false, [&](uint32_t x, uint32_t y) { return std::pair{x, y}; }},
  };
  auto w = start_worker();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rotate);
    const iwc::Frame reply =
        round_trip(*w, fixture("quad.png"), transform(R"("rotate":)" + std::to_string(c.rotate)));
    // A quarter turn swaps the sides, giving 6 x 8; turns of 180 and 720 keep 8 x 6.
    const uint32_t ow = c.swaps ? H : W, oh = c.swaps ? W : H;
    EXPECT_EQ(reply.json, png_reply(ow, oh, 3));
    const Picture got = read_png(reply.payload);
    ASSERT_EQ(got.width, ow);
    ASSERT_EQ(got.height, oh);
    for (uint32_t y = 0; y < H; ++y) {
      for (uint32_t x = 0; x < W; ++x) {
        const auto [tx, ty] = c.lands(x, y);
        // All four bytes are compared, alpha included; read_png gives both pictures the same
        // four-channel layout.
        ASSERT_EQ(std::memcmp(got.at(tx, ty), src.at(x, y), 4), 0) << x << "," << y;
      }
    }
  }
}

// The JPEG is stored 40 x 30 with red, green / blue, white quadrants and EXIF
// orientation 6.
TEST(Transform, StoredOrientationAppliesOnlyWithAutoOrient) {
  enum Colour { Red, Green, Blue, White };
  struct Case {
    std::string options;
    uint32_t width, height;
    Colour top_left, top_right, bottom_left, bottom_right;
  };
  // Orientation 6 needs a quarter turn clockwise to display, so with autoOrient the stored
  // bottom-left blue moves to the top-left and 40 x 30 becomes 30 x 40. Adding rotate 90 makes a
  // half turn in all, which swaps the quadrants diagonally, so white ends up top-left.
  const std::vector<Case> cases = {
      {R"("autoOrient":false)", 40, 30, Red, Green, Blue, White},
      {R"("autoOrient":true)", 30, 40, Blue, Red, White, Green},
      {"", 40, 30, Red, Green, Blue, White},  // autoOrient defaults to false
      // Stored quarter turn clockwise, then a quarter turn back: as stored.
      {R"("autoOrient":true,"rotate":270)", 40, 30, Red, Green, Blue, White},
      {R"("autoOrient":true,"rotate":90)", 40, 30, White, Blue, Green, Red},
  };
  const uint8_t rgb[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  auto w = start_worker();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const iwc::Frame reply =
        round_trip(*w, fixture("exif6.jpg"), transform(c.options + (c.options.empty() ? "" : ",") + R"("format":"png")"));
    EXPECT_EQ(reply.json, png_reply(c.width, c.height, 3));
    const Picture got = read_png(reply.payload);
    ASSERT_EQ(got.width, c.width);
    ASSERT_EQ(got.height, c.height);
    // Quadrant centres, away from the JPEG's blurred edges.
    const struct {
      uint32_t x, y;
      Colour colour;
    } probes[] = {{c.width / 4, c.height / 4, c.top_left},
                  {c.width * 3 / 4, c.height / 4, c.top_right},
                  {c.width / 4, c.height * 3 / 4, c.bottom_left},
                  {c.width * 3 / 4, c.height * 3 / 4, c.bottom_right}};
    for (const auto& p : probes) {
      for (int k = 0; k < 3; ++k) {
        // A tolerance of 24 per channel allows for JPEG loss at the quadrant centres.
        EXPECT_NEAR(got.at(p.x, p.y)[k], rgb[p.colour][k], 24) << "at " << p.x << "," << p.y << " channel " << k;
      }
    }
  }
}

// The reply's channels follow the output format and the layout that reaches
// the encoder.
TEST(Transform, ChannelsFollowTheOutputFormat) {
  // grey_alpha and colour hold the channel counts expected for the two inputs: JPEG drops alpha
  // and keeps grey (1), PNG keeps grey-alpha (2), WebP and GIF give 4.
  struct Case {
    const char* format;
    int grey_alpha, colour;
  };
  const std::vector<Case> cases = {{"jpeg", 1, 3}, {"png", 2, 3}, {"webp", 4, 3}, {"gif", 4, 3}};
  const Bytes grey_alpha = solid_png(5, 4, true), colour = solid_png(5, 4);
  auto w = start_worker();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string options = R"("format":")" + std::string(c.format) + R"(")";
    const std::string reply = R"({"type":"transform","meta":{"format":")" + std::string(c.format) +
                              R"(","width":5,"height":4,"channels":)";
    EXPECT_EQ(round_trip(*w, grey_alpha, transform(options)).json, reply + std::to_string(c.grey_alpha) + "}}");
    EXPECT_EQ(round_trip(*w, colour, transform(options)).json, reply + std::to_string(c.colour) + "}}");
  }
}

TEST(Transform, EncoderLimitsAndOutputLimitComeAfterTheProgressFrame) {
  auto w = start_worker();
  const Bytes quad = fixture("quad.png");
  const iwc::Frame plain = round_trip(*w, quad, transform(""));
  // n is the size of the unlimited PNG of quad.png; the limit cases below set the limit to n - 1
  // (rejected) and to n (accepted), which shows the limit is inclusive.
  const size_t n = plain.payload.size();
  ASSERT_GT(n, 8u);

  struct Case {
    const char* name;
    Bytes image;
    std::string options;
    std::string reply;
  };
  // The second JPEG case fails as 1x65501, which shows the size check sees the dimensions after
  // the turn.
  const std::vector<Case> cases = {
      {"webp working memory", solid_png(1000, 1000),
       R"("format":"webp","webp":{"lossless":true},"limits":{"limitAllocatorMemoryBytes":20000000})",
       error_json("ERR_LIMIT_EXCEEDED", "Limit exceeded: processing requires a 42000000 byte buffer, which "
                                        "exceeds the memory limit of 20000000 bytes")},
      {"jpeg width", solid_png(65501, 1), R"("format":"jpeg")",
       error_json("ERR_LIMIT_EXCEEDED", "Limit exceeded: JPEG images can be at most 65500x65500, got 65501x1")},
      {"jpeg height after the turn", solid_png(65501, 1), R"("format":"jpeg","rotate":90)",
       error_json("ERR_LIMIT_EXCEEDED", "Limit exceeded: JPEG images can be at most 65500x65500, got 1x65501")},
      {"output one byte too long", quad, R"("limits":{"limitOutputBytes":)" + std::to_string(n - 1) + "}",
       error_json("ERR_LIMIT_EXCEEDED", "Limit exceeded: output image is " + std::to_string(n) +
                                            " bytes, which exceeds the output limit of " + std::to_string(n - 1) +
                                            " bytes")},
      {"output exactly at the limit", quad, R"("limits":{"limitOutputBytes":)" + std::to_string(n) + "}",
       png_reply(8, 6, 3)},
      {"tiff without a format", fixture("quad.tif"), "",
       error_json("ERR_UNSUPPORTED_FORMAT",
                  "Unsupported format: TIFF output is not supported, choose an output format explicitly")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool progress = false;
    // Failing cases must still send the progress frame before their error reply.
    const iwc::Frame reply = round_trip(*w, c.image, transform(c.options), &progress);
    EXPECT_TRUE(progress);
    EXPECT_EQ(reply.json, c.reply);
  }
  // The worker goes on after every failure.
  EXPECT_EQ(round_trip(*w, quad, transform("")).payload, plain.payload);
  // Closing stdin ends the request stream; the worker must then exit with 0 and write nothing to
  // stderr.
  w->close_stdin();
  EXPECT_EQ(w->wait(), 0);
  EXPECT_EQ(w->stderr_text(), "");
}

}  // namespace
