// The pixel stages and encoders on images made from the fuzzer's bytes: a
// header picks the layout, size, resize request, orientation, output settings
// and memory limit; the rest are the samples (repeated to fill the image).
// Invariants: resize refuses only with LimitExceeded and otherwise keeps the
// layout and gives the fitted size (the box exactly when both targets are
// given, the smaller of source and box under withoutEnlargement); a constant
// opaque image stays constant; the encoded file reads back through our own
// decoders at the encoded size.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

#include "core/decode/decode_image.h"
#include "core/decode/detect.h"
#include "core/encode/jpeg_encoder.h"
#include "core/encode/mozjpeg_encoder.h"
#include "core/ops/resize.h"
#include "core/orientation/d4.h"
#include "fuzz_support.h"

namespace {

using namespace iw;
using iwfuzz::ByteSource;
using iwfuzz::check_input_error;

constexpr size_t kMaxInput = 64 * 1024;
// Small enough that an exec takes about a millisecond: at most 4096 source
// pixels, outputs of at most 256 KiB.
constexpr uint64_t kMemoryLimits[4] = {4u << 10, 16u << 10, 64u << 10, 256u << 10};
constexpr PixelLayout kLayouts[4] = {PixelLayout::L8, PixelLayout::La8, PixelLayout::Rgb8, PixelLayout::Rgba8};

struct Header {
  PixelLayout layout;
  uint32_t width, height;
  bool constant;
  std::optional<ResolvedResize> resize;
  D4Element orientation;
  bool mozjpeg;
  uint8_t quality;
  ResolvedLimits limits;
};

Header read_header(ByteSource& in) {
  Header h{};
  const uint8_t shape = in.u8();
  h.layout = kLayouts[shape & 3];
  h.constant = shape & 4;
  h.limits = iwfuzz::small_limits(kMemoryLimits[shape >> 3 & 3]);
  h.width = 1 + in.u8();
  h.height = 1 + in.u8();
  // Keep the source within the pixel limit, as decoding would have.
  const uint64_t max_pixels = h.limits.limitInputPixels;
  if (uint64_t{h.width} * h.height > max_pixels) h.height = std::max<uint64_t>(1, max_pixels / h.width);

  // Targets 1 to 256, or 256 to 65536 in steps of 256 (enlargements that
  // only the memory limit stops).
  const uint8_t r = in.u8();
  const int shift = r & 0x80 ? 8 : 0;
  const uint32_t tw = (1u + in.u8()) << shift, th = (1u + in.u8()) << shift;
  if (r & 1) {
    ResolvedResize resize;
    if (r & 2) resize.width = tw;
    if (r & 4) resize.height = th;
    resize.kernel = static_cast<ResizeKernel>(r >> 3 & 3);
    resize.withoutEnlargement = r & 0x20;
    resize.withoutReduction = r & 0x40;
    h.resize = resize;
  }
  h.orientation = D4Element{EXIF_TO_D4[in.u8() & 7]};
  const uint8_t e = in.u8();
  h.mozjpeg = e & 1;
  h.quality = static_cast<uint8_t>(1 + (e >> 1) % 100);
  return h;
}

DecodedImage make_image(const Header& h, std::span<const uint8_t> samples) {
  DecodedImage image;
  image.layout = h.layout;
  image.width = h.width;
  image.height = h.height;
  const size_t bpp = layout_bytes_per_pixel(h.layout);
  image.pixels = PixelBuffer::uninitialized(size_t{h.width} * h.height * bpp);
  uint8_t* out = image.pixels.data();
  const size_t n = image.pixels.size();
  if (samples.empty()) {
    std::memset(out, 0x80, n);
  } else if (h.constant) {
    uint8_t pixel[4] = {0, 0, 0, 255};
    for (size_t c = 0; c < bpp && c < samples.size(); ++c) pixel[c] = samples[c];
    if (layout_has_alpha(h.layout)) pixel[bpp - 1] = 255;  // opaque: colours must then stay exact
    for (size_t i = 0; i < n; ++i) out[i] = pixel[i % bpp];
  } else {
    for (size_t i = 0; i < n; ++i) out[i] = samples[i % samples.size()];
  }
  return image;
}

bool is_constant(const DecodedImage& image, int tolerance) {
  const size_t bpp = layout_bytes_per_pixel(image.layout);
  const uint8_t* p = image.pixels.data();
  for (size_t i = bpp; i < image.pixels.size(); ++i) {
    if (std::abs(int{p[i]} - int{p[i % bpp]}) > tolerance) return false;
  }
  return true;
}

void check_resized(const Header& h, const DecodedImage& out) {
  FUZZ_CHECK(out.layout == h.layout);
  FUZZ_CHECK(out.width >= 1 && out.height >= 1);
  FUZZ_CHECK(out.pixels.size() == size_t{out.width} * out.height * layout_bytes_per_pixel(out.layout));
  const ResolvedResize& r = *h.resize;
  const bool swap = d4_swaps_axes(h.orientation);
  const std::optional<uint32_t> tx = swap ? r.height : r.width;
  const std::optional<uint32_t> ty = swap ? r.width : r.height;
  // Both targets: cover and crop to exactly the box; under withoutEnlargement
  // alone each side is the smaller of source and target (never padded).
  if (tx && ty && (r.withoutReduction || !r.withoutEnlargement)) {
    FUZZ_CHECK(out.width == *tx && out.height == *ty);
  }
  if (tx && ty && r.withoutEnlargement && !r.withoutReduction) {
    FUZZ_CHECK(out.width == std::min(*tx, h.width) && out.height == std::min(*ty, h.height));
  }
  if (r.withoutEnlargement && !r.withoutReduction) {
    FUZZ_CHECK(out.width <= h.width && out.height <= h.height);
  }
  if (r.withoutReduction) FUZZ_CHECK(out.width >= std::min(h.width, tx.value_or(h.width)));
}

// Reads an encoded file back with our decoders (under roomy limits: the file is
// ours, not the fuzzer's) and checks its format and size.
void check_reads_back(const Bytes& file, InputFormat format, uint32_t width, uint32_t height,
                      PixelLayout expected_layout, bool flat) {
  ResolvedLimits roomy = iwfuzz::small_limits(1u << 30);
  auto detected = detect_format(file, roomy);
  FUZZ_CHECK(detected.ok() && *detected == format);
  auto decoded = decode_image(file, format, roomy, true);
  FUZZ_CHECK(decoded.ok());
  FUZZ_CHECK(decoded->width == width && decoded->height == height);
  FUZZ_CHECK(decoded->image->layout == expected_layout);
  // A flat colour stays flat through our baseline encoder: every block holds the
  // same DC term alone. (mozjpeg's trellis quantisation may trade a little
  // flatness at the edges for size.)
  if (flat) FUZZ_CHECK(is_constant(*decoded->image, 3));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  iwfuzz::install_allocation_guard();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  iwfuzz::OutputWatch watch;
  ByteSource in({data, size});
  const Header h = read_header(in);
  DecodedImage image = make_image(h, in.rest());
  const bool constant = h.constant || in.rest().empty();
  FUZZ_CHECK(!constant || is_constant(image, 0));

  std::optional<iwfuzz::ArmedLimit> armed(std::in_place, h.limits.limitAllocatorMemoryBytes);
  if (h.resize) {
    auto resized = resize_image(std::move(image), *h.resize, h.orientation, h.limits);
    if (!resized) {
      check_input_error(resized.error());
      FUZZ_CHECK(resized.error().kind == ErrorKind::LimitExceeded);
      return 0;
    }
    check_resized(h, *resized);
    if (constant) FUZZ_CHECK(is_constant(*resized, 1));
    image = std::move(*resized);
  }

  // The encoders are called directly here, without the dispatch's memory
  // pre-check, so their blocks are not held to the limit.
  armed.reset();
  const uint32_t width = image.width, height = image.height;
  const bool grey = image.layout == PixelLayout::L8 || image.layout == PixelLayout::La8;
  DecodedImage flat = flatten_alpha(std::move(image));
  const JpegSettings settings{h.mozjpeg, h.quality};
  auto jpeg = h.mozjpeg ? encode_mozjpeg(std::move(flat), settings) : encode_jpeg(std::move(flat), settings);
  if (!jpeg) {
    check_input_error(jpeg.error());
    return 0;
  }
  check_reads_back(*jpeg, InputFormat::Jpeg, width, height, grey ? PixelLayout::L8 : PixelLayout::Rgb8,
                   constant && !h.mozjpeg);
  return 0;
}
