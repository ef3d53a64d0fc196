/*
 * Runs the encode step. Before any encoder starts, it rejects images whose extra memory need or
 * side lengths pass the limits. It then dispatches on the EncodeSettings variant to the JPEG
 * (plain or mozjpeg), PNG, WebP or GIF encoder, and reports the bytes together with the channel
 * count the format writes. check_output_bytes stands apart, for the caller to apply to the encoded
 * length. Overloaded merges lambdas into one visitor for std::visit.
 */
#include "core/encode/encode.h"

#include <string>

#include "core/encode/gif/gif_encoder.h"
#include "core/encode/jpeg_encoder.h"
#include "core/encode/mozjpeg_encoder.h"
#include "core/encode/png_encoder.h"
#include "core/encode/webp_encoder.h"

namespace iw {

namespace {

// Inherits each lambda's call operator, so std::visit calls the one whose parameter matches the
// active alternative.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Spelled out for compilers without deduction for aggregates (clang before 17,
// which builds the fuzz targets).
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// Example: mozjpeg with a 1000x1000 RGB image gives factor 16, so check_encode_memory computes a
// need of 16,000,000 bytes.
uint32_t encode_memory_factor(const EncodeSettings& settings, PixelLayout layout) {
  const bool alpha = layout_has_alpha(layout);
  const bool grey = layout_channels(layout) <= 2;
  return std::visit(Overloaded{
                        [&](const JpegSettings& s) -> uint32_t { return s.mozjpeg ? (grey ? 12 : 16) : 0; },
                        [](const PngSettings&) -> uint32_t { return 0; },
                        [](const GifSettings&) -> uint32_t { return 0; },
                        [&](const WebpSettings& s) -> uint32_t {
                          // Lossless and near-lossless are tested first, so for them alpha and
                          // effort do not change the factor.
                          if (s.lossless || s.nearLossless) return 42;
                          if (!alpha) return 10;
                          return s.effort < 5 ? 32 : 44;
                        },
                    },
                    settings);
}

Result<void> check_encode_memory(uint32_t width, uint32_t height, PixelLayout layout,
                                 const EncodeSettings& settings, const ResolvedLimits& limits) {
  // Both sides fit 32 bits, so their product fits 64; only the factor can
  // carry it past, and then the need saturates.
  uint64_t need = 0;
  // width*height is at most (2^32-1)^2, which is below 2^64. A 2^32-1 square times 44 overflows
  // and saturates to UINT64_MAX, which passes only a limit of UINT64_MAX itself.
  if (__builtin_mul_overflow(uint64_t{width} * height, uint64_t{encode_memory_factor(settings, layout)}, &need)) {
    need = UINT64_MAX;
  }
  // A need equal to the limit passes. A factor of 0 (PNG, GIF, non-mozjpeg JPEG) always gives a
  // need of 0.
  if (need > limits.limitAllocatorMemoryBytes) {
    return make_error(ErrorKind::LimitExceeded, "processing requires a " + std::to_string(need) +
                                                    " byte buffer, which exceeds the memory limit of " +
                                                    std::to_string(limits.limitAllocatorMemoryBytes) + " bytes");
  }
  return {};
}

Result<void> check_encode_dimensions(uint32_t width, uint32_t height, const EncodeSettings& settings) {
  const char* name = nullptr;
  uint32_t largest = 0;
  switch (output_format_of(settings)) {
    case OutputFormat::Jpeg: name = "JPEG", largest = 65500; break;
    case OutputFormat::Webp: name = "WebP", largest = 16383; break;
    case OutputFormat::Gif: name = "GIF", largest = 65535; break;
    case OutputFormat::Png: return {};
  }
  // A side equal to the largest passes; for example, a 16384-wide WebP fails.
  if (width > largest || height > largest) {
    const std::string side = std::to_string(largest);
    return make_error(ErrorKind::LimitExceeded, std::string(name) + " images can be at most " + side + "x" + side +
                                                    ", got " + std::to_string(width) + "x" +
                                                    std::to_string(height));
  }
  return {};
}

uint8_t encoded_channels(const EncodeSettings& settings, PixelLayout layout) {
  const bool alpha = layout_has_alpha(layout);
  switch (output_format_of(settings)) {
    // Grey and grey+alpha give 1 and RGB/RGBA give 3, because the JPEG path flattens alpha before
    // encoding.
    case OutputFormat::Jpeg: return layout_channels(layout) <= 2 ? 1 : 3;  // after flattening the alpha
    case OutputFormat::Png: return static_cast<uint8_t>(layout_channels(layout));
    case OutputFormat::Webp:
    case OutputFormat::Gif: return alpha ? 4 : 3;  // grey is written as colour
  }
  // This is reached only if the format matches none of the cases.
  return 0;
}

Result<EncodedImage> encode_image(DecodedImage image, const EncodeSettings& settings,
                                  const ResolvedLimits& limits) {
  // These are copied before `image` is moved into an encoder, because the reply and the checks
  // still need them afterwards.
  const uint32_t width = image.width, height = image.height;
  const PixelLayout layout = image.layout;
  // `image` is a local: every early return below releases its pixels.
  if (!layout_is_8bit(layout)) {
    return make_error(ErrorKind::Internal, "the encoders take 8-bit samples only");
  }
  // Memory is checked before dimensions, so an image that fails both reports the memory error.
  if (auto r = check_encode_memory(width, height, layout, settings, limits); !r) return std::move(r).error();
  if (auto r = check_encode_dimensions(width, height, settings); !r) return std::move(r).error();

  Result<Bytes> bytes = std::visit(
      Overloaded{
          [&](const JpegSettings& s) -> Result<Bytes> {
            // The flattened image replaces the original as soon as it is filled.
            DecodedImage flat = flatten_alpha(std::move(image));
            // The mozjpeg flag picks the encoder, and both take the flattened image.
            return s.mozjpeg ? encode_mozjpeg(std::move(flat), s) : encode_jpeg(std::move(flat), s);
          },
          [&](const PngSettings& s) { return encode_png(image, s); },
          [&](const WebpSettings& s) { return encode_webp(std::move(image), s); },
          [&](const GifSettings& s) { return encode_gif(std::move(image), s); },
      },
      settings);
  // Releases the pixels on any path where the encoder left them in `image`, before the reply is
  // built.
  image.pixels.reset();
  if (!bytes) return std::move(bytes).error();
  // The channel count comes from the layout entering encode_image, not from the flattened JPEG
  // image.
  return EncodedImage{std::move(*bytes), width, height, encoded_channels(settings, layout)};
}

Result<void> check_output_bytes(const ResolvedLimits& limits, uint64_t encoded_length) {
  // A length equal to the limit passes.
  if (encoded_length > limits.limitOutputBytes) {
    return make_error(ErrorKind::LimitExceeded, "output image is " + std::to_string(encoded_length) +
                                                    " bytes, which exceeds the output limit of " +
                                                    std::to_string(limits.limitOutputBytes) + " bytes");
  }
  return {};
}

}  // namespace iw
