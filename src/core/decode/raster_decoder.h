#pragma once
// The one interface of every raster decoder (JPEG, PNG, WebP, GIF, TIFF and the
// AVIF item decoder), the budget handed to it, and the decoding layer's error.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/types.h"

namespace iw {

enum class CodecErrorKind : uint8_t { BadData, EncodeFailure, BadParameter, OverLimit, NotSupported, Io };

// The format a CodecError concerns; printed "Jpeg", "Png", "WebP", "Gif",
// "Tiff", "Avif".
enum class CodecFormat : uint8_t { Jpeg, Png, WebP, Gif, Tiff, Avif };

enum class LimitIssue : uint8_t { SizeLimit, MemoryLimit, UnsupportedLimits };

enum class ParameterIssue : uint8_t {
  DimensionMismatch,  // "The Image's dimensions are either too small or too large"
  FailedAlready,      // read after an earlier failure
  RgbCicpRequired,    // `what` holds the code points text
  Generic,            // `what` holds the malformed-parameter text
  NoMoreData,
  CicpMismatch,       // `what` and `what2` hold the two colour spaces
};

enum class UnsupportedIssue : uint8_t {
  Color,        // `what` holds the colour type name
  Layout,       // `what` holds the texel layout name
  ColorSpace,   // `what` holds the colour space
  Format,       // the format itself
  Feature,      // `what` holds the feature text
};

struct CodecError {
  CodecErrorKind kind = CodecErrorKind::BadData;
  std::optional<CodecFormat> codec_format;
  std::optional<std::string> detail;
  LimitIssue limit_issue = LimitIssue::MemoryLimit;
  ParameterIssue parameter_issue = ParameterIssue::Generic;
  UnsupportedIssue unsupported_issue = UnsupportedIssue::Format;
  std::string what;   // the case's own text (see the issue enums)
  std::string what2;
  // Io: the I/O error's text is in `what`.
};

// The memory budget and size bounds handed to a decoder through apply_limits.
struct DecoderLimits {
  std::optional<uint64_t> max_bytes;
  std::optional<uint32_t> max_width;
  std::optional<uint32_t> max_height;
};

template <class T>
class CodecResult;

// An owned decoder for one input. Metadata operations that have no data answer
// nothing and no error; stored_orientation answers 0.
class RasterDecoder {
 public:
  virtual ~RasterDecoder() = default;  // release

  virtual std::pair<uint32_t, uint32_t> size() const = 0;
  virtual PixelLayout layout() const = 0;
  virtual CodecResult<std::optional<Bytes>> embedded_icc();
  virtual CodecResult<std::optional<Bytes>> embedded_exif();
  virtual CodecResult<OrientationOp> stored_orientation();
  // width x height x bytes per pixel of layout(); UINT64_MAX when it overflows.
  virtual uint64_t byte_count() const;
  virtual CodecResult<bool> apply_limits(const DecoderLimits& limits) = 0;
  // Fills `out` (exactly byte_count() bytes) with the image's samples in
  // layout(), 16-bit and float samples in machine order. Called at most once.
  virtual CodecResult<bool> read_pixels(std::span<uint8_t> out) = 0;
};

// A value or a CodecError (the decoding layer's own result type).
template <class T>
class CodecResult {
 public:
  CodecResult(T value) : value_(std::move(value)) {}
  CodecResult(CodecError error) : error_(std::move(error)) {}
  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& operator*() { return *value_; }
  T* operator->() { return &*value_; }
  CodecError& error() { return *error_; }

 private:
  std::optional<T> value_;
  std::optional<CodecError> error_;
};

inline CodecResult<std::optional<Bytes>> RasterDecoder::embedded_icc() { return std::optional<Bytes>{}; }
inline CodecResult<std::optional<Bytes>> RasterDecoder::embedded_exif() { return std::optional<Bytes>{}; }
inline CodecResult<OrientationOp> RasterDecoder::stored_orientation() { return OrientationOp{0}; }
inline uint64_t RasterDecoder::byte_count() const {
  const auto [w, h] = size();
  const uint64_t pixels = uint64_t{w} * h;  // two 32-bit sides cannot overflow
  const uint64_t bpp = layout_bytes_per_pixel(layout());
  return pixels > UINT64_MAX / bpp ? UINT64_MAX : pixels * bpp;
}

}  // namespace iw
