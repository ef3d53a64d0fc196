/*
 * Tests the encoder's checks that run before and after encoding: the per-format memory factor, the
 * memory need against the allocator limit, each format's largest side, the channel count each
 * format writes, and the output size limit. `encode_image` is driven end to end to show the order
 * of its checks, the PNG bytes it produces and the errors it passes on. `memory_limit` builds
 * limits with only the memory bound set, and `blank` builds a zero-filled image, so each case
 * depends only on layout, size and settings.
 */
#include "core/encode/encode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace iw {
namespace {

// A default `ResolvedLimits` with only the allocator memory bound changed.
ResolvedLimits memory_limit(uint64_t bytes) {
  ResolvedLimits limits;
  limits.limitAllocatorMemoryBytes = bytes;
  return limits;
}

// The buffer holds `row_bytes() * height` zero bytes; a width or height of 0 gives an empty image.
DecodedImage blank(PixelLayout layout, uint32_t width, uint32_t height) {
  DecodedImage image;
  image.layout = layout;
  image.width = width;
  image.height = height;
  image.pixels = PixelBuffer::zeroed(image.row_bytes() * height);
  return image;
}

// The two settings differ only in the first field, which chooses the mozjpeg cost rows of the
// factor table over the built-in encoder's zero.
const JpegSettings kMozjpeg{true, 80};
const JpegSettings kJpeg{false, 80};

WebpSettings webp(bool lossless, bool near_lossless, uint8_t effort) {
  WebpSettings s;
  s.lossless = lossless;
  s.nearLossless = near_lossless;
  s.effort = effort;
  return s;
}

// The factor is bytes of working memory per pixel. Mozjpeg costs 12 for grey layouts and 16 for
// colour ones. WebP lossless or near-lossless costs 42 whatever the layout and effort. Lossy WebP
// costs 10 without alpha, 32 with alpha at efforts 0 and 4, and 44 at effort 5. The built-in JPEG,
// PNG and GIF cost 0.
TEST(EncodeMemory, FactorTable) {
  struct Case {
    const char* name;
    EncodeSettings settings;
    PixelLayout layout;
    uint32_t factor;
  };
  const std::vector<Case> cases = {
      {"mozjpeg grey", kMozjpeg, PixelLayout::L8, 12},
      {"mozjpeg grey+alpha", kMozjpeg, PixelLayout::La8, 12},
      {"mozjpeg colour", kMozjpeg, PixelLayout::Rgb8, 16},
      {"mozjpeg colour+alpha", kMozjpeg, PixelLayout::Rgba8, 16},
      {"built-in jpeg", kJpeg, PixelLayout::Rgba8, 0},
      {"png", PngSettings{}, PixelLayout::Rgba8, 0},
      {"gif", GifSettings{}, PixelLayout::Rgba8, 0},
      {"webp lossless", webp(true, false, 4), PixelLayout::L8, 42},
      {"webp near-lossless alone", webp(false, true, 0), PixelLayout::Rgba8, 42},
      {"webp lossy grey", webp(false, false, 6), PixelLayout::L8, 10},
      {"webp lossy colour", webp(false, false, 6), PixelLayout::Rgb8, 10},
      {"webp lossy alpha effort 4", webp(false, false, 4), PixelLayout::Rgba8, 32},
      {"webp lossy alpha effort 5", webp(false, false, 5), PixelLayout::Rgba8, 44},
      {"webp lossy grey+alpha effort 0", webp(false, false, 0), PixelLayout::La8, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode_memory_factor(c.settings, c.layout), c.factor);
  }
}

// The need is width × height × factor: 1000 × 1000 × 16 is 16000000, and a limit equal to the need
// passes. With 4294967295 on both sides and factor 42 the product overflows 64 bits, so it is held
// at UINT64_MAX instead of wrapping, and it passes only against a limit of UINT64_MAX.
TEST(EncodeMemory, NeedAgainstTheWholeLimit) {
  struct Case {
    const char* name;
    uint32_t width, height;
    EncodeSettings settings;
    uint64_t limit;
    std::string message;  // empty: passes
  };
  const std::vector<Case> cases = {
      {"one byte short", 1000, 1000, kMozjpeg, 15999999,
       "processing requires a 16000000 byte buffer, which exceeds the memory limit of 15999999 bytes"},
      {"equal passes", 1000, 1000, kMozjpeg, 16000000, ""},
      {"built-in jpeg needs nothing", 1000, 1000, kJpeg, 0, ""},
      {"png needs nothing", 100000, 100000, PngSettings{}, 0, ""},
      {"gif needs nothing", 1000, 1000, GifSettings{}, 0, ""},
      {"overflow saturates", 4294967295u, 4294967295u, webp(true, false, 4), UINT64_MAX - 1,
       "processing requires a 18446744073709551615 byte buffer, which exceeds the memory limit of "
       "18446744073709551614 bytes"},
      {"saturated need meets the unlimited value", 4294967295u, 4294967295u, webp(true, false, 4), UINT64_MAX, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = check_encode_memory(c.width, c.height, PixelLayout::Rgb8, c.settings, memory_limit(c.limit));
    if (c.message.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().message;
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, ErrorKind::LimitExceeded);
      EXPECT_EQ(r.error().message, c.message);
    }
  }
}

TEST(EncodeDimensions, LargestSidePerFormat) {
  struct Case {
    EncodeSettings settings;
    uint32_t width, height;
    std::string message;  // empty: passes
  };
  const std::vector<Case> cases = {
      {kJpeg, 65500, 65500, ""},
      {kMozjpeg, 65501, 1, "JPEG images can be at most 65500x65500, got 65501x1"},
      {kJpeg, 1, 65501, "JPEG images can be at most 65500x65500, got 1x65501"},
      {WebpSettings{}, 16383, 16383, ""},
      {WebpSettings{}, 1, 16384, "WebP images can be at most 16383x16383, got 1x16384"},
      {WebpSettings{}, 16384, 900, "WebP images can be at most 16383x16383, got 16384x900"},
      {GifSettings{}, 65535, 65535, ""},
      {GifSettings{}, 65536, 1, "GIF images can be at most 65535x65535, got 65536x1"},
      {PngSettings{}, 100000, 1, ""},
      {PngSettings{}, 4294967295u, 4294967295u, ""},
  };
  for (const auto& c : cases) {
    // `index()` names the settings alternative by its position, so the trace shows format and
    // size.
    SCOPED_TRACE(std::to_string(c.settings.index()) + ": " + std::to_string(c.width) + "x" + std::to_string(c.height));
    auto r = check_encode_dimensions(c.width, c.height, c.settings);
    if (c.message.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().message;
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, ErrorKind::LimitExceeded);
      EXPECT_EQ(r.error().message, c.message);
    }
  }
}

// JPEG drops alpha. PNG writes the layout's own channels. WebP and GIF always write colour, with a
// fourth channel only when the layout has alpha.
TEST(EncodeChannels, ByFormatAndLayout) {
  const PixelLayout layouts[] = {PixelLayout::L8, PixelLayout::La8, PixelLayout::Rgb8, PixelLayout::Rgba8};
  struct Row {
    EncodeSettings settings;
    std::vector<uint8_t> channels;  // L8, La8, Rgb8, Rgba8
  };
  const std::vector<Row> rows = {
      {kJpeg, {1, 1, 3, 3}},          {kMozjpeg, {1, 1, 3, 3}},       {PngSettings{}, {1, 2, 3, 4}},
      {WebpSettings{}, {3, 4, 3, 4}}, {GifSettings{}, {3, 4, 3, 4}},
  };
  for (const auto& row : rows) {
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(std::to_string(row.settings.index()) + " layout " + std::to_string(i));
      EXPECT_EQ(encoded_channels(row.settings, layouts[i]), row.channels[i]);
    }
  }
}

TEST(EncodeImage, MemoryCheckComesBeforeTheSizeCheck) {
  // 65501 × 10 × 16 is 10480160 bytes, over 1000, so the memory fault is reported although the
  // width is also over the JPEG bound.
  auto r = encode_image(blank(PixelLayout::Rgb8, 65501, 10), kMozjpeg, memory_limit(1000));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::LimitExceeded);
  EXPECT_EQ(r.error().message,
            "processing requires a 10480160 byte buffer, which exceeds the memory limit of 1000 bytes");

  // The built-in JPEG needs no memory, so the same limit of 1000 passes and the size check fires
  // next.
  auto size = encode_image(blank(PixelLayout::L8, 65501, 1), kJpeg, memory_limit(1000));
  ASSERT_FALSE(size.ok());
  EXPECT_EQ(size.error().message, "JPEG images can be at most 65500x65500, got 65501x1");
}

TEST(EncodeImage, PngBranchReportsSizeAndChannels) {
  struct Case {
    PixelLayout layout;
    uint8_t channels;
  };
  for (const Case& c : {Case{PixelLayout::L8, 1}, Case{PixelLayout::La8, 2}, Case{PixelLayout::Rgb8, 3},
                        Case{PixelLayout::Rgba8, 4}}) {
    SCOPED_TRACE(c.channels);
    // A limit of 0 is enough because PNG's memory factor is 0.
    auto r = encode_image(blank(c.layout, 7, 3), PngSettings{}, memory_limit(0));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->width, 7u);
    EXPECT_EQ(r->height, 3u);
    EXPECT_EQ(r->channels, c.channels);
    ASSERT_GT(r->bytes.size(), 8u);
    EXPECT_EQ(r->bytes[1], 'P');
    // Byte 25 follows the 8-byte signature, the IHDR length and type, width, height and bit depth;
    // PNG colour types 0, 4, 2 and 6 are grey, grey+alpha, RGB and RGBA.
    EXPECT_EQ(r->bytes[25], std::vector<uint8_t>({0, 4, 2, 6})[c.channels - 1]);  // IHDR colour type
  }
}

TEST(EncodeImage, EncoderAndLayoutErrorsPassThrough) {
  // A zero-width image passes the checks before it and fails inside the PNG encoder, whose message
  // comes through with kind EncodeFailed.
  auto empty = encode_image(blank(PixelLayout::L8, 0, 5), PngSettings{}, memory_limit(0));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().kind, ErrorKind::EncodeFailed);
  EXPECT_EQ(empty.error().message, "PNG image cannot be empty");

  // A 16-bit layout is reported as Internal, not as an encoder fault.
  auto wide = encode_image(blank(PixelLayout::Rgb16, 2, 2), PngSettings{}, memory_limit(0));
  ASSERT_FALSE(wide.ok());
  EXPECT_EQ(wide.error().kind, ErrorKind::Internal);
}

TEST(OutputBytes, AgainstTheLimit) {
  ResolvedLimits limits;
  limits.limitOutputBytes = 1000;
  // The limit is inclusive: output equal to it passes.
  EXPECT_TRUE(check_output_bytes(limits, 1000).ok());
  EXPECT_TRUE(check_output_bytes(limits, 0).ok());
  auto r = check_output_bytes(limits, 1001);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::LimitExceeded);
  EXPECT_EQ(r.error().message, "output image is 1001 bytes, which exceeds the output limit of 1000 bytes");
  limits.limitOutputBytes = UINT64_MAX;
  EXPECT_TRUE(check_output_bytes(limits, UINT64_MAX).ok());
}

}  // namespace
}  // namespace iw
