#pragma once
// Reads the request JSON of one request into a Request: the JSON shapes of the
// request and its option records, their value kinds, null as absent, the
// array form of the records and the enumeration names. Only shape and JSON
// type are checked here; ranges and defaults are resolve.h's business.

#include <optional>
#include <span>
#include <string_view>

#include "core/protocol/core_error.h"
#include "core/protocol/json_reader.h"
#include "core/protocol/options.h"

namespace iw {

// Parses the JSON text (bytes, not necessarily valid UTF-8) whole, up to the
// check for trailing characters. The first fault ends reading and becomes a
// CoreError of kind InvalidOptions, or Internal when the text ended early.
Result<Request> parse_request(std::span<const uint8_t> json);

// Whether a record may be null (the value of an option key) or must be present
// (the value of "transform" or "metadata").
enum class RecordUse : uint8_t { Optional, Required };

// Record readers: each reads one JSON value at the reader's position into
// `out` (left absent for null) and returns true, or records a fault in the
// reader and returns false.
bool parse_transform_options(JsonReader& r, RecordUse use, std::optional<TransformOptions>& out);
bool parse_limit_options(JsonReader& r, RecordUse use, std::optional<LimitOptions>& out);
bool parse_resize_options(JsonReader& r, RecordUse use, std::optional<ResizeOptions>& out);
bool parse_jpeg_options(JsonReader& r, RecordUse use, std::optional<JpegOptions>& out);
bool parse_png_options(JsonReader& r, RecordUse use, std::optional<PngOptions>& out);
bool parse_webp_options(JsonReader& r, RecordUse use, std::optional<WebpOptions>& out);
bool parse_gif_options(JsonReader& r, RecordUse use, std::optional<GifOptions>& out);

// Enumeration names to values (byte for byte); any other name gives
// InvalidOptions "unknown variant `{}`, expected {}" naming the list.
Result<OutputFormat> parse_output_format(std::string_view name);
Result<ResizeKernel> parse_resize_kernel(std::string_view name);
Result<AnimatedPolicy> parse_animated_policy(std::string_view name);
Result<InputFormat> parse_input_format(std::string_view name);

// The expectation texts of the records ("struct TransformOptions", ...).
std::string_view describe_transform_options();
std::string_view describe_limit_options();
std::string_view describe_resize_options();
std::string_view describe_jpeg_options();
std::string_view describe_png_options();
std::string_view describe_webp_options();
std::string_view describe_gif_options();

}  // namespace iw
