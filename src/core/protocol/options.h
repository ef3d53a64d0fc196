#pragma once
// The option records of a request as read from its JSON: numbers as 64-bit
// floats, every field optional (absent when missing or null). Range checks and
// defaults come later, in resolve.h.

#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "core/types.h"

namespace iw {

struct LimitOptions {
  std::optional<double> limitInputPixels;
  std::optional<double> limitAllocatorMemoryBytes;
  std::optional<double> limitOutputBytes;
  std::optional<std::vector<InputFormat>> allowedInputFormats;
  std::optional<AnimatedPolicy> animated;
};

struct ResizeOptions {
  std::optional<double> width;
  std::optional<double> height;
  std::optional<ResizeKernel> kernel;
  std::optional<bool> withoutEnlargement;
  std::optional<bool> withoutReduction;
};

struct JpegOptions {
  std::optional<double> quality;
  std::optional<bool> mozjpeg;
};

struct PngOptions {
  std::optional<double> compressionLevel;
  std::optional<bool> adaptiveFiltering;
};

struct WebpOptions {
  std::optional<double> quality;
  std::optional<double> alphaQuality;
  std::optional<bool> lossless;
  std::optional<bool> nearLossless;
  std::optional<bool> smartSubsample;
  std::optional<double> effort;
};

struct GifOptions {
  std::optional<double> effort;
};

struct TransformOptions {
  std::optional<LimitOptions> limits;
  std::optional<bool> autoOrient;
  std::optional<double> rotate;
  std::optional<ResizeOptions> resize;
  std::optional<OutputFormat> format;
  std::optional<JpegOptions> jpeg;
  std::optional<PngOptions> png;
  std::optional<WebpOptions> webp;
  std::optional<GifOptions> gif;
};

// A parsed request: a transform with its options (held in one owned record that
// the request loop releases right after resolving it) or a metadata request.
struct TransformRequest {
  std::unique_ptr<TransformOptions> options;
};
struct MetadataRequest {
  LimitOptions limits;
};
using Request = std::variant<TransformRequest, MetadataRequest>;

}  // namespace iw
