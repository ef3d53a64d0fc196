#include "core/encode/webp_encoder.h"

#include <webp/encode.h>

#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "core/memory/uncounted_scope.h"

namespace iw {

namespace {

constexpr size_t WEBP_OUTPUT_CAPACITY = 8192;

CoreError libwebp_error(std::string_view detail) {
  return make_error(ErrorKind::EncodeFailed, "libwebp: " + std::string(detail));
}

std::string_view encode_error_name(WebPEncodingError code) {
  static constexpr std::string_view kNames[] = {
      "VP8_ENC_OK",
      "VP8_ENC_ERROR_OUT_OF_MEMORY",
      "VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY",
      "VP8_ENC_ERROR_NULL_PARAMETER",
      "VP8_ENC_ERROR_INVALID_CONFIGURATION",
      "VP8_ENC_ERROR_BAD_DIMENSION",
      "VP8_ENC_ERROR_PARTITION0_OVERFLOW",
      "VP8_ENC_ERROR_PARTITION_OVERFLOW",
      "VP8_ENC_ERROR_BAD_WRITE",
      "VP8_ENC_ERROR_FILE_TOO_BIG",
      "VP8_ENC_ERROR_USER_ABORT",
      "VP8_ENC_ERROR_LAST",
  };
  const auto i = static_cast<size_t>(code);
  return i < std::size(kNames) ? kNames[i] : "unknown error";
}

// float to int, truncating and saturating at the 32-bit limits (NaN gives 0).
int saturating_int(float x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0f) return INT_MAX;
  if (x <= -2147483648.0f) return INT_MIN;
  return static_cast<int>(x);
}

// libwebp calls this with each piece of the file. It never reports a failed
// write; the buffer is ours, so its growth is counted even though libwebp's own
// allocations around the call are not.
int webp_write_to_vec(const uint8_t* data, size_t size, const WebPPicture* picture) {
  if (size != 0) {
    CountedScope counted;
    auto* out = static_cast<Bytes*>(picture->custom_ptr);
    out->insert(out->end(), data, data + size);
  }
  return 1;
}

Result<void> configure(WebPConfig& config, const WebpSettings& s) {
  if (!WebPConfigInitInternal(&config, WEBP_PRESET_DEFAULT, s.quality, WEBP_ENCODER_ABI_VERSION)) {
    return libwebp_error("version mismatch");
  }
  config.method = s.effort;
  config.alpha_quality = s.alphaQuality;
  config.use_sharp_yuv = s.smartSubsample ? 1 : 0;
  // Near-lossless is a preprocessing step of the lossless coder, so it implies
  // lossless whatever `lossless` says; its strength is the quality.
  if (s.lossless || s.nearLossless) config.lossless = 1;
  if (s.nearLossless) config.near_lossless = saturating_int(s.quality);
  config.thread_level = 0;
  if (!WebPValidateConfig(&config)) return libwebp_error("invalid configuration");
  return {};
}

// Grey to RGB(A): grey in red, green and blue, alpha carried.
PixelBuffer widen_grey(const DecodedImage& image, bool alpha) {
  const size_t pixels = size_t{image.width} * image.height;
  const uint8_t* src = image.pixels.data();
  PixelBuffer out = PixelBuffer::uninitialized(pixels * (alpha ? 4 : 3));
  uint8_t* dst = out.data();
  if (alpha) {
    for (size_t i = 0; i < pixels; ++i, src += 2, dst += 4) {
      dst[0] = dst[1] = dst[2] = src[0];
      dst[3] = src[1];
    }
  } else {
    for (size_t i = 0; i < pixels; ++i, dst += 3) dst[0] = dst[1] = dst[2] = src[i];
  }
  return out;
}

// Runs a libwebp call with its allocations left out of the request's count.
template <class F>
auto uncounted(F call) {
  UncountedScope scope;
  return call();
}

[[noreturn]] void buffer_fault() {
  std::fputs("WebP input holds width x height pixels\n", stderr);
  std::abort();
}

}  // namespace

Result<WebpConfigFields> webp_config_fields(const WebpSettings& settings) {
  WebPConfig config;
  auto configured = configure(config, settings);
  if (!configured) return std::move(configured).error();
  return WebpConfigFields{config.quality,       config.method,        config.alpha_quality,
                          config.use_sharp_yuv, config.lossless,      config.near_lossless,
                          config.thread_level};
}

Result<Bytes> encode_webp(DecodedImage image, const WebpSettings& settings) {
  const PixelLayout layout = image.layout;
  if (!layout_is_8bit(layout)) {
    return make_error(ErrorKind::Internal, "WebP output takes 8-bit pixels");
  }
  if (image.pixels.size() != uint64_t{image.width} * image.height * layout_channels(layout)) {
    buffer_fault();
  }
  // The dispatcher refuses larger images; this keeps the int fields and the
  // stride below from wrapping if it ever did not.
  if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION) {
    return libwebp_error("VP8_ENC_ERROR_BAD_DIMENSION");
  }

  // Prepared pixels: grey is widened into a new buffer, RGB(A) used as it is.
  const bool alpha = layout_has_alpha(layout);
  const bool grey = layout == PixelLayout::L8 || layout == PixelLayout::La8;
  PixelBuffer prepared = grey ? widen_grey(image, alpha) : std::move(image.pixels);
  const int stride = static_cast<int>(image.width * (alpha ? 4u : 3u));

  WebPConfig config;
  auto configured = configure(config, settings);
  if (!configured) return std::move(configured).error();

  WebPPicture picture;
  if (!uncounted([&] { return WebPPictureInitInternal(&picture, WEBP_ENCODER_ABI_VERSION); })) {
    return libwebp_error("version mismatch");
  }
  picture.use_argb = 1;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  const int imported = uncounted([&] {
    return alpha ? WebPPictureImportRGBA(&picture, prepared.data(), stride)
                 : WebPPictureImportRGB(&picture, prepared.data(), stride);
  });
  // libwebp holds its own copy now; for RGB(A) this releases the input's
  // pixels, so the copy and libwebp's working memory do not overlap.
  prepared.reset();
  image.pixels.reset();
  if (!imported) {
    uncounted([&] { WebPPictureFree(&picture); });
    return libwebp_error("out of memory");
  }

  Bytes out;
  out.reserve(WEBP_OUTPUT_CAPACITY);
  picture.writer = webp_write_to_vec;
  picture.custom_ptr = &out;
  const int encoded = uncounted([&] { return WebPEncode(&config, &picture); });
  const WebPEncodingError code = picture.error_code;
  uncounted([&] { WebPPictureFree(&picture); });
  if (!encoded) return libwebp_error(encode_error_name(code));
  return out;
}

}  // namespace iw
