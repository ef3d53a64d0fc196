// Damaged input of every format fails cleanly: every prefix of every fixture,
// and every fixture with one byte inverted, decodes or gives an error (the
// sanitizer build turns any bad access into a failure).

#include <gtest/gtest.h>

#include <string>

#include "core/decode/decode_image.h"
#include "core/decode/detect.h"
#include "decode_test_util.h"

namespace {

using iw::InputFormat;

struct Fixture {
  const char* file;
  InputFormat format;
};

const Fixture kFixtures[] = {
    {"rgb.jpg", InputFormat::Jpeg},          {"grey.jpg", InputFormat::Jpeg},
    {"cmyk.jpg", InputFormat::Jpeg},         {"progressive.jpg", InputFormat::Jpeg},
    {"icc.jpg", InputFormat::Jpeg},          {"orient6.jpg", InputFormat::Jpeg},
    {"rgba.png", InputFormat::Png},          {"palette-trns.png", InputFormat::Png},
    {"bilevel.png", InputFormat::Png},       {"rgba16.png", InputFormat::Png},
    {"interlaced.png", InputFormat::Png},    {"icc.png", InputFormat::Png},
    {"orient6.png", InputFormat::Png},       {"apng.png", InputFormat::Png},
    {"lossy.webp", InputFormat::Webp},       {"lossless.webp", InputFormat::Webp},
    {"lossy-alpha.webp", InputFormat::Webp}, {"icc-orient8.webp", InputFormat::Webp},
    {"animated.webp", InputFormat::Webp},    {"still.gif", InputFormat::Gif},
    {"interlaced.gif", InputFormat::Gif},    {"transparent.gif", InputFormat::Gif},
    {"animated.gif", InputFormat::Gif},      {"offset.gif", InputFormat::Gif},
    {"rgb8.tif", InputFormat::Tiff},         {"rgba8.tif", InputFormat::Tiff},
    {"rgba8-assoc.tif", InputFormat::Tiff},  {"grey16.tif", InputFormat::Tiff},
    {"rgb16.tif", InputFormat::Tiff},        {"float-alpha.tif", InputFormat::Tiff},
    {"palette.tif", InputFormat::Tiff},      {"bilevel.tif", InputFormat::Tiff},
    {"cmyk.tif", InputFormat::Tiff},         {"jpeg.tif", InputFormat::Tiff},
    {"ycbcr-jpeg.tif", InputFormat::Tiff},   {"tiled.tif", InputFormat::Tiff},
    {"planar.tif", InputFormat::Tiff},       {"icc.tif", InputFormat::Tiff},
};

// Small limits keep a damaged size field from asking for a large buffer.
iw::ResolvedLimits damage_limits(iw::AnimatedPolicy policy) {
  // Starting from the all-formats limits lets every format the detector can name pass the
  // allowed-format check, so only the size limits below are tightened.
  auto limits = iwtest::all_formats_limits();
  // 4096 pixels is, for example, a 64 x 64 image; a damaged width or height field that claims more
  // is refused before any pixel buffer is sized.
  limits.limitInputPixels = 4096;
  // 1 << 20 is 1,048,576 bytes, the allocator budget each damaged decode gets.
  limits.limitAllocatorMemoryBytes = 1 << 20;
  limits.animated = policy;
  return limits;
}

// Runs the whole decoding road the worker runs; the result is not checked.
void decode_all_the_way(const iw::Bytes& data, iw::AnimatedPolicy policy) {
  // Limits are rebuilt on every call, so each decode starts from the same small budget under the
  // chosen animation policy.
  const auto limits = damage_limits(policy);
  auto detected = iw::detect_format(data, limits);
  // A detection error ends the run without assertions, and SVG input never reaches decode_image
  // here.
  if (!detected || *detected == InputFormat::Svg) return;
  // The last argument asks for pixels, so decoding runs to the end and does not stop at the
  // header.
  auto r = iw::decode_image(data, *detected, limits, true);
  if (r) {
    ASSERT_TRUE(r->image);
    // The buffer must hold at least width x height pixels of the reported layout; size_t{r->width}
    // widens the width before the multiplications.
    ASSERT_GE(r->image->pixels.size(),
              size_t{r->width} * r->height * iw::layout_bytes_per_pixel(r->image->layout));
  } else {
    // A refusal still has to explain itself: an empty message fails the run.
    ASSERT_FALSE(r.error().message.empty());
  }
}

// Lengths run from 0 to size - 1, so the empty input is tried and the whole file never is; each
// prefix goes through both animation policies.
TEST(DecodeRobustness, EveryPrefixFailsCleanly) {
  for (const auto& f : kFixtures) {
    SCOPED_TRACE(f.file);
    const iw::Bytes whole = iwtest::read_decode_fixture(f.file);
    for (size_t n = 0; n < whole.size(); ++n) {
      SCOPED_TRACE(n);
      // The prefix is a fresh copy of the first n bytes; at n = 0 it is empty.
      const iw::Bytes prefix(whole.begin(), whole.begin() + n);
      decode_all_the_way(prefix, iw::AnimatedPolicy::Reject);
      decode_all_the_way(prefix, iw::AnimatedPolicy::FirstFrame);
    }
  }
}

// Each byte is inverted exactly once (XOR 0xFF, so 0x89 becomes 0x76), and only the Reject policy
// is tried.
TEST(DecodeRobustness, EveryInvertedByteFailsCleanlyOrDecodes) {
  for (const auto& f : kFixtures) {
    SCOPED_TRACE(f.file);
    const iw::Bytes whole = iwtest::read_decode_fixture(f.file);
    for (size_t i = 0; i < whole.size(); ++i) {
      SCOPED_TRACE(i);
      // Copying the untouched fixture on every pass keeps exactly one byte different from the
      // original.
      iw::Bytes damaged = whole;
      damaged[i] ^= 0xFF;
      decode_all_the_way(damaged, iw::AnimatedPolicy::Reject);
    }
  }
}

// These files skip detection and go straight to decode_image with their stated format; each must
// be refused as DecodeFailed, not as another error kind.
TEST(DecodeRobustness, TruncatedFilesOfEveryFormatAreRefused) {
  // Cut well inside the data; the first frame or strip is incomplete.
  for (const auto& [file, format] : {std::pair{"truncated.jpg", InputFormat::Jpeg},
                                     std::pair{"truncated.png", InputFormat::Png},
                                     std::pair{"truncated.webp", InputFormat::Webp},
                                     std::pair{"truncated.gif", InputFormat::Gif},
                                     std::pair{"truncated.tif", InputFormat::Tiff}}) {
    SCOPED_TRACE(file);
    auto r = iw::decode_image(iwtest::read_decode_fixture(file), format, iwtest::all_formats_limits(), true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, iw::ErrorKind::DecodeFailed) << r.error().message;
  }
}

TEST(DecodeRobustness, JpegWithoutItsFinalMarkerStillDecodes) {
  iw::Bytes data = iwtest::read_decode_fixture("rgb.jpg");
  // Checking the last two bytes first makes a changed fixture fail loudly, rather than the resize
  // cutting something other than the end marker.
  ASSERT_EQ(data[data.size() - 2], 0xFF);
  ASSERT_EQ(data[data.size() - 1], 0xD9);
  // Dropping the two bytes removes only the FF D9 end marker; the scan data before it is
  // untouched.
  data.resize(data.size() - 2);
  auto r = iw::decode_image(data, InputFormat::Jpeg, iwtest::all_formats_limits(), true);
  ASSERT_TRUE(r) << r.error().message;
}

}  // namespace
