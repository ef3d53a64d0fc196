#pragma once
// Option validation: the raw option records become the settled values the
// stages read.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "core/protocol/core_error.h"
#include "core/protocol/options.h"
#include "core/types.h"

namespace iw {

inline constexpr uint64_t kUnlimited = UINT64_MAX;

struct ResolvedLimits {
  std::vector<InputFormat> allowedInputFormats;  // never empty
  uint64_t limitInputPixels = 268402689;         // kUnlimited means unlimited
  uint64_t limitAllocatorMemoryBytes = 536870912;
  uint64_t limitOutputBytes = 134217728;
  AnimatedPolicy animated = AnimatedPolicy::FirstFrame;
};

struct ResolvedResize {
  std::optional<uint32_t> width;   // 1 to 4294967295
  std::optional<uint32_t> height;  // 1 to 4294967295
  bool withoutEnlargement = false;
  bool withoutReduction = false;
  ResizeKernel kernel = ResizeKernel::Lanczos3;
};

struct JpegSettings {
  bool mozjpeg = false;
  uint8_t quality = 80;  // 1 to 100
};
struct PngSettings {
  bool adaptiveFiltering = true;
  uint8_t compressionLevel = 6;  // 0 to 9
};
struct WebpSettings {
  float quality = 80;         // a whole number, 1 to 100
  uint8_t alphaQuality = 100;  // 0 to 100
  uint8_t effort = 4;          // 0 to 6
  bool lossless = false;
  bool nearLossless = false;
  bool smartSubsample = false;
};
struct GifSettings {
  uint8_t effort = 7;  // 1 to 10
};

// The variant decides the output format; its index is the OutputFormat.
using EncodeSettings = std::variant<JpegSettings, PngSettings, WebpSettings, GifSettings>;

inline OutputFormat output_format_of(const EncodeSettings& s) {
  return static_cast<OutputFormat>(s.index());
}

struct ResolvedTransform {
  ResolvedLimits limits;
  std::optional<ResolvedResize> resize;
  std::optional<EncodeSettings> encodeSettings;  // present when the request named a format
  int32_t rotate = 0;  // degrees, a multiple of 90 from -3600 to 3600
  bool autoOrient = false;
};

// Accepts x when it is whole and within [min, max]; max may be +infinity.
Result<double> validate_integer(std::string_view name, double x, double min, double max);

Result<ResolvedLimits> resolve_limits(std::optional<LimitOptions> limits);

// Takes the limits record out of `options` and reads the rest.
Result<ResolvedTransform> resolve_transform(TransformOptions& options);

// The settings used when a transform named no format.
Result<EncodeSettings> default_encode_settings(InputFormat format);

}  // namespace iw
