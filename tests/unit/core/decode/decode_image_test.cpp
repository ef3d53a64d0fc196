// decode_image over the fixtures of every format: header facts, pixels against
// ImageMagick's decoding, limits, policies and damaged files.

#include "core/decode/decode_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "decode_test_util.h"

namespace {

using iw::ErrorKind;
using iw::InputFormat;
using iw::PixelLayout;
using iwtest::read_decode_fixture;

// Passes limits before with_pixels, as decode_image expects, and defaults to limits from
// all_formats_limits.
iw::Result<iw::DecodedInput> decode(const iw::Bytes& data, InputFormat format, bool with_pixels,
                                    iw::ResolvedLimits limits = iwtest::all_formats_limits()) {
  return iw::decode_image(data, format, limits, with_pixels);
}

// One fixture's expected header facts and decoded layout. exif_orientation is compared after
// mapping through ORIENTATION_TO_EXIF.
struct FactsCase {
  const char* file;
  InputFormat format;
  uint32_t width, height;
  bool has_alpha;
  uint8_t exif_orientation;
  bool has_profile;
  PixelLayout layout;  // of the decoded image (after the opaque-GIF rule)
};

// Most fixtures are 7 × 5. The animated WebP and the transparent and animated GIFs are 5 × 4,
// tiled.tif is 37 × 21 and offset.gif is 9 × 7. Every GIF reports has_alpha, yet the opaque ones
// decode to Rgb8. CMYK, palette and bilevel TIFFs decode to Rgb8, while bilevel PNG decodes to L8.
const FactsCase kFacts[] = {
    {"rgb.jpg", InputFormat::Jpeg, 7, 5, false, 1, false, PixelLayout::Rgb8},
    {"grey.jpg", InputFormat::Jpeg, 7, 5, false, 1, false, PixelLayout::L8},
    {"cmyk.jpg", InputFormat::Jpeg, 7, 5, false, 1, false, PixelLayout::Rgb8},
    {"progressive.jpg", InputFormat::Jpeg, 7, 5, false, 1, false, PixelLayout::Rgb8},
    {"icc.jpg", InputFormat::Jpeg, 7, 5, false, 1, true, PixelLayout::Rgb8},
    {"orient1.jpg", InputFormat::Jpeg, 7, 5, false, 1, false, PixelLayout::Rgb8},
    {"orient2.jpg", InputFormat::Jpeg, 7, 5, false, 2, false, PixelLayout::Rgb8},
    {"orient3.jpg", InputFormat::Jpeg, 7, 5, false, 3, false, PixelLayout::Rgb8},
    {"orient4.jpg", InputFormat::Jpeg, 7, 5, false, 4, false, PixelLayout::Rgb8},
    {"orient5.jpg", InputFormat::Jpeg, 7, 5, false, 5, false, PixelLayout::Rgb8},
    {"orient6.jpg", InputFormat::Jpeg, 7, 5, false, 6, false, PixelLayout::Rgb8},
    {"orient7.jpg", InputFormat::Jpeg, 7, 5, false, 7, false, PixelLayout::Rgb8},
    {"orient8.jpg", InputFormat::Jpeg, 7, 5, false, 8, false, PixelLayout::Rgb8},
    {"rgb.png", InputFormat::Png, 7, 5, false, 1, false, PixelLayout::Rgb8},
    {"rgba.png", InputFormat::Png, 7, 5, true, 1, false, PixelLayout::Rgba8},
    {"grey.png", InputFormat::Png, 7, 5, false, 1, false, PixelLayout::L8},
    {"grey-alpha.png", InputFormat::Png, 7, 5, true, 1, false, PixelLayout::La8},
    {"palette.png", InputFormat::Png, 7, 5, false, 1, false, PixelLayout::Rgb8},
    {"palette-trns.png", InputFormat::Png, 7, 5, true, 1, false, PixelLayout::Rgba8},
    {"bilevel.png", InputFormat::Png, 7, 5, false, 1, false, PixelLayout::L8},
    {"rgb16.png", InputFormat::Png, 7, 5, false, 1, false, PixelLayout::Rgb16},
    {"rgba16.png", InputFormat::Png, 7, 5, true, 1, false, PixelLayout::Rgba16},
    {"grey16.png", InputFormat::Png, 7, 5, false, 1, false, PixelLayout::L16},
    {"interlaced.png", InputFormat::Png, 7, 5, false, 1, false, PixelLayout::Rgb8},
    {"icc.png", InputFormat::Png, 7, 5, false, 1, true, PixelLayout::Rgb8},
    {"orient6.png", InputFormat::Png, 7, 5, false, 6, false, PixelLayout::Rgb8},
    {"apng.png", InputFormat::Png, 7, 5, false, 1, false, PixelLayout::Rgb8},
    {"lossy.webp", InputFormat::Webp, 7, 5, false, 1, false, PixelLayout::Rgb8},
    {"lossless.webp", InputFormat::Webp, 7, 5, false, 1, false, PixelLayout::Rgb8},
    {"alpha.webp", InputFormat::Webp, 7, 5, true, 1, false, PixelLayout::Rgba8},
    {"lossy-alpha.webp", InputFormat::Webp, 7, 5, true, 1, false, PixelLayout::Rgba8},
    {"icc-orient8.webp", InputFormat::Webp, 7, 5, false, 8, true, PixelLayout::Rgb8},
    {"animated.webp", InputFormat::Webp, 5, 4, false, 1, false, PixelLayout::Rgb8},
    {"still.gif", InputFormat::Gif, 7, 5, true, 1, false, PixelLayout::Rgb8},
    {"interlaced.gif", InputFormat::Gif, 7, 5, true, 1, false, PixelLayout::Rgb8},
    {"transparent.gif", InputFormat::Gif, 5, 4, true, 1, false, PixelLayout::Rgba8},
    {"animated.gif", InputFormat::Gif, 5, 4, true, 1, false, PixelLayout::Rgb8},
    {"offset.gif", InputFormat::Gif, 9, 7, true, 1, false, PixelLayout::Rgba8},
    {"rgb8.tif", InputFormat::Tiff, 7, 5, false, 1, false, PixelLayout::Rgb8},
    {"rgba8.tif", InputFormat::Tiff, 7, 5, true, 1, false, PixelLayout::Rgba8},
    {"rgba8-assoc.tif", InputFormat::Tiff, 7, 5, true, 1, false, PixelLayout::Rgba8},
    {"grey8.tif", InputFormat::Tiff, 7, 5, false, 1, false, PixelLayout::L8},
    {"grey16.tif", InputFormat::Tiff, 7, 5, false, 1, false, PixelLayout::L16},
    {"rgb16.tif", InputFormat::Tiff, 7, 5, false, 1, false, PixelLayout::Rgb16},
    {"rgba16.tif", InputFormat::Tiff, 7, 5, true, 1, false, PixelLayout::Rgba16},
    {"float.tif", InputFormat::Tiff, 7, 5, false, 1, false, PixelLayout::Rgb32F},
    {"float-alpha.tif", InputFormat::Tiff, 7, 5, true, 1, false, PixelLayout::Rgba32F},
    {"palette.tif", InputFormat::Tiff, 7, 5, false, 1, false, PixelLayout::Rgb8},
    {"bilevel.tif", InputFormat::Tiff, 7, 5, false, 1, false, PixelLayout::Rgb8},
    {"cmyk.tif", InputFormat::Tiff, 7, 5, false, 1, false, PixelLayout::Rgb8},
    {"jpeg.tif", InputFormat::Tiff, 7, 5, false, 1, false, PixelLayout::Rgb8},
    {"ycbcr-jpeg.tif", InputFormat::Tiff, 7, 5, false, 1, false, PixelLayout::Rgb8},
    {"tiled.tif", InputFormat::Tiff, 37, 21, false, 1, false, PixelLayout::Rgb8},
    {"planar.tif", InputFormat::Tiff, 7, 5, false, 1, false, PixelLayout::Rgb8},
    {"multipage.tif", InputFormat::Tiff, 7, 5, false, 1, false, PixelLayout::Rgb8},
    {"orient6.tif", InputFormat::Tiff, 7, 5, false, 6, false, PixelLayout::Rgb8},
    {"icc.tif", InputFormat::Tiff, 7, 5, false, 1, true, PixelLayout::Rgb8},
};

TEST(DecodeImage, HeaderFactsAndDecodedLayoutOfEveryFixture) {
  for (const auto& c : kFacts) {
    SCOPED_TRACE(c.file);
    const iw::Bytes data = read_decode_fixture(c.file);
    // Each fixture is decoded for metadata only and then with pixels. The header facts must be the
    // same both times.
    for (bool with_pixels : {false, true}) {
      SCOPED_TRACE(with_pixels ? "transform" : "metadata");
      auto r = decode(data, c.format, with_pixels);
      // The streamed message is evaluated only when the assertion fails.
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->format, c.format);
      EXPECT_EQ(r->width, c.width);
      EXPECT_EQ(r->height, c.height);
      EXPECT_EQ(r->has_alpha, c.has_alpha);
      // The decoded orientation is an index, mapped here to its EXIF value from 1 to 8.
      EXPECT_EQ(iw::ORIENTATION_TO_EXIF[r->orientation], c.exif_orientation);
      EXPECT_EQ(r->icc_profile.has_value(), c.has_profile);
      // An image is present exactly when pixels were asked for.
      ASSERT_EQ(r->image.has_value(), with_pixels);
      if (!with_pixels) continue;
      EXPECT_EQ(r->image->layout, c.layout);
      EXPECT_EQ(r->image->width, c.width);
      EXPECT_EQ(r->image->height, c.height);
      // For example, Rgb8 at 7 × 5 must hold 7 × 5 × 3 = 105 bytes.
      EXPECT_EQ(r->image->pixels.size(),
                size_t{c.width} * c.height * iw::layout_bytes_per_pixel(c.layout));
    }
  }
}

TEST(DecodeImage, EmbeddedProfilesArriveWhole) {
  // Every ICC fixture carries the same 564-byte profile (an "acsp" file).
  for (const auto& [file, format] : {std::pair{"icc.jpg", InputFormat::Jpeg},
                                     std::pair{"icc.png", InputFormat::Png},
                                     std::pair{"icc-orient8.webp", InputFormat::Webp},
                                     std::pair{"icc.tif", InputFormat::Tiff}}) {
    SCOPED_TRACE(file);
    auto r = decode(read_decode_fixture(file), format, false);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(r->icc_profile);
    ASSERT_EQ(r->icc_profile->size(), 564u);
    // The ICC signature sits at byte 36, so a profile cut at the front or shifted would fail here.
    EXPECT_EQ(std::memcmp(r->icc_profile->data() + 36, "acsp", 4), 0);
  }
}

// The decoded samples as 8-bit RGBA, the way ImageMagick writes rgba: output.
std::vector<uint8_t> as_rgba8(const iw::DecodedImage& image) {
  const size_t n = size_t{image.width} * image.height;
  const unsigned ch = iw::layout_channels(image.layout);
  const unsigned sb = iw::layout_sample_bytes(image.layout);
  std::vector<uint8_t> out(n * 4);
  for (size_t i = 0; i < n; ++i) {
    // Alpha starts at 255, so layouts without alpha come out opaque.
    uint8_t v[4] = {0, 0, 0, 255};
    for (unsigned c = 0; c < ch; ++c) {
      // Sample offset (i × ch + c) × sb in the interleaved buffer.
      const uint8_t* p = image.pixels.data() + (i * ch + c) * sb;
      if (sb == 1) {
        v[c] = *p;
      } else if (sb == 2) {
        uint16_t s;
        // memcpy reads the sample in native byte order without an aligned load.
        std::memcpy(&s, p, 2);
        // Rounds 16-bit to 8-bit: 65535 gives 65663 / 257 = 255, and 384 gives 512 / 257 = 1.
        v[c] = static_cast<uint8_t>((s + 128) / 257);
      } else {
        float f;
        std::memcpy(&f, p, 4);
        // Float samples are clamped to [0, 1] and rounded: 0.5 gives 127.5, and lround makes that
        // 128.
        v[c] = static_cast<uint8_t>(std::lround(std::clamp(f, 0.0f, 1.0f) * 255));
      }
    }
    if (ch <= 2) {  // grey (and alpha) spread over the three colour channels
      // Alpha is saved before v[1] is overwritten with grey; the other order would lose it.
      const uint8_t a = ch == 2 ? v[1] : 255;
      v[1] = v[2] = v[0];
      v[3] = a;
    }
    std::memcpy(&out[i * 4], v, 4);
  }
  return out;
}

struct PixelCase {
  const char* file;
  InputFormat format;
  int tolerance;  // lossy decoders may round differently
};

TEST(DecodeImage, PixelsMatchAnIndependentDecoder) {
  const PixelCase cases[] = {
      {"rgb.jpg", InputFormat::Jpeg, 3},
      {"grey.jpg", InputFormat::Jpeg, 3},
      {"cmyk.jpg", InputFormat::Jpeg, 4},
      {"progressive.jpg", InputFormat::Jpeg, 3},
      {"rgb.png", InputFormat::Png, 0},
      {"rgba.png", InputFormat::Png, 0},
      {"grey.png", InputFormat::Png, 0},
      {"grey-alpha.png", InputFormat::Png, 0},
      {"palette.png", InputFormat::Png, 0},
      {"palette-trns.png", InputFormat::Png, 0},
      {"bilevel.png", InputFormat::Png, 0},
      {"interlaced.png", InputFormat::Png, 0},
      {"rgb16.png", InputFormat::Png, 1},  // 16 to 8 bits rounds either way
      {"rgba16.png", InputFormat::Png, 1},
      {"grey16.png", InputFormat::Png, 1},
      {"lossy.webp", InputFormat::Webp, 2},
      {"lossless.webp", InputFormat::Webp, 0},
      {"alpha.webp", InputFormat::Webp, 0},
      {"lossy-alpha.webp", InputFormat::Webp, 2},
      {"still.gif", InputFormat::Gif, 0},
      {"interlaced.gif", InputFormat::Gif, 0},
      {"transparent.gif", InputFormat::Gif, 0},
      {"noise.gif", InputFormat::Gif, 0},
      {"animated.gif", InputFormat::Gif, 0},
      {"rgb8.tif", InputFormat::Tiff, 0},
      {"rgba8.tif", InputFormat::Tiff, 0},
      {"rgba8-assoc.tif", InputFormat::Tiff, 1},
      {"grey8.tif", InputFormat::Tiff, 0},
      {"grey16.tif", InputFormat::Tiff, 1},
      {"rgb16.tif", InputFormat::Tiff, 1},
      {"rgba16.tif", InputFormat::Tiff, 1},
      {"float.tif", InputFormat::Tiff, 1},
      {"float-alpha.tif", InputFormat::Tiff, 1},
      {"palette.tif", InputFormat::Tiff, 1},  // libtiff truncates 16-bit colour maps
      {"bilevel.tif", InputFormat::Tiff, 0},
      {"cmyk.tif", InputFormat::Tiff, 1},
      {"jpeg.tif", InputFormat::Tiff, 3},
      {"ycbcr-jpeg.tif", InputFormat::Tiff, 3},
      {"tiled.tif", InputFormat::Tiff, 0},
      {"planar.tif", InputFormat::Tiff, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = decode(read_decode_fixture(c.file), c.format, true);
    ASSERT_TRUE(r) << r.error().message;
    const std::vector<uint8_t> got = as_rgba8(*r->image);
    // The reference decoding is stored next to each fixture, with ".rgba" added to its name.
    const iw::Bytes want = read_decode_fixture(std::string(c.file) + ".rgba");
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    size_t worst_at = 0;
    // Tracks the largest absolute difference. The strict > keeps the first position where that
    // difference occurs.
    for (size_t i = 0; i < got.size(); ++i) {
      const int d = std::abs(int(got[i]) - int(want[i]));
      if (d > worst) worst = d, worst_at = i;
    }
    // The flat index is split back into a pixel and a channel for the failure message.
    EXPECT_LE(worst, c.tolerance) << "pixel " << worst_at / 4 << " channel " << worst_at % 4;
  }
}

TEST(DecodeImage, GifFrameIsPlacedOnATransparentScreen) {
  // A 4 x 3 red frame at (3, 2) on a 9 x 7 logical screen.
  auto r = decode(read_decode_fixture("offset.gif"), InputFormat::Gif, true);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->image->layout, PixelLayout::Rgba8);
  const uint8_t* px = r->image->pixels.data();
  for (uint32_t y = 0; y < 7; ++y) {
    for (uint32_t x = 0; x < 9; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      // The frame covers x 3..6 and y 2..4.
      const bool inside = x >= 3 && x < 7 && y >= 2 && y < 5;
      // Inside the frame, pixels are opaque red. Everything else is all zero, meaning transparent
      // black.
      const uint8_t want[4] = {uint8_t(inside ? 255 : 0), 0, 0, uint8_t(inside ? 255 : 0)};
      // Offset of pixel (x, y) in the 9-wide RGBA buffer.
      EXPECT_EQ(std::memcmp(px + (y * 9 + x) * 4, want, 4), 0);
    }
  }
}

}  // namespace

namespace {

// The result of a decode reduced to comparable values. On success, kind is set to Internal and
// message is empty, and callers read neither.
struct Outcome {
  bool ok;
  iw::ErrorKind kind;
  std::string message;
};

Outcome run(const iw::Bytes& data, InputFormat format, bool with_pixels, const iw::ResolvedLimits& limits) {
  auto r = iw::decode_image(data, format, limits, with_pixels);
  if (r) return {true, iw::ErrorKind::Internal, {}};
  return {false, r.error().kind, r.error().message};
}

TEST(CheckInputPixels, ZeroSizesAndTheLimit) {
  struct Case {
    uint32_t w, h;
    uint64_t limit;
    const char* message;  // null: passes
    iw::ErrorKind kind;
  };
  // A zero side is refused with DecodeFailed whatever the limit, even when unlimited. 16383² =
  // 268402689 sits exactly at the limit and passes, while 16384 × 16383 = 268419072 exceeds it.
  // UINT32_MAX² still fits in 64 bits and passes with no limit.
  const Case cases[] = {
      {0, 10, iw::kUnlimited, "image has zero width or height", ErrorKind::DecodeFailed},
      {10, 0, 1, "image has zero width or height", ErrorKind::DecodeFailed},
      {100, 100, 9999, "input image is 100x100 (10000 pixels), which exceeds the limit of 9999 pixels",
       ErrorKind::LimitExceeded},
      {100, 100, 10000, nullptr, ErrorKind::Internal},
      {16383, 16383, 268402689, nullptr, ErrorKind::Internal},
      {16384, 16383, 268402689,
       "input image is 16384x16383 (268419072 pixels), which exceeds the limit of 268402689 pixels",
       ErrorKind::LimitExceeded},
      {UINT32_MAX, UINT32_MAX, iw::kUnlimited, nullptr, ErrorKind::Internal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " limit " << c.limit);
    // Default limits except for the pixel limit.
    iw::ResolvedLimits limits;
    limits.limitInputPixels = c.limit;
    auto r = iw::check_input_pixels(limits, c.w, c.h);
    // A null message means the check must pass.
    ASSERT_EQ(r.ok(), c.message == nullptr);
    if (c.message) {
      EXPECT_EQ(r.error().kind, c.kind);
      EXPECT_EQ(r.error().message, c.message);
    }
  }
}

TEST(DecodeImage, PixelLimitAndZeroSizeComeAfterConstructionAndBeforePixels) {
  struct Case {
    const char* file;
    InputFormat format;
    uint64_t pixel_limit;
    const char* message;  // null: passes
  };
  // 7 × 5 = 35 pixels, so a limit of 34 refuses and 35 passes. 37 × 21 = 777 for tiled.tif.
  // Zero-sized inputs give the zero-size message even with limits of 0 or 1.
  const Case cases[] = {
      {"rgb.png", InputFormat::Png, 34, "input image is 7x5 (35 pixels), which exceeds the limit of 34 pixels"},
      {"rgb.png", InputFormat::Png, 35, nullptr},
      {"tiled.tif", InputFormat::Tiff, 776, "input image is 37x21 (777 pixels), which exceeds the limit of 776 pixels"},
      {"zero-width.gif", InputFormat::Gif, iw::kUnlimited, "image has zero width or height"},
      {"zero-height.gif", InputFormat::Gif, 1, "image has zero width or height"},
      // libpng refuses such a header in its own words; the size is checked first.
      {"zero-width.png", InputFormat::Png, iw::kUnlimited, "image has zero width or height"},
      {"zero-height.png", InputFormat::Png, 0, "image has zero width or height"},
  };
  // rgb.png (7 x 5) with one side of its header set to 0; the header's CRC no
  // longer matches, which the size check does not look at either.
  auto zero_side = [](size_t offset, uint8_t old) {
    iw::Bytes png = read_decode_fixture("rgb.png");
    // Sets one header byte from its known old value to 0.
    iwtest::patch_byte(png, offset, old, 0);
    return png;
  };
  // PNG starts with an 8-byte signature and the IHDR length and type. Width then fills bytes 16–19
  // and height bytes 20–23, big-endian, so bytes 19 and 23 hold the low bytes 7 and 5.
  const iw::Bytes zero_width = zero_side(19, 7), zero_height = zero_side(23, 5);
  for (const auto& c : cases) {
    for (bool with_pixels : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.file << (with_pixels ? " transform" : " metadata"));
      auto limits = iwtest::all_formats_limits();
      limits.limitInputPixels = c.pixel_limit;
      const std::string file = c.file;
      // The two synthetic PNG names map to the patched buffers; every other name is read from the
      // fixtures.
      const iw::Bytes data = file == "zero-width.png"    ? zero_width
                             : file == "zero-height.png" ? zero_height
                                                         : read_decode_fixture(file);
      const Outcome o = run(data, c.format, with_pixels, limits);
      // On an unexpected result, the failure shows the decoder's message.
      ASSERT_EQ(o.ok, c.message == nullptr) << o.message;
      if (c.message) {
        EXPECT_EQ(o.message, c.message);
      }
    }
  }
}

TEST(DecodeImage, AnimatedInputUnderBothPolicies) {
  struct Case {
    const char* file;
    InputFormat format;
    iw::AnimatedPolicy policy;
    const char* message;  // null: decodes
    iw::ErrorKind kind;
  };
  using iw::AnimatedPolicy;
  // Reject turns a real animation into an Animated error. A GIF whose single frame is followed by
  // damage, an APNG with zero frames, still WebPs and multipage TIFF all pass. no-image.gif gives
  // the bare message under Reject but the "Format error decoding Gif:" form under FirstFrame.
  const Case cases[] = {
      {"animated.gif", InputFormat::Gif, AnimatedPolicy::Reject, "input is an animated GIF", ErrorKind::Animated},
      {"animated.gif", InputFormat::Gif, AnimatedPolicy::FirstFrame, nullptr, ErrorKind::Internal},
      {"one-frame-then-damage.gif", InputFormat::Gif, AnimatedPolicy::Reject, nullptr, ErrorKind::Internal},
      {"no-image.gif", InputFormat::Gif, AnimatedPolicy::Reject, "file does not contain any image data",
       ErrorKind::DecodeFailed},
      {"no-image.gif", InputFormat::Gif, AnimatedPolicy::FirstFrame,
       "Format error decoding Gif: file does not contain any image data", ErrorKind::DecodeFailed},
      {"apng.png", InputFormat::Png, AnimatedPolicy::Reject, "input is an animated PNG", ErrorKind::Animated},
      {"apng.png", InputFormat::Png, AnimatedPolicy::FirstFrame, nullptr, ErrorKind::Internal},
      {"apng-zero-frames.png", InputFormat::Png, AnimatedPolicy::Reject, nullptr, ErrorKind::Internal},
      {"animated.webp", InputFormat::Webp, AnimatedPolicy::Reject, "input is an animated WEBP",
       ErrorKind::Animated},
      {"animated.webp", InputFormat::Webp, AnimatedPolicy::FirstFrame, nullptr, ErrorKind::Internal},
      {"lossless.webp", InputFormat::Webp, AnimatedPolicy::Reject, nullptr, ErrorKind::Internal},
      {"lossy.webp", InputFormat::Webp, AnimatedPolicy::Reject, nullptr, ErrorKind::Internal},
      {"multipage.tif", InputFormat::Tiff, AnimatedPolicy::Reject, nullptr, ErrorKind::Internal},
  };
  for (const auto& c : cases) {
    for (bool with_pixels : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.file << (c.policy == AnimatedPolicy::Reject ? " reject" : " first")
                                      << (with_pixels ? " transform" : " metadata"));
      auto limits = iwtest::all_formats_limits();
      limits.animated = c.policy;
      const Outcome o = run(read_decode_fixture(c.file), c.format, with_pixels, limits);
      ASSERT_EQ(o.ok, c.message == nullptr) << o.message;
      // Passing cases need no further checks.
      if (!c.message) continue;
      EXPECT_EQ(o.kind, c.kind);
      EXPECT_EQ(o.message, c.message);
    }
  }
}

TEST(DecodeImage, FirstFrameOfAnAnimation) {
  // Both animations are a red frame, then a blue one.
  for (const auto& [file, format] : {std::pair{"animated.gif", InputFormat::Gif},
                                     std::pair{"animated.webp", InputFormat::Webp}}) {
    SCOPED_TRACE(file);
    auto r = decode(read_decode_fixture(file), format, true);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->image->layout, PixelLayout::Rgb8);
    // Every pixel must be full red with no blue, which proves the first (red) frame was kept.
    // Green is not checked.
    for (size_t i = 0; i < r->image->pixels.size(); i += 3) {
      ASSERT_EQ(r->image->pixels.data()[i], 255) << i;
      ASSERT_EQ(r->image->pixels.data()[i + 2], 0) << i;
    }
  }
}

TEST(DecodeImage, AnimatedCheckComesBeforeThePixelLimit) {
  auto limits = iwtest::all_formats_limits();
  limits.animated = iw::AnimatedPolicy::Reject;
  // A limit of 1 would refuse the 5 × 4 GIF, yet the animation message is expected, so the
  // animation check runs first.
  limits.limitInputPixels = 1;
  const Outcome o = run(read_decode_fixture("animated.gif"), InputFormat::Gif, false, limits);
  EXPECT_EQ(o.message, "input is an animated GIF");
}

TEST(DecodeImage, DecoderBudgetsRefuseWithAMemoryLimit) {
  struct Case {
    const char* file;
    InputFormat format;
    uint64_t memory;
  };
  // Budgets set below what each decoder needs for these files, so each read must stop with the
  // memory-limit error.
  const Case cases[] = {
      {"rgb.png", InputFormat::Png, 4096},      // libpng's allocations, the inflate window among them
      {"tiled.tif", InputFormat::Tiff, 1000},   // one libtiff allocation above the budget
      {"palette.tif", InputFormat::Tiff, 2000},  // the same inside libtiff's RGBA reader
      {"offset.gif", InputFormat::Gif, 47},      // a 4 x 3 frame that does not cover the screen
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto limits = iwtest::all_formats_limits();
    limits.limitAllocatorMemoryBytes = c.memory;
    const Outcome o = run(read_decode_fixture(c.file), c.format, true, limits);
    ASSERT_FALSE(o.ok);
    EXPECT_EQ(o.kind, ErrorKind::LimitExceeded);
    EXPECT_EQ(o.message, "Memory limit exceeded");
    // With 1 MiB the same file decodes, so the refusal came from the budget and not from the file.
    limits.limitAllocatorMemoryBytes = 1 << 20;
    EXPECT_TRUE(run(read_decode_fixture(c.file), c.format, true, limits).ok);
  }
}

// Damaged compressed pixel data on each TIFF read path: the header reads, the
// pixels are refused with libtiff's text (its RGBA reader, for palette and
// CMYK images, would otherwise go on and leave the damaged part blank).
TEST(DecodeImage, TiffPixelDataErrorsFailTheRead) {
  struct Case {
    const char* file;
    size_t offset;  // into the only strip, which starts at byte 8
    uint8_t old_byte;
    uint8_t new_byte;
    const char* path;
  };
  // The deflate cases replace the first strip byte. The LZW case starts at byte 12 and also fills
  // the 11 bytes after it (see 862).
  const Case cases[] = {
      {"palette.tif", 8, 0x78, 0x00, "RGBA reader, deflate"},
      {"cmyk.tif", 8, 0x78, 0x00, "RGBA reader, deflate"},
      {"grey8.tif", 8, 0x78, 0x00, "strips, deflate"},
      {"rgb16.tif", 12, 0x01, 0xFF, "strips, LZW"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file << " (" << c.path << ")");
    iw::Bytes data = read_decode_fixture(c.file);
    iwtest::patch_byte(data, c.offset, c.old_byte, c.new_byte);
    // For the 0xFF case, bytes offset..offset + 11, 12 in all, become 0xFF.
    if (c.new_byte == 0xFF) {
      for (size_t i = c.offset + 1; i < c.offset + 12; ++i) data[i] = 0xFF;
    }
    // The header is intact, so a metadata-only read still succeeds.
    EXPECT_TRUE(run(data, InputFormat::Tiff, false, iwtest::all_formats_limits()).ok);
    const Outcome o = run(data, InputFormat::Tiff, true, iwtest::all_formats_limits());
    ASSERT_FALSE(o.ok);
    EXPECT_EQ(o.kind, ErrorKind::DecodeFailed);
    // rfind with position 0 returns 0 only when the message starts with the prefix.
    EXPECT_EQ(o.message.rfind("Format error decoding Tiff: ", 0), 0u) << o.message;
  }
}

TEST(DecodeImage, MalformedFilesGiveTheirErrors) {
  struct Case {
    const char* file;
    InputFormat format;
    bool metadata_ok;  // the fault lies in the pixel data
    iw::ErrorKind kind;
    const char* message;
  };
  // When metadata_ok is true, only the pixel decode fails. Otherwise both reads fail, and they
  // must give the same message.
  const Case cases[] = {
      {"bad-lzw.gif", InputFormat::Gif, true, ErrorKind::DecodeFailed,
       "Format error decoding Gif: invalid code in LZW stream"},
      {"no-color-table.gif", InputFormat::Gif, true, ErrorKind::DecodeFailed,
       "Format error decoding Gif: no color table available for current frame"},
      {"truncated.gif", InputFormat::Gif, true, ErrorKind::DecodeFailed,
       "Format error decoding Gif: Unexpected End of File"},
      {"truncated-header.webp", InputFormat::Webp, false, ErrorKind::DecodeFailed, "failed to fill whole buffer"},
      {"truncated.webp", InputFormat::Webp, false, ErrorKind::DecodeFailed, "failed to fill whole buffer"},
      {"truncated.png", InputFormat::Png, true, ErrorKind::DecodeFailed, "failed to fill whole buffer"},
      {"garbage.png", InputFormat::Png, false, ErrorKind::DecodeFailed,
       "Format error decoding Png: [20]is[20]: invalid chunk type"},
      {"truncated.jpg", InputFormat::Jpeg, true, ErrorKind::DecodeFailed,
       "Format error decoding Jpeg: Corrupt JPEG data: premature end of data segment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const iw::Bytes data = read_decode_fixture(c.file);
    const auto limits = iwtest::all_formats_limits();
    const Outcome metadata = run(data, c.format, false, limits);
    // Checks that the metadata-only read succeeds or fails as the case says, before the full
    // decode is tried.
    EXPECT_EQ(metadata.ok, c.metadata_ok) << metadata.message;
    const Outcome transform = run(data, c.format, true, limits);
    ASSERT_FALSE(transform.ok);
    EXPECT_EQ(transform.kind, c.kind);
    EXPECT_EQ(transform.message, c.message);
    // When the header itself is bad, the metadata-only read must report the same message as the
    // full decode.
    if (!c.metadata_ok) {
      EXPECT_EQ(metadata.message, c.message);
    }
  }
}

}  // namespace
