#pragma once
// The one interface of every raster decoder (JPEG, PNG, WebP, GIF, TIFF and the
// AVIF item decoder), the budget handed to it, the decoding layer's error and its
// translation into the CoreError of a reply.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "core/protocol/core_error.h"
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

// Builders for the cases the decoders produce.
CodecError bad_data(CodecFormat format, std::string detail);
CodecError over_limit(LimitIssue issue);
CodecError unsupported_feature(CodecFormat format, std::string feature);
CodecError unsupported_color(CodecFormat format, std::string color_type);
CodecError io_error(std::string text);

// The text of an input that ends before a structure the decoder must read.
inline constexpr const char* kUnexpectedEndText = "failed to fill whole buffer";

// Kind and message of the reply for a decoding-layer error.
CoreError core_error_from_codec_error(CodecError error);

// The memory budget and size bounds handed to a decoder through apply_limits.
struct DecoderLimits {
  std::optional<uint64_t> max_bytes;
  std::optional<uint32_t> max_width;
  std::optional<uint32_t> max_height;
};

// A value or a CodecError (the decoding layer's own result type).
template <class T>
class [[nodiscard]] CodecResult {
 public:
  CodecResult(T value) : value_(std::move(value)) {}
  CodecResult(CodecError error) : error_(std::move(error)) {}
  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& operator*() & { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  const T& operator*() const& { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  CodecError& error() & { return *error_; }
  CodecError&& error() && { return std::move(*error_); }

 private:
  std::optional<T> value_;
  std::optional<CodecError> error_;
};

// The result of an operation that yields nothing but may fail (true on success).
using CodecStatus = CodecResult<bool>;

// An owned decoder for one input; destroying it releases everything it holds.
// Metadata operations that have no data answer nothing and no error;
// stored_orientation answers 0.
class RasterDecoder {
 public:
  virtual ~RasterDecoder() = default;

  // Width and height as the header states them; never fails.
  virtual std::pair<uint32_t, uint32_t> size() const = 0;
  // The layout in which read_pixels delivers the samples; never fails.
  virtual PixelLayout layout() const = 0;
  virtual CodecResult<std::optional<Bytes>> embedded_icc() { return std::optional<Bytes>{}; }
  virtual CodecResult<std::optional<Bytes>> embedded_exif() { return std::optional<Bytes>{}; }
  virtual CodecResult<OrientationOp> stored_orientation() { return OrientationOp{0}; }
  // width x height x bytes per pixel of layout(); UINT64_MAX when it overflows.
  virtual uint64_t byte_count() const;
  // Refuses with OverLimit / SizeLimit when a given bound is below the size;
  // what a decoder does with max_bytes is its own.
  virtual CodecStatus apply_limits(const DecoderLimits& limits) = 0;
  // True when read_pixels writes every byte of its buffer, so the buffer need
  // not be cleared first. A decoder that may leave bytes untouched (a canvas
  // only partly covered) answers false and gets a zero-filled buffer.
  virtual bool writes_every_byte() const { return false; }
  // Fills `out` (exactly byte_count() bytes) with the image's samples in
  // layout(), 16-bit and float samples in machine order. Called at most once;
  // the decoder is spent afterwards.
  virtual CodecStatus read_pixels(std::span<uint8_t> out) = 0;
};

// The SizeLimit check shared by the decoders' apply_limits.
CodecStatus check_size_limits(const DecoderLimits& limits, uint32_t width, uint32_t height);

// Consumes `decoder` and returns its whole image: one buffer of byte_count()
// bytes, filled in place and owned by the image without a copy.
CodecResult<DecodedImage> read_decoded_image(std::unique_ptr<RasterDecoder> decoder);

}  // namespace iw
