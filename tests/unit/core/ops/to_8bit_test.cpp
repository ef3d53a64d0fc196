/*
 * Tests convert_to_8bit, which takes a decoded image by value and returns it in the matching 8-bit
 * layout with the same size, channel count and colour tag. Input that is already 8-bit comes back
 * in its own buffer. 16-bit samples map by (v + 128) / 257, checked for all 65536 values. Float
 * samples clamp to 0..1 and scale by 255, with NaN giving 255. Alpha is converted like any other
 * channel.
 */
#include "core/ops/to_8bit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace iw {
namespace {

// The samples are copied raw, in host byte order.
template <class T>
DecodedImage make_image(PixelLayout layout, uint32_t width, uint32_t height, const std::vector<T>& samples) {
  DecodedImage image;
  image.layout = layout;
  image.width = width;
  image.height = height;
  image.color = ColorTag{9, 16, 9};  // not the default, so a recomputed tag would show
  image.pixels = PixelBuffer::uninitialized(samples.size() * sizeof(T));
  std::memcpy(image.pixels.data(), samples.data(), samples.size() * sizeof(T));
  return image;
}

std::vector<uint8_t> bytes_of(const DecodedImage& image) {
  return {image.pixels.data(), image.pixels.data() + image.pixels.size()};
}

TEST(ConvertTo8bit, EightBitLayoutsComeBackAsTheSameBuffer) {
  for (PixelLayout layout : {PixelLayout::L8, PixelLayout::La8, PixelLayout::Rgb8, PixelLayout::Rgba8}) {
    SCOPED_TRACE(static_cast<int>(layout));
    std::vector<uint8_t> samples(3 * 2 * layout_channels(layout));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 37 + 1);
    DecodedImage image = make_image(layout, 3, 2, samples);
    const uint8_t* data = image.pixels.data();
    DecodedImage out = convert_to_8bit(std::move(image));
    // The same pointer shows that no new buffer is made for layouts that are already 8-bit.
    EXPECT_EQ(out.pixels.data(), data);
    EXPECT_EQ(out.layout, layout);
    EXPECT_EQ(bytes_of(out), samples);
    EXPECT_EQ(out.color.primaries, 9);
    EXPECT_EQ(out.color.transfer, 16);
    EXPECT_EQ(out.color.matrix, 9);
  }
}

// The fast form of the 16-bit rule must agree with its definition everywhere.
TEST(ConvertTo8bit, SixteenBitRuleHoldsForEveryValue) {
  std::vector<uint16_t> all(65536);
  for (uint32_t v = 0; v < 65536; ++v) all[v] = static_cast<uint16_t>(v);
  DecodedImage out = convert_to_8bit(make_image(PixelLayout::L16, 256, 256, all));
  ASSERT_EQ(out.layout, PixelLayout::L8);
  ASSERT_EQ(out.pixels.size(), 65536u);
  for (uint32_t v = 0; v < 65536; ++v) {
    // (v + 128) / 257 is v * 255 / 65535 rounded to nearest: 128 gives 0, 129 gives 1 and 65407
    // gives 255.
    ASSERT_EQ(out.pixels.data()[v], (v + 128) / 257) << "v = " << v;
  }
}

struct Case16 {
  const char* name;
  PixelLayout in;
  PixelLayout out;
  std::vector<uint16_t> samples;
  std::vector<uint8_t> want;
};

TEST(ConvertTo8bit, SixteenBitLayouts) {
  // At the edges, 385 and 386 give 513 / 257 = 1 and 514 / 257 = 2, and 65406 gives 65534 / 257,
  // just under 255, so 254. With an alpha of 0 the colours still map to 255, 128 and 2, so nothing
  // is premultiplied.
  const std::vector<Case16> cases = {
      {"L16 rounding edges", PixelLayout::L16, PixelLayout::L8,
       {0, 128, 129, 385, 386, 32768, 65406, 65407, 65535}, {0, 0, 1, 1, 2, 128, 254, 255, 255}},
      {"La16 keeps alpha as its own channel", PixelLayout::La16, PixelLayout::La8, {65535, 0}, {255, 0}},
      {"Rgb16", PixelLayout::Rgb16, PixelLayout::Rgb8, {128, 129, 65407}, {0, 1, 255}},
      {"Rgba16 alpha never premultiplies", PixelLayout::Rgba16, PixelLayout::Rgba8,
       {65535, 32768, 386, 0}, {255, 128, 2, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t width = static_cast<uint32_t>(c.samples.size() / layout_channels(c.in));
    DecodedImage out = convert_to_8bit(make_image(c.in, width, 1, c.samples));
    EXPECT_EQ(out.layout, c.out);
    EXPECT_EQ(bytes_of(out), c.want);
  }
}

TEST(ConvertTo8bit, FloatRule) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float f;
    uint8_t want;
  };
  // Worked values: 0.25 * 255 = 63.75 gives 64, and 0.5 gives 127.5, rounded up to 128. 0.002
  // gives 0.51, so 1, while 0.001 gives 0.255, so 0. Values out of range and infinities clamp to 0
  // or 255.
  const std::vector<Case> cases = {
      {0.25f, 64},  {0.5f, 128},     {0.998f, 254}, {0.002f, 1},        {-0.1f, 0},  {2.0f, 255},
      {1.0f, 255},  {inf, 255},      {-inf, 0},     {nan, 255},         {-0.0f, 0},  {0.0f, 0},
      {0.99999994f, 255}, {0.001f, 0}, {0.003f, 1},
  };
  // Enough samples for the blocked loop and its tail.
  std::vector<float> samples;
  std::vector<uint8_t> want;
  for (int round = 0; round < 6; ++round) {
    for (const auto& c : cases) {
      samples.push_back(c.f);
      want.push_back(c.want);
    }
  }
  // 90 floats at 15 per row of five Rgb pixels make six rows.
  DecodedImage out = convert_to_8bit(make_image(PixelLayout::Rgb32F, 5, static_cast<uint32_t>(samples.size() / 15), samples));
  ASSERT_EQ(out.layout, PixelLayout::Rgb8);
  ASSERT_EQ(out.pixels.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(out.pixels.data()[i], want[i]) << "f = " << samples[i];
  }
}

TEST(ConvertTo8bit, FloatRgbaPixelFromTheEdgeCases) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The alpha sample follows the same float rule as colour: 1.0 gives 255.
  DecodedImage out = convert_to_8bit(make_image<float>(PixelLayout::Rgba32F, 1, 1, {nan, -0.5f, 0.5f, 1.0f}));
  EXPECT_EQ(out.layout, PixelLayout::Rgba8);
  EXPECT_EQ(bytes_of(out), (std::vector<uint8_t>{255, 0, 128, 255}));
}

TEST(ConvertTo8bit, ResultKeepsSizeAndTagWithAnExactBuffer) {
  struct Case {
    PixelLayout layout;
    uint32_t width, height;
  };
  // Odd widths and heights, along with single rows and single columns, would show any stride or
  // block arithmetic that leaves extra or missing bytes.
  for (const Case& c : {Case{PixelLayout::La16, 7, 3}, Case{PixelLayout::Rgba16, 1, 9},
                        Case{PixelLayout::Rgba32F, 5, 4}, Case{PixelLayout::Rgb32F, 33, 1}}) {
    SCOPED_TRACE(static_cast<int>(c.layout));
    // One output byte per input sample, so the 8-bit buffer must be exactly this long.
    const size_t samples = size_t{c.width} * c.height * layout_channels(c.layout);
    DecodedImage in;
    in.layout = c.layout;
    in.width = c.width;
    in.height = c.height;
    in.color = ColorTag{2, 3, 4};
    in.pixels = PixelBuffer::zeroed(samples * layout_sample_bytes(c.layout));
    DecodedImage out = convert_to_8bit(std::move(in));
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.height, c.height);
    EXPECT_EQ(out.pixels.size(), samples);
    EXPECT_EQ(layout_channels(out.layout), layout_channels(c.layout));
    EXPECT_TRUE(layout_is_8bit(out.layout));
    EXPECT_EQ(out.color.primaries, 2);
    EXPECT_EQ(out.color.transfer, 3);
    EXPECT_EQ(out.color.matrix, 4);
  }
}

}  // namespace
}  // namespace iw
