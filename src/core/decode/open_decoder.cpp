/*
 * Builds the raster decoder for an input whose format is already known, then hands it the
 * request's memory budget. build picks the format's opener, maps its CodecError to a CoreError
 * and, under AnimatedPolicy::Reject, refuses animated PNG, WebP and GIF input. open_decoder then
 * passes max_bytes through apply_limits, so limits apply only to a decoder that was built.
 */
#include "core/decode/open_decoder.h"

#include <string>

#include "avif/avif_decoder.h"
#include "core/decode/gif_decoder.h"
#include "core/decode/jpeg_decoder.h"
#include "core/decode/png_decoder.h"
#include "core/decode/tiff_decoder.h"
#include "core/decode/webp_decoder.h"

namespace iw {

namespace {

CoreError animated_error(InputFormat format) {
  std::string name(input_format_name(format));
  // Only ASCII a to z are upper-cased and other characters stay as they are, so a name "png" gives
  // "input is an animated PNG".
  for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
  return make_error(ErrorKind::Animated, "input is an animated " + name);
}

// The format-specific construction, before the common end.
Result<std::unique_ptr<RasterDecoder>> build(std::span<const uint8_t> data, InputFormat format,
                                             uint64_t max_bytes, AnimatedPolicy animated) {
  const bool reject = animated == AnimatedPolicy::Reject;
  switch (format) {
    case InputFormat::Jpeg: {
      auto decoder = open_jpeg_decoder(data);
      if (!decoder) return core_error_from_codec_error(std::move(decoder).error());
      return std::move(*decoder);
    }
    case InputFormat::Png: {
      auto opened = open_png_decoder(data, max_bytes);
      if (!opened) return core_error_from_codec_error(std::move(opened).error());
      // The decoder is opened before the flag is looked at, so a malformed file reports its decode
      // error rather than the animation refusal.
      if (reject && opened->animation_control) return animated_error(format);
      return std::move(opened->decoder);
    }
    case InputFormat::Webp: {
      auto opened = open_webp_decoder(data);
      if (!opened) return core_error_from_codec_error(std::move(opened).error());
      if (reject && opened->animation_flag) return animated_error(format);
      return std::move(opened->decoder);
    }
    case InputFormat::Gif: {
      // The second-frame probe runs before any GIF decoder is built, and its error is already a
      // CoreError, so it is returned without mapping.
      if (reject) {
        auto second = gif_has_second_frame(data);
        if (!second) return std::move(second).error();
        if (*second) return animated_error(format);
      }
      auto decoder = open_gif_decoder(data);
      if (!decoder) return core_error_from_codec_error(std::move(decoder).error());
      return std::move(*decoder);
    }
    case InputFormat::Tiff: {
      // Only the first image of the file is read, whatever the policy.
      auto decoder = open_tiff_decoder(data, max_bytes);
      if (!decoder) return core_error_from_codec_error(std::move(decoder).error());
      return std::move(*decoder);
    }
    // AVIF takes the policy itself and already answers a Result, so nothing is mapped here.
    case InputFormat::Avif: return open_avif_decoder(data, max_bytes, animated);
    // Svg, and any value outside the enum, falls out of the switch to the Internal error.
    case InputFormat::Svg: break;
  }
  return make_error(ErrorKind::Internal, "SVG input has no raster decoder");
}

}  // namespace

Result<std::unique_ptr<RasterDecoder>> open_decoder(std::span<const uint8_t> data, InputFormat format,
                                                    uint64_t max_bytes, AnimatedPolicy animated) {
  auto decoder = build(data, format, max_bytes, animated);
  // A build error is returned unchanged.
  if (!decoder) return decoder;
  // Only max_bytes is set; the width and height bounds stay empty, so check_size_limits refuses
  // nothing here.
  DecoderLimits limits;
  limits.max_bytes = max_bytes;
  auto applied = (*decoder)->apply_limits(limits);
  if (!applied) return core_error_from_codec_error(std::move(applied).error());
  return decoder;
}

}  // namespace iw
