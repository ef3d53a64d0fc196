/*
 * Turns a request's optional option records into settled values. Every number arrives as a double
 * and must pass validate_integer before it is narrowed to its field type, and absent keys take
 * fixed defaults. resolve_transform runs the steps in a fixed order: limits, rotate, the encode
 * settings of the named output format only, then resize and autoOrient. The first failure is
 * returned, and nothing after it is checked. default_encode_settings calls the same per-format
 * resolver with an empty options record, so its defaults match those of a named format with no
 * keys.
 */
#include "core/protocol/resolve.h"

#include <cmath>
#include <limits>
#include <string>

#include "core/protocol/number_format.h"

namespace iw {

namespace {

// Passed as max to mean no upper bound; validate_integer then words its message as "of at least".
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr uint64_t kDefaultInputPixels = 268402689;  // 16383 x 16383
constexpr uint64_t kDefaultAllocatorMemoryBytes = 536870912;
constexpr uint64_t kDefaultOutputBytes = 134217728;

// Every InputFormat except Svg. It is used when there is no limits record, or when the record has
// no allowedInputFormats key.
std::vector<InputFormat> default_input_formats() {
  return {InputFormat::Jpeg, InputFormat::Png, InputFormat::Webp,
          InputFormat::Gif,  InputFormat::Tiff, InputFormat::Avif};
}

// A limit count: absent gives the default; present must be a whole number of
// at least 0, where 0 and everything from 2^64 up mean unlimited.
Result<uint64_t> resolve_count(std::string_view name, const std::optional<double>& value,
                               uint64_t default_value) {
  if (!value) return default_value;
  auto accepted = validate_integer(name, *value, 0, kInfinity);
  if (!accepted) return std::move(accepted).error();
  // 2^64 is the first double that does not fit; every double below it converts exactly.
  constexpr double kTwoTo64 = 18446744073709551616.0;
  // Casting a double of 2^64 or more to uint64_t is undefined, so such counts become unlimited
  // first; 1e20, for example, gives kUnlimited.
  if (*accepted >= kTwoTo64) return kUnlimited;
  const uint64_t count = static_cast<uint64_t>(*accepted);
  return count == 0 ? kUnlimited : count;
}

// An option number of a format record: absent gives the default; present must
// be whole within [min, max], which the caller's type holds exactly.
Result<double> resolve_option(std::string_view name, const std::optional<double>& value, double min,
                              double max, double default_value) {
  if (!value) return default_value;
  // The accepted double is returned unchanged, and the caller casts it to uint8_t or float; the
  // [min, max] ranges keep that cast exact.
  return validate_integer(name, *value, min, max);
}

// Only the record of `format` is read, and an absent record acts as one with every key absent.
// Keys are checked in a fixed order and the first bad one is reported: for WebP, quality before
// alphaQuality before effort.
Result<EncodeSettings> resolve_encode_settings(OutputFormat format, const TransformOptions& options) {
  switch (format) {
    case OutputFormat::Jpeg: {
      const JpegOptions o = options.jpeg.value_or(JpegOptions{});
      auto quality = resolve_option("jpeg.quality", o.quality, 1, 100, 80);
      if (!quality) return std::move(quality).error();
      return EncodeSettings{JpegSettings{o.mozjpeg.value_or(false), static_cast<uint8_t>(*quality)}};
    }
    case OutputFormat::Png: {
      const PngOptions o = options.png.value_or(PngOptions{});
      auto level = resolve_option("png.compressionLevel", o.compressionLevel, 0, 9, 6);
      if (!level) return std::move(level).error();
      return EncodeSettings{PngSettings{o.adaptiveFiltering.value_or(true), static_cast<uint8_t>(*level)}};
    }
    case OutputFormat::Webp: {
      const WebpOptions o = options.webp.value_or(WebpOptions{});
      auto quality = resolve_option("webp.quality", o.quality, 1, 100, 80);
      if (!quality) return std::move(quality).error();
      auto alpha_quality = resolve_option("webp.alphaQuality", o.alphaQuality, 0, 100, 100);
      if (!alpha_quality) return std::move(alpha_quality).error();
      auto effort = resolve_option("webp.effort", o.effort, 0, 6, 4);
      if (!effort) return std::move(effort).error();
      WebpSettings s;
      s.quality = static_cast<float>(*quality);
      s.alphaQuality = static_cast<uint8_t>(*alpha_quality);
      s.effort = static_cast<uint8_t>(*effort);
      s.lossless = o.lossless.value_or(false);
      s.nearLossless = o.nearLossless.value_or(false);
      s.smartSubsample = o.smartSubsample.value_or(false);
      return EncodeSettings{s};
    }
    case OutputFormat::Gif: {
      const GifOptions o = options.gif.value_or(GifOptions{});
      auto effort = resolve_option("gif.effort", o.effort, 1, 10, 7);
      if (!effort) return std::move(effort).error();
      return EncodeSettings{GifSettings{static_cast<uint8_t>(*effort)}};
    }
  }
  // Reached only for an OutputFormat value outside its four enumerators.
  return make_error(ErrorKind::Internal, "unknown output format");
}

// A resize target: absent stays absent; present must be whole within 1 to 2^32 - 1.
Result<std::optional<uint32_t>> resolve_target(std::string_view name, const std::optional<double>& value) {
  if (!value) return std::optional<uint32_t>{};
  // 4294967295.0 is exact in a double, so the uint32_t cast below cannot overflow; 0 is rejected
  // as a target.
  auto accepted = validate_integer(name, *value, 1, 4294967295.0);
  if (!accepted) return std::move(accepted).error();
  return std::optional<uint32_t>{static_cast<uint32_t>(*accepted)};
}

}  // namespace

Result<double> validate_integer(std::string_view name, double x, double min, double max) {
  // NaN and the infinities are never whole: x - trunc(x) is NaN for them.
  const bool whole = x - std::trunc(x) == 0;
  // x itself is returned, so -0.0 passes as -0.0; callers that cast to an integer get 0.
  if (whole && x >= min && x <= max) return x;
  std::string message(name);
  message += " must be an integer ";
  // For example: "jpeg.quality must be an integer between 1 and 100, got 0.5".
  if (max == kInfinity) {
    message += "of at least ";
    message += format_plain_decimal(min);
  } else {
    message += "between ";
    message += format_plain_decimal(min);
    message += " and ";
    message += format_plain_decimal(max);
  }
  message += ", got ";
  message += format_plain_decimal(x);
  return make_error(ErrorKind::InvalidOptions, std::move(message));
}

Result<ResolvedLimits> resolve_limits(std::optional<LimitOptions> limits) {
  ResolvedLimits resolved;
  // With no record, the ResolvedLimits field defaults, which equal the constants above, stand as
  // they are. Only the format list needs filling, since a vector starts empty.
  if (!limits) {
    resolved.allowedInputFormats = default_input_formats();
    return resolved;
  }
  auto input_pixels = resolve_count("limitInputPixels", limits->limitInputPixels, kDefaultInputPixels);
  if (!input_pixels) return std::move(input_pixels).error();
  auto memory = resolve_count("limitAllocatorMemoryBytes", limits->limitAllocatorMemoryBytes,
                              kDefaultAllocatorMemoryBytes);
  if (!memory) return std::move(memory).error();
  auto output = resolve_count("limitOutputBytes", limits->limitOutputBytes, kDefaultOutputBytes);
  if (!output) return std::move(output).error();
  // An explicitly empty list is an error, while an absent one falls back to the default list. A
  // bad count is reported before this check.
  if (limits->allowedInputFormats && limits->allowedInputFormats->empty()) {
    // The name in this text is not the JSON key; replies have always used it.
    return make_error(ErrorKind::InvalidOptions, "allowInputFormats() must not be empty");
  }

  // Nothing is written into `resolved` until every check above has passed.
  resolved.limitInputPixels = *input_pixels;
  resolved.limitAllocatorMemoryBytes = *memory;
  resolved.limitOutputBytes = *output;
  resolved.allowedInputFormats = limits->allowedInputFormats ? std::move(*limits->allowedInputFormats)
                                                             : default_input_formats();
  resolved.animated = limits->animated.value_or(AnimatedPolicy::FirstFrame);
  return resolved;
}

Result<ResolvedTransform> resolve_transform(TransformOptions& options) {
  ResolvedTransform resolved;
  std::optional<LimitOptions> limits = std::move(options.limits);
  // Moving from an optional leaves it engaged with a moved-from value; the reset leaves
  // options.limits empty on every return path, success or failure.
  options.limits.reset();
  auto resolved_limits = resolve_limits(std::move(limits));
  if (!resolved_limits) return std::move(resolved_limits).error();
  resolved.limits = std::move(*resolved_limits);

  if (options.rotate) {
    auto rotate = validate_integer("rotate", *options.rotate, -3600, 3600);
    if (!rotate) return std::move(rotate).error();
    // Exact, since the value is whole and within ±3600. 450 is accepted (450 % 90 == 0), -90 is
    // accepted, and 45 is rejected with "got 45".
    const int32_t degrees = static_cast<int32_t>(*rotate);  // -0 becomes 0
    if (degrees % 90 != 0) {
      return make_error(ErrorKind::InvalidOptions,
                        "rotate only supports multiples of 90 degrees, got " + std::to_string(degrees));
    }
    resolved.rotate = degrees;
  }

  // Only the chosen format's record is examined; without a format none is.
  if (options.format) {
    auto settings = resolve_encode_settings(*options.format, options);
    if (!settings) return std::move(settings).error();
    resolved.encodeSettings = *settings;
  }

  if (options.resize) {
    const ResizeOptions& o = *options.resize;
    ResolvedResize resize;
    // Each target is optional on its own, so a resize record with neither key still yields a
    // ResolvedResize with both absent.
    auto width = resolve_target("resize.width", o.width);
    if (!width) return std::move(width).error();
    auto height = resolve_target("resize.height", o.height);
    if (!height) return std::move(height).error();
    resize.width = *width;
    resize.height = *height;
    resize.kernel = o.kernel.value_or(ResizeKernel::Lanczos3);
    resize.withoutEnlargement = o.withoutEnlargement.value_or(false);
    resize.withoutReduction = o.withoutReduction.value_or(false);
    resolved.resize = resize;
  }

  // An absent autoOrient key means no auto-orientation.
  resolved.autoOrient = options.autoOrient.value_or(false);
  return resolved;
}

// Each input format maps to the output of the same name, and Svg maps to Png. Tiff and Avif have
// no output format and end in the UnsupportedFormat error.
Result<EncodeSettings> default_encode_settings(InputFormat format) {
  // The settings of the format's options record with every key absent.
  const TransformOptions no_options;
  switch (format) {
    case InputFormat::Jpeg: return resolve_encode_settings(OutputFormat::Jpeg, no_options);
    case InputFormat::Png: return resolve_encode_settings(OutputFormat::Png, no_options);
    case InputFormat::Webp: return resolve_encode_settings(OutputFormat::Webp, no_options);
    case InputFormat::Gif: return resolve_encode_settings(OutputFormat::Gif, no_options);
    case InputFormat::Svg: return resolve_encode_settings(OutputFormat::Png, no_options);
    case InputFormat::Tiff:
    case InputFormat::Avif: break;
  }
  // The wire name is upper-cased in ASCII: Tiff gives "TIFF output is not supported, choose an
  // output format explicitly".
  std::string name(input_format_name(format));
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return make_error(ErrorKind::UnsupportedFormat,
                    name + " output is not supported, choose an output format explicitly");
}

}  // namespace iw
