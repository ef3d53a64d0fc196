/*
 * Tests encode_gif end to end: each test builds a DecodedImage with make_image, encodes it, and
 * reads the file back through the test GIF reader to check the screen and image size, the local
 * palette, the index stream and the transparent index. The cases cover exact palettes for up to
 * 256 distinct values, quantisation once there are more, the mapping from effort to speed, the
 * size of a uniform image's file, preservation of transparency, and an abort on a pixel buffer of
 * the wrong length.
 */
#include "core/encode/gif/gif_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <vector>

#include "support/gif_file_reader.h"

namespace iw {
namespace {

// Copies px into a freshly allocated buffer of the same length; the length is not checked against
// layout, width and height here, which is what lets the death test pass a buffer that is too
// short.
DecodedImage make_image(PixelLayout layout, uint32_t w, uint32_t h, std::vector<uint8_t> px) {
  DecodedImage img;
  img.layout = layout;
  img.width = w;
  img.height = h;
  img.pixels = PixelBuffer::uninitialized(px.size());
  std::copy(px.begin(), px.end(), img.pixels.data());
  return img;
}

iwtest::GifFileContents encode_and_read(DecodedImage img, uint8_t effort = 7) {
  // The size is read before img is moved into encode_gif, since img cannot be used after the move.
  const uint32_t w = img.width, h = img.height;
  auto file = encode_gif(std::move(img), GifSettings{effort});
  EXPECT_TRUE(file.ok()) << file.error().message;
  // On a failed encode the failure is already recorded, and a default-constructed result is
  // returned so that callers still get a value.
  if (!file.ok()) return {};
  auto g = iwtest::read_gif(*file);
  EXPECT_TRUE(g.ok) << g.error;
  EXPECT_EQ(g.screen_width, int(w));
  EXPECT_EQ(g.screen_height, int(h));
  EXPECT_EQ(g.width, int(w));
  EXPECT_EQ(g.height, int(h));
  return g;
}

// The whole file for one black RGB pixel is compared byte for byte, so any change to the header,
// the table padding, the control block, the descriptor or the LZW stream shows up here.
TEST(EncodeGif, OneBlackPixelExactFile) {
  auto file = encode_gif(make_image(PixelLayout::Rgb8, 1, 1, {0, 0, 0}), GifSettings{});
  ASSERT_TRUE(file.ok());
  const Bytes want = {
      'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0,  // header, screen
      0, 0, 0, 0, 0, 0,                                       // global table, 2 entries
      0x21, 0xF9, 0x04, 0x04, 0, 0, 0, 0,                     // no transparency
      0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x80,                     // descriptor, size field 0
      0, 0, 0, 0, 0, 0,                                       // local table: black, padding
      0x02, 0x02, 0x44, 0x01, 0x00,                           // code size 2, clear 0 end
      0x3B};
  EXPECT_EQ(*file, want);
}

TEST(EncodeGif, SpeedFromEffort) {
  // Effort 10 gives speed 1 and lower efforts give larger speeds, up to 28 at effort 1; effort 0
  // behaves like 1, and anything above 10 behaves like 10.
  const std::pair<uint8_t, int> cases[] = {{10, 1}, {9, 4}, {7, 10}, {2, 25}, {1, 28},
                                           {0, 28}, {11, 1}, {255, 1}};
  for (auto [effort, speed] : cases) EXPECT_EQ(gif_speed(effort), speed) << int(effort);
}

TEST(EncodeGif, ExactPalette) {
  struct Case {
    const char* name;
    PixelLayout layout;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> palette;  // the local table's used entries
    std::vector<uint8_t> indices;
    // Expected transparent index, or none when no pixel has alpha 0.
    std::optional<int> transparent;
  };
  // Worked case two: the used entries sort as 1,1,1 then the transparent 5,5,5 then the opaque
  // 5,5,5, so the pixels get indices 1, 2, 0 and index 1 is transparent. In the La8 case the alpha
  // values 0 at 10 and 30 share entry 0, while alpha 7 counts as opaque.
  const Case cases[] = {
      {"transparent pixels share the first one's colour", PixelLayout::Rgba8,
       {10, 20, 30, 0, 200, 0, 0, 255, 50, 60, 70, 0},
       {10, 20, 30, 200, 0, 0},
       {0, 1, 0},
       0},
      {"an opaque pixel of the transparent colour keeps its own entry", PixelLayout::Rgba8,
       {5, 5, 5, 0, 5, 5, 5, 255, 1, 1, 1, 255},
       {1, 1, 1, 5, 5, 5, 5, 5, 5},
       {1, 2, 0},
       1},
      {"alpha 1 is opaque", PixelLayout::Rgba8, {9, 9, 9, 1, 9, 9, 9, 255}, {9, 9, 9}, {0, 0}, {}},
      {"sorted by red, green, blue", PixelLayout::Rgb8,
       {3, 0, 0, 1, 5, 0, 1, 2, 9, 1, 2, 3},
       {1, 2, 3, 1, 2, 9, 1, 5, 0, 3, 0, 0},
       {3, 2, 1, 0},
       {}},
      {"grey", PixelLayout::L8, {200, 10, 10, 90}, {10, 10, 10, 90, 90, 90, 200, 200, 200},
       {2, 0, 0, 1}, {}},
      {"grey with alpha", PixelLayout::La8, {10, 0, 20, 255, 30, 0, 20, 7},
       {10, 10, 10, 20, 20, 20},
       {0, 1, 0, 1},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case is a single row, so the pixel count is the byte count divided by the layout's
    // channel count.
    const uint32_t n = c.pixels.size() / layout_channels(c.layout);
    const auto g = encode_and_read(make_image(c.layout, n, 1, c.pixels));
    ASSERT_GE(g.local_table.size(), c.palette.size());
    EXPECT_EQ(std::vector<uint8_t>(g.local_table.begin(), g.local_table.begin() + c.palette.size()),
              c.palette);
    // Only the used entries are compared, because the table is padded to the next power of two
    // with at least two entries: 3 colours give 4 entries and 1 colour gives 2.
    const size_t colors = c.palette.size() / 3;
    EXPECT_EQ(g.local_table.size() / 3, std::max<size_t>(2, std::bit_ceil(colors)));
    EXPECT_EQ(g.indices, c.indices);
    EXPECT_EQ(g.transparent, c.transparent);
  }
}

// 256 distinct opaque colours, in a scattered order.
std::vector<uint8_t> colours_256() {
  std::vector<uint8_t> px;
  std::mt19937 rng(7);
  std::set<uint32_t> seen;
  // Random 24-bit values are drawn and repeats are skipped via the set until 256 distinct colours
  // exist, each written with alpha 255.
  while (seen.size() < 256) {
    const uint32_t c = rng() & 0xFFFFFF;
    if (!seen.insert(c).second) continue;
    px.insert(px.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255});
  }
  return px;
}

// 256 distinct values still get an exact palette; one more, transparent pixel makes 257 values and
// switches the encoder to the quantiser.
TEST(EncodeGif, ExactUpTo256ValuesThenQuantised) {
  auto px = colours_256();
  // A 16x16 image is exactly 256 pixels.
  const auto exact = encode_and_read(make_image(PixelLayout::Rgba8, 16, 16, px));
  EXPECT_EQ(exact.rgba(), px);
  EXPECT_EQ(exact.local_table.size(), 256u * 3);
  EXPECT_FALSE(exact.transparent);

  // One fully transparent pixel more is the 257th value.
  px.insert(px.end(), {1, 2, 3, 0});
  const auto quantised = encode_and_read(make_image(PixelLayout::Rgba8, 257, 1, px));
  EXPECT_EQ(quantised.local_table.size(), 256u * 3);
  ASSERT_TRUE(quantised.transparent);
  const auto out = quantised.rgba();
  EXPECT_EQ(out[256 * 4 + 3], 0);  // the transparent pixel
  // The quantised opaque pixels differ from the input somewhere, which shows that the palette is
  // no longer exact.
  EXPECT_NE(std::vector<uint8_t>(out.begin(), out.begin() + 256 * 4),
            std::vector<uint8_t>(px.begin(), px.begin() + 256 * 4));
  // Quantisation must keep every opaque pixel at alpha 255.
  for (size_t i = 0; i < 256; ++i) EXPECT_EQ(out[4 * i + 3], 255) << "pixel " << i;
  // The quantiser's map is ordered by green.
  for (size_t i = 1; i < 256; ++i) {
    EXPECT_LE(quantised.local_table[3 * (i - 1) + 1], quantised.local_table[3 * i + 1]);
  }
}

TEST(EncodeGif, UniformImageIsOneEntryAndShort) {
  std::vector<uint8_t> px(300 * 200 * 3);
  for (size_t i = 0; i < px.size(); i += 3) px[i] = 40, px[i + 1] = 80, px[i + 2] = 120;
  auto file = encode_gif(make_image(PixelLayout::Rgb8, 300, 200, px), GifSettings{});
  ASSERT_TRUE(file.ok());
  // 60000 identical pixels must fit in under 600 bytes, so the LZW stream has to build long
  // repeated strings.
  EXPECT_LT(file->size(), 600u);  // 60000 pixels
  const auto g = iwtest::read_gif(*file);
  ASSERT_TRUE(g.ok);
  // Even a single colour gets a two-entry table, which is padded with black.
  EXPECT_EQ(g.local_table, (std::vector<uint8_t>{40, 80, 120, 0, 0, 0}));
  EXPECT_TRUE(std::all_of(g.indices.begin(), g.indices.end(), [](uint8_t i) { return i == 0; }));
}

// Mean absolute error per colour sample of the opaque pixels.
double mean_error(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got) {
  double error = 0;
  size_t samples = 0;
  for (size_t i = 0; i < want.size(); i += 4) {
    if (!want[i + 3]) continue;
    for (int c = 0; c < 3; ++c, ++samples) error += std::abs(int{got[i + c]} - int{want[i + c]});
  }
  return error / double(samples);
}

// The same pixels mapped to a fixed uniform palette of 6 x 7 x 6 levels (252
// colours): any trained palette should do clearly better.
std::vector<uint8_t> uniform_palette_rgba(const std::vector<uint8_t>& px) {
  std::vector<uint8_t> out(px);
  const int levels[3] = {6, 7, 6};
  for (size_t i = 0; i < px.size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      const int n = levels[c] - 1;
      // Rounds to the nearest of n+1 evenly spaced levels: with 6 levels (n = 5), 100 gives (500 +
      // 127) / 255 = 2, then 2 * 255 / 5 = 102.
      out[i + c] = static_cast<uint8_t>((px[i + c] * n + 127) / 255 * 255 / n);
    }
  }
  return out;
}

// A smooth image of many colours with a transparent hole: the quantised result
// stays close to the input, transparent pixels stay transparent and no opaque
// pixel is drawn transparent.
TEST(EncodeGif, QuantisedImageStaysClose) {
  const uint32_t w = 160, h = 120;
  std::vector<uint8_t> px;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // Pixels within radius 20 of (80, 60) get alpha 0 and the rest get alpha 200, which must
      // come out as 255; blue reaches at most 159 * 119 / 80 = 236, so it fits in a byte.
      const bool hole = (x - 80) * (x - 80) + (y - 60) * (y - 60) < 400;
      px.insert(px.end(), {uint8_t(x * 255 / w), uint8_t(y * 255 / h), uint8_t((x * y) / 80),
                           uint8_t(hole ? 0 : 200)});
    }
  }
  // This is the baseline error of the fixed 252-colour palette: every effort must stay below 70%
  // of it, and effort 10 must stay below 40%.
  const double uniform = mean_error(px, uniform_palette_rgba(px));
  for (uint8_t effort : {1, 7, 10}) {
    SCOPED_TRACE(testing::Message() << "effort " << int(effort));
    const auto g = encode_and_read(make_image(PixelLayout::Rgba8, w, h, px), effort);
    ASSERT_TRUE(g.transparent);
    const auto out = g.rgba();
    ASSERT_EQ(out.size(), px.size());
    for (size_t i = 0; i < px.size(); i += 4) {
      // Output alpha is binary, so any nonzero input alpha must become 255 and 0 must stay 0.
      ASSERT_EQ(out[i + 3], px[i + 3] ? 255 : 0) << "pixel " << i / 4;
    }
    const double error = mean_error(px, out);
    // Effort 1 learns from 685 of these pixels only; effort 10 from all.
    EXPECT_LT(error, 0.7 * uniform) << "uniform palette: " << uniform;
    if (effort == 10) {
      EXPECT_LT(error, 0.4 * uniform) << "uniform palette: " << uniform;
    }
  }
}

TEST(EncodeGif, FewTransparentPixelsAmongManyColours) {
  // One transparent pixel in a photo-like image: the quantiser has no neuron
  // near alpha 0, and still no opaque pixel may come out transparent.
  const uint32_t w = 200, h = 150;
  std::mt19937 rng(1);
  std::vector<uint8_t> px;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t noise = rng() % 16;
      // Red and green follow the pixel's position plus shared noise of 0 to 15, with a maximum of
      // 214, so the image has many distinct colours and must be quantised.
      px.insert(px.end(), {uint8_t(x + noise), uint8_t(y + noise), uint8_t(x / 2 + y / 2), 255});
    }
  }
  // Makes the pixel at row 75, column 100 the only transparent one.
  px[4 * (w * 75 + 100) + 3] = 0;
  const auto g = encode_and_read(make_image(PixelLayout::Rgba8, w, h, px));
  ASSERT_TRUE(g.transparent);
  const auto out = g.rgba();
  for (size_t i = 0; i < px.size(); i += 4) {
    ASSERT_EQ(out[i + 3], px[i + 3] ? 255 : 0) << "pixel " << i / 4;
  }
}

// A 2x2 RGB image needs 12 bytes; a buffer of 11 must abort the process with this message instead
// of returning an error.
TEST(EncodeGifDeathTest, PixelBufferOfTheWrongSizeIsAFault) {
  EXPECT_DEATH((void)encode_gif(make_image(PixelLayout::Rgb8, 2, 2, std::vector<uint8_t>(11)),
                                GifSettings{}),
               "Too much or too little pixel data for the given width and height to create a GIF Frame");
}

}  // namespace
}  // namespace iw
