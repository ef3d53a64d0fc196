/*
 * Builds CodecErrors, turns them into the kind and message of a reply, and holds what every
 * decoder shares: the byte count, the size-limit check and reading a whole image into one buffer.
 * message_of chooses the text by kind and hands off to parameter_text, unsupported_text or
 * limit_text, each reading only the issue field that belongs to that kind; the other issue fields
 * are ignored. read_decoded_image consumes the decoder, taking size and layout before read_pixels
 * because the decoder is destroyed right after it.
 */
#include "core/decode/raster_decoder.h"

#include <string_view>
#include <utility>

namespace iw {

namespace {

// An absent format prints as "`Unknown`".
std::string format_text(const std::optional<CodecFormat>& format) {
  if (!format) return "`Unknown`";
  switch (*format) {
    case CodecFormat::Jpeg: return "Jpeg";
    case CodecFormat::Png: return "Png";
    case CodecFormat::WebP: return "WebP";
    case CodecFormat::Gif: return "Gif";
    case CodecFormat::Tiff: return "Tiff";
    case CodecFormat::Avif: return "Avif";
  }
  // Reached only for a value outside the enum.
  return "`Unknown`";
}

ErrorKind error_kind_of(CodecErrorKind kind) {
  switch (kind) {
    // BadParameter and Io also give DecodeFailed; the reply kind is coarse, and the message keeps
    // the finer case.
    case CodecErrorKind::BadData: return ErrorKind::DecodeFailed;
    case CodecErrorKind::EncodeFailure: return ErrorKind::EncodeFailed;
    case CodecErrorKind::BadParameter: return ErrorKind::DecodeFailed;
    case CodecErrorKind::OverLimit: return ErrorKind::LimitExceeded;
    case CodecErrorKind::NotSupported: return ErrorKind::UnsupportedFormat;
    case CodecErrorKind::Io: return ErrorKind::DecodeFailed;
  }
  return ErrorKind::DecodeFailed;
}

std::string parameter_text(const CodecError& e) {
  switch (e.parameter_issue) {
    case ParameterIssue::DimensionMismatch:
      return "The Image's dimensions are either too small or too large";
    case ParameterIssue::FailedAlready:
      return "The end the image stream has been reached due to a previous error";
    case ParameterIssue::RgbCicpRequired:
      return "The CICP " + e.what + " can not be used for RGB images";
    case ParameterIssue::Generic: return "The parameter is malformed: " + e.what;
    case ParameterIssue::NoMoreData: return "The end of the image has been reached";
    case ParameterIssue::CicpMismatch:
      return "The color space " + e.what + " does not match the expected " + e.what2;
  }
  return {};
}

std::string unsupported_text(const CodecError& e) {
  switch (e.unsupported_issue) {
    case UnsupportedIssue::Color:
      return "The encoder or decoder for " + format_text(e.codec_format) +
             " does not support the color type `" + e.what + "`";
    case UnsupportedIssue::Layout:
      return "Converting with the texel memory layout " + e.what + " is not supported";
    case UnsupportedIssue::ColorSpace:
      return "The colorimetric interpretation of a CICP color space is not supported for `" +
             e.what + "`";
    case UnsupportedIssue::Format:
      if (!e.codec_format) return "The image format could not be determined";
      return "The image format " + format_text(e.codec_format) + " is not supported";
    case UnsupportedIssue::Feature:
      if (!e.codec_format) return "The decoder does not support the format feature " + e.what;
      return "The decoder for " + format_text(e.codec_format) +
             " does not support the format features " + e.what;
  }
  return {};
}

std::string limit_text(LimitIssue issue) {
  switch (issue) {
    case LimitIssue::SizeLimit: return "Image size exceeds limit";
    case LimitIssue::MemoryLimit: return "Memory limit exceeded";
    case LimitIssue::UnsupportedLimits:
      // The text ends in ": " and nothing is appended to it here.
      return "The following strict limits are specified but not supported by the opertation: ";
  }
  return {};
}

std::string message_of(const CodecError& e) {
  switch (e.kind) {
    case CodecErrorKind::BadData:
      // A detail always names the format, so a detail "bad" with no format prints "Format error
      // decoding `Unknown`: bad"; plain "Format error" needs both absent.
      if (e.detail) return "Format error decoding " + format_text(e.codec_format) + ": " + *e.detail;
      if (!e.codec_format) return "Format error";
      return "Format error decoding " + format_text(e.codec_format);
    case CodecErrorKind::EncodeFailure:
      // An encoding detail follows a newline, not a space.
      if (e.detail) return "Format error encoding " + format_text(e.codec_format) + ":\n" + *e.detail;
      return "Format error encoding " + format_text(e.codec_format);
    case CodecErrorKind::BadParameter:
      if (e.detail) return parameter_text(e) + "\n" + *e.detail;
      return parameter_text(e);
    // Only the issue decides the text; format and detail are not printed.
    case CodecErrorKind::OverLimit: return limit_text(e.limit_issue);
    case CodecErrorKind::NotSupported: return unsupported_text(e);
    // The text is `what` verbatim, so io_error(kUnexpectedEndText) prints "failed to fill whole
    // buffer".
    case CodecErrorKind::Io: return e.what;
  }
  return {};
}

}  // namespace

// Each builder sets only the fields that message_of reads for its kind; the rest keep their
// defaults.
CodecError bad_data(CodecFormat format, std::string detail) {
  CodecError e;
  e.kind = CodecErrorKind::BadData;
  e.codec_format = format;
  e.detail = std::move(detail);
  return e;
}

CodecError over_limit(LimitIssue issue) {
  CodecError e;
  e.kind = CodecErrorKind::OverLimit;
  e.limit_issue = issue;
  return e;
}

CodecError unsupported_feature(CodecFormat format, std::string feature) {
  CodecError e;
  e.kind = CodecErrorKind::NotSupported;
  e.codec_format = format;
  e.unsupported_issue = UnsupportedIssue::Feature;
  e.what = std::move(feature);
  return e;
}

CodecError unsupported_color(CodecFormat format, std::string color_type) {
  CodecError e;
  e.kind = CodecErrorKind::NotSupported;
  e.codec_format = format;
  e.unsupported_issue = UnsupportedIssue::Color;
  e.what = std::move(color_type);
  return e;
}

CodecError io_error(std::string text) {
  CodecError e;
  e.kind = CodecErrorKind::Io;
  e.what = std::move(text);
  return e;
}

// For example, over_limit(LimitIssue::MemoryLimit) becomes LimitExceeded with "Memory limit
// exceeded".
CoreError core_error_from_codec_error(CodecError error) {
  return make_error(error_kind_of(error.kind), message_of(error));
}

uint64_t RasterDecoder::byte_count() const {
  const auto [w, h] = size();
  const uint64_t pixels = uint64_t{w} * h;  // two 32-bit sides cannot overflow
  const uint64_t bpp = layout_bytes_per_pixel(layout());
  // The division guards the product: with 4 bytes per pixel, 65535 x 65535 gives 17179344900, far
  // below the cap, while any overflow saturates to UINT64_MAX.
  return pixels > UINT64_MAX / bpp ? UINT64_MAX : pixels * bpp;
}

CodecStatus check_size_limits(const DecoderLimits& limits, uint32_t width, uint32_t height) {
  // An unset bound is skipped, and a bound equal to the side passes.
  if (limits.max_width && *limits.max_width < width) return over_limit(LimitIssue::SizeLimit);
  if (limits.max_height && *limits.max_height < height) return over_limit(LimitIssue::SizeLimit);
  return true;
}

CodecResult<DecodedImage> read_decoded_image(std::unique_ptr<RasterDecoder> decoder) {
  const auto [width, height] = decoder->size();
  const PixelLayout layout = decoder->layout();
  const uint64_t bytes = decoder->byte_count();
  // A saturated UINT64_MAX count lands here and is refused before any buffer is made.
  if (bytes > uint64_t{INT64_MAX}) return over_limit(LimitIssue::MemoryLimit);

  // No comparison with the memory limit here: the counting allocator is the
  // bound for this buffer, and passing it ends the process.
  PixelBuffer pixels = decoder->writes_every_byte() ? PixelBuffer::uninitialized(bytes)
                                                    : PixelBuffer::zeroed(bytes);
  auto read = decoder->read_pixels(std::span<uint8_t>(pixels.data(), pixels.size()));
  // The decoder is released before the status is checked, so its memory is freed on failure as
  // well as on success.
  decoder.reset();
  if (!read) return std::move(read).error();

  const uint64_t pixel_count = uint64_t{width} * height;
  const uint64_t bpp = layout_bytes_per_pixel(layout);
  // The pixel count is compared by division so no product can overflow; this CodecError carries no
  // detail, so its message is only the DimensionMismatch text.
  if (pixel_count > pixels.size() / bpp) {
    CodecError e;
    e.kind = CodecErrorKind::BadParameter;
    e.parameter_issue = ParameterIssue::DimensionMismatch;
    return e;
  }
  DecodedImage image;
  image.layout = layout;
  // The buffer is moved into the image, not copied.
  image.pixels = std::move(pixels);
  image.width = width;
  image.height = height;
  return image;
}

}  // namespace iw
