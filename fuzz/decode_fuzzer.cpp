// Detection and decoding of one input format (IW_FUZZ_FORMAT, one executable
// per format), under small limits. Only that format is allowed, so the fuzzer
// stays inside its decoder. Invariants: the header facts are in range; the
// reject policy either refuses with Animated or agrees with the first-frame
// facts (a GIF may also fail its pre-scan); decoding the pixels agrees with the
// header facts and fills a buffer of exactly width x height x pixel size; every
// error is a well-formed reply of a decoding kind (never Internal).

#include <cstdint>
#include <span>

#include "core/decode/decode_image.h"
#include "core/decode/detect.h"
#include "core/decode/svg/svg.h"
#include "fuzz_support.h"

namespace {

using namespace iw;
using iwfuzz::check_input_error;

constexpr InputFormat kFormat = InputFormat::IW_FUZZ_FORMAT;
constexpr size_t kMaxInput = 256 * 1024;
// 32 MiB: at most 524288 input pixels.
constexpr uint64_t kMemoryLimit = 32u << 20;

ResolvedLimits limits_for(AnimatedPolicy animated) {
  ResolvedLimits limits = iwfuzz::small_limits(kMemoryLimit);
  limits.allowedInputFormats = {kFormat};
  limits.animated = animated;
  return limits;
}

void check_same_facts(const DecodedInput& a, const DecodedInput& b) {
  FUZZ_CHECK(a.width == b.width && a.height == b.height);
  FUZZ_CHECK(a.has_alpha == b.has_alpha);
  FUZZ_CHECK(a.orientation == b.orientation);
  FUZZ_CHECK(a.icc_profile == b.icc_profile);
  FUZZ_CHECK(a.format == b.format);
}

// SVG input has no raster decoder: its metadata come from parsing the whole
// document (rendering is the transform target's).
void check_svg(std::span<const uint8_t> input, const ResolvedLimits& limits) {
  auto document = parse_svg(input, limits);
  if (!document) {
    check_input_error(document.error());
    FUZZ_CHECK(document.error().kind == ErrorKind::DecodeFailed ||
               document.error().kind == ErrorKind::LimitExceeded);
    return;
  }
  FUZZ_CHECK(document->width > 0 && document->height > 0);
  FUZZ_CHECK(uint64_t{document->width} * document->height <= limits.limitInputPixels);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  iwfuzz::install_allocation_guard();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  iwfuzz::OutputWatch watch;
  const std::span<const uint8_t> input(data, size);
  static const ResolvedLimits first_frame = limits_for(AnimatedPolicy::FirstFrame);
  static const ResolvedLimits reject = limits_for(AnimatedPolicy::Reject);
  iwfuzz::ArmedLimit armed(kMemoryLimit);

  auto format = detect_format(input, first_frame);
  if (!format) {
    check_input_error(format.error());
    FUZZ_CHECK(format.error().kind == ErrorKind::UnsupportedFormat);
    return 0;
  }
  FUZZ_CHECK(*format == kFormat);
  if (kFormat == InputFormat::Svg) {
    check_svg(input, first_frame);
    return 0;
  }

  auto facts = decode_image(input, kFormat, first_frame, false);
  if (!facts) {
    check_input_error(facts.error());
    FUZZ_CHECK(facts.error().kind != ErrorKind::Animated);
    return 0;
  }
  FUZZ_CHECK(facts->format == kFormat);
  FUZZ_CHECK(facts->width > 0 && facts->height > 0);
  FUZZ_CHECK(uint64_t{facts->width} * facts->height <= first_frame.limitInputPixels);
  FUZZ_CHECK(facts->orientation < 8);
  FUZZ_CHECK(!facts->image);

  // Under Reject a GIF is pre-scanned up to its second frame's description, so
  // damage in the first frame's description shows there already; it must then
  // show when the pixels are read as well.
  auto rejected = decode_image(input, kFormat, reject, false);
  bool prescan_failed = false;
  if (rejected) {
    check_same_facts(*facts, *rejected);
  } else {
    check_input_error(rejected.error());
    prescan_failed = kFormat == InputFormat::Gif && rejected.error().kind == ErrorKind::DecodeFailed;
    FUZZ_CHECK(rejected.error().kind == ErrorKind::Animated || prescan_failed);
  }

  auto full = decode_image(input, kFormat, first_frame, true);
  FUZZ_CHECK(!prescan_failed || !full);
  if (!full) {
    check_input_error(full.error());
    // Features found only in the pixel data (an AV1 matrix, a TIFF codec) may
    // still be refused as unsupported; the animation policy is settled.
    FUZZ_CHECK(full.error().kind != ErrorKind::Animated);
    return 0;
  }
  FUZZ_CHECK(full->image.has_value());
  const DecodedImage& image = *full->image;
  FUZZ_CHECK(image.width == full->width && image.height == full->height);
  FUZZ_CHECK(image.pixels.size() == uint64_t{image.width} * image.height * layout_bytes_per_pixel(image.layout));
  // A GIF whose pixels are all opaque loses its alpha channel; nothing else may.
  FUZZ_CHECK(layout_has_alpha(image.layout) == full->has_alpha ||
             (kFormat == InputFormat::Gif && full->has_alpha && image.layout == PixelLayout::Rgb8));
  check_same_facts(*facts, *full);
  return 0;
}
