// The pixel stages and encoders on images made from the fuzzer's bytes, in the
// request loop's order: 8-bit normalisation, resize, ICC to sRGB, orientation,
// encode dispatch and the output limit. A header picks the layout (16-bit and
// float ones included, with whatever values the bytes spell: NaN, infinities),
// size, resize request, orientation, profile, output settings and limits; the
// rest are the samples, repeated to fill the image. Invariants:
// - 8-bit normalisation keeps size and channels;
// - resize refuses only with LimitExceeded, keeps the layout and fits (the box
//   exactly when both targets are given, the smaller of source and box under
//   withoutEnlargement, no reduction under withoutReduction);
// - orientation swaps the sides exactly when it should, and its inverse
//   restores every byte;
// - the encoded file reads back through our decoders at the reported size
//   with the reported channels; PNG gives back every sample; a flat opaque
//   image stays flat through every stage and through the built-in JPEG
//   encoder;
// - the output limit refuses exactly the files longer than it.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/color/icc.h"
#include "core/decode/decode_image.h"
#include "core/decode/detect.h"
#include "core/encode/encode.h"
#include "core/ops/resize.h"
#include "core/ops/to_8bit.h"
#include "core/orientation/d4.h"
#include "fuzz_support.h"

namespace {

using namespace iw;
using iwfuzz::ByteSource;
using iwfuzz::check_input_error;

constexpr size_t kMaxInput = 64 * 1024;
// Small enough that a run takes milliseconds: at most 1024 source pixels,
// outputs of at most 64 KiB.
constexpr uint64_t kMemoryLimits[4] = {4u << 10, 8u << 10, 16u << 10, 64u << 10};

struct Header {
  PixelLayout layout;
  uint32_t width, height;
  bool constant;
  std::optional<ResolvedResize> resize;
  D4Element orientation;
  EncodeSettings settings;
  uint8_t profile;  // 0: none, else one of the profiles loaded at start
  ResolvedLimits limits;
};

std::vector<Bytes>& profiles() {
  static std::vector<Bytes> loaded;
  return loaded;
}

// The format is kind & 3: JPEG 0, PNG 1, GIF 3, and 2 is WebP while bit 2 is
// clear (JPEG otherwise): libwebp's fixed tables of megabytes make a WebP run
// tens of times slower under the sanitizer than any other, so it gets half
// the share. Bit 3 is mozjpeg, adaptive filtering or lossless.
EncodeSettings read_settings(uint8_t kind, uint8_t value) {
  switch (kind & 3) {
    case 0: return JpegSettings{static_cast<bool>(kind & 8), static_cast<uint8_t>(1 + value % 100)};
    case 1: return PngSettings{static_cast<bool>(kind & 8), static_cast<uint8_t>(value % 10)};
    case 2: {
      if (kind & 4) return JpegSettings{static_cast<bool>(kind & 8), static_cast<uint8_t>(1 + value % 100)};
      WebpSettings s;
      s.quality = static_cast<float>(1 + value % 100);
      s.alphaQuality = static_cast<uint8_t>((value * 7) % 101);
      s.effort = static_cast<uint8_t>(value % 7);
      s.lossless = kind & 8;
      s.nearLossless = kind & 0x40;
      s.smartSubsample = kind & 0x80;
      return s;
    }
    default: return GifSettings{static_cast<uint8_t>(1 + value % 10)};
  }
}

Header read_header(ByteSource& in) {
  Header h{};
  const uint8_t shape = in.u8();
  h.layout = static_cast<PixelLayout>((shape & 15) % 10);
  h.constant = shape & 16;
  h.limits = iwfuzz::small_limits(kMemoryLimits[shape >> 5 & 3]);
  if (shape & 0x80) h.limits.limitOutputBytes = 200;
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
  const uint8_t o = in.u8();
  h.orientation = D4Element{EXIF_TO_D4[o & 7]};
  // A profile one time in four: the colour engine builds its tables anew for
  // every image, which costs more than the rest of a small image's run.
  const uint8_t p = o >> 3 & 7;
  h.profile = p <= profiles().size() ? p : 0;
  const uint8_t kind = in.u8();
  h.settings = read_settings(kind, in.u8());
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
    std::memset(out, 0x40, n);
  } else if (h.constant) {
    // One pixel repeated, opaque, so that colours must then stay exact.
    std::vector<uint8_t> pixel(bpp, 0);
    std::memcpy(pixel.data(), samples.data(), std::min(bpp, samples.size()));
    if (layout_has_alpha(h.layout)) {
      const size_t s = layout_sample_bytes(h.layout), a = bpp - s;
      if (s == 4) {
        const float one = 1.0f;
        std::memcpy(&pixel[a], &one, 4);
      } else {
        std::memset(&pixel[a], 0xFF, s);
      }
    }
    for (size_t i = 0; i < n; i += bpp) std::memcpy(out + i, pixel.data(), bpp);
  } else {
    for (size_t i = 0; i < n; i += samples.size()) std::memcpy(out + i, samples.data(), std::min(samples.size(), n - i));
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

void check_shape(const DecodedImage& image) {
  FUZZ_CHECK(image.width >= 1 && image.height >= 1);
  FUZZ_CHECK(image.pixels.size() == size_t{image.width} * image.height * layout_bytes_per_pixel(image.layout));
}

void check_resized(const Header& h, const DecodedImage& in, const DecodedImage& out) {
  FUZZ_CHECK(out.layout == in.layout);
  check_shape(out);
  const ResolvedResize& r = *h.resize;
  const bool swap = d4_swaps_axes(h.orientation);
  const std::optional<uint32_t> tx = swap ? r.height : r.width;
  const std::optional<uint32_t> ty = swap ? r.width : r.height;
  if (tx && ty && (r.withoutReduction || !r.withoutEnlargement)) {
    FUZZ_CHECK(out.width == *tx && out.height == *ty);
  }
  if (tx && ty && r.withoutEnlargement && !r.withoutReduction) {
    FUZZ_CHECK(out.width == std::min(*tx, in.width) && out.height == std::min(*ty, in.height));
  }
  if (r.withoutEnlargement && !r.withoutReduction) FUZZ_CHECK(out.width <= in.width && out.height <= in.height);
  if (r.withoutReduction && (tx || ty)) {
    FUZZ_CHECK(out.width >= std::min(in.width, tx.value_or(in.width)));
    FUZZ_CHECK(out.height >= std::min(in.height, ty.value_or(in.height)));
  }
}

D4Element inverse(D4Element e) {
  for (uint32_t word : EXIF_TO_D4) {
    if (d4_compose(e, D4Element{word}) == kIdentity) return D4Element{word};
  }
  iwfuzz::fail(__FILE__, __LINE__, "an element without inverse");
}

DecodedImage copy_of(const DecodedImage& image) {
  DecodedImage c;
  c.layout = image.layout;
  c.width = image.width;
  c.height = image.height;
  c.pixels = PixelBuffer::uninitialized(image.pixels.size());
  if (!image.pixels.empty()) std::memcpy(c.pixels.data(), image.pixels.data(), image.pixels.size());
  return c;
}

bool same_pixels(const DecodedImage& a, const DecodedImage& b) {
  return a.width == b.width && a.height == b.height && a.layout == b.layout &&
         a.pixels.size() == b.pixels.size() && std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size()) == 0;
}

// Reads the file back with our decoders (under roomy limits: the file is ours,
// not the fuzzer's).
// `flat_spread` is the drift of a flat source's samples, when the source is flat.
void check_reads_back(const EncodedImage& encoded, const EncodeSettings& settings, const DecodedImage& source,
                      std::optional<int> flat_spread) {
  static const InputFormat kFormats[4] = {InputFormat::Jpeg, InputFormat::Png, InputFormat::Webp, InputFormat::Gif};
  const InputFormat format = kFormats[settings.index()];
  ResolvedLimits roomy = iwfuzz::small_limits(1u << 30);
  auto detected = detect_format(encoded.bytes, roomy);
  FUZZ_CHECK(detected.ok() && *detected == format);
  auto decoded = decode_image(encoded.bytes, format, roomy, true);
  FUZZ_CHECK(decoded.ok());
  FUZZ_CHECK(decoded->width == encoded.width && decoded->height == encoded.height);
  const DecodedImage& image = *decoded->image;
  FUZZ_CHECK(image.width == source.width && image.height == source.height);
  switch (format) {
    case InputFormat::Png:
      // Lossless: the very samples.
      FUZZ_CHECK(layout_channels(image.layout) == encoded.channels);
      FUZZ_CHECK(same_pixels(image, source));
      break;
    case InputFormat::Jpeg:
      FUZZ_CHECK(layout_channels(image.layout) == encoded.channels);
      // Every block of a flat image holds the same DC term alone. (mozjpeg's
      // trellis quantisation may trade a little flatness at the edges for size.)
      if (flat_spread && !std::get<JpegSettings>(settings).mozjpeg) FUZZ_CHECK(is_constant(image, *flat_spread + 3));
      break;
    default:
      // WebP and GIF report 3 or 4 channels by the source's alpha; a file
      // whose alpha is all opaque may be written without it.
      FUZZ_CHECK(encoded.channels == (layout_has_alpha(source.layout) ? 4 : 3));
      FUZZ_CHECK(!layout_has_alpha(image.layout) || layout_has_alpha(source.layout));
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  iwfuzz::install_allocation_guard();
  for (const char* name : {"display_p3.icc", "gray_gamma18.icc"}) {
    profiles().push_back(iwfuzz::read_fixture(std::string("icc/") + name));
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  iwfuzz::OutputWatch watch;
  ByteSource in({data, size});
  const Header h = read_header(in);
  DecodedImage image = make_image(h, in.rest());
  const bool flat = h.constant || in.rest().empty();
  // How far apart the samples of a flat image may drift: resampling rounds by
  // one step, and a tone curve can stretch such steps a little.
  int spread = 0;
  const uint32_t source_width = image.width, source_height = image.height;

  std::optional<iwfuzz::ArmedLimit> armed(std::in_place, h.limits.limitAllocatorMemoryBytes);
  image = convert_to_8bit(std::move(image));
  FUZZ_CHECK(layout_is_8bit(image.layout) && layout_channels(image.layout) == layout_channels(h.layout));
  FUZZ_CHECK(image.width == source_width && image.height == source_height);
  check_shape(image);
  if (flat) FUZZ_CHECK(is_constant(image, 0));

  if (h.resize) {
    const DecodedImage shape_only{image.layout, {}, image.width, image.height, {}};
    auto resized = resize_image(std::move(image), *h.resize, h.orientation, h.limits);
    if (!resized) {
      check_input_error(resized.error());
      FUZZ_CHECK(resized.error().kind == ErrorKind::LimitExceeded);
      return 0;
    }
    check_resized(h, shape_only, *resized);
    spread = 1;
    if (flat) FUZZ_CHECK(is_constant(*resized, spread));
    image = std::move(*resized);
  }

  if (h.profile) {
    const uint32_t w = image.width, hgt = image.height;
    const PixelLayout layout = image.layout;
    image = convert_to_srgb(std::move(image), profiles()[h.profile - 1]);
    FUZZ_CHECK(image.width == w && image.height == hgt && image.layout == layout);
    check_shape(image);
    spread = spread ? 8 : 0;
    if (flat) FUZZ_CHECK(is_constant(image, spread));
  }

  {
    // The guard stays off for the copies the inverse check makes.
    armed.reset();
    const DecodedImage before = copy_of(image);
    apply_d4(image, h.orientation);
    check_shape(image);
    const bool swap = d4_swaps_axes(h.orientation);
    FUZZ_CHECK(image.width == (swap ? before.height : before.width));
    FUZZ_CHECK(image.height == (swap ? before.width : before.height));
    DecodedImage back = copy_of(image);
    apply_d4(back, inverse(h.orientation));
    FUZZ_CHECK(same_pixels(back, before));
    armed.emplace(h.limits.limitAllocatorMemoryBytes);
  }

  const DecodedImage source = copy_of(image);
  auto encoded = encode_image(std::move(image), h.settings, h.limits);
  if (!encoded) {
    check_input_error(encoded.error());
    FUZZ_CHECK(encoded.error().kind == ErrorKind::LimitExceeded || encoded.error().kind == ErrorKind::EncodeFailed);
    return 0;
  }
  FUZZ_CHECK(encoded->width == source.width && encoded->height == source.height);
  FUZZ_CHECK(encoded->channels == encoded_channels(h.settings, source.layout));
  auto output = check_output_bytes(h.limits, encoded->bytes.size());
  FUZZ_CHECK(output.ok() == (encoded->bytes.size() <= h.limits.limitOutputBytes));
  if (!output) check_input_error(output.error());
  armed.reset();
  check_reads_back(*encoded, h.settings, source, flat ? std::optional<int>(spread) : std::nullopt);
  return 0;
}
