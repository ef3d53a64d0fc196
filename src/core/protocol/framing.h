#pragma once
// Request and reply framing on the standard streams.

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "core/protocol/core_error.h"
#include "core/types.h"

namespace iw {

struct RequestParts {
  std::span<const uint8_t> image;  // may be empty
  std::span<const uint8_t> json;
};

// Splits a request body (image bytes, JSON text, JSON length as u32 LE) into
// two views into `body`; nothing is copied.
Result<RequestParts> split_request(std::span<const uint8_t> body);

struct TransformReply {
  OutputFormat format;
  uint32_t width;
  uint32_t height;
  uint8_t channels;
};

struct MetadataReply {
  InputFormat format;
  uint32_t width;
  uint32_t height;
  bool hasAlpha;
  uint8_t orientation;  // EXIF orientation, 1 to 8
  bool hasProfile;
};

struct ErrorReply {
  ErrorCode code;
  std::string message;  // at most 1000 scalar values
};

using Response = std::variant<TransformReply, MetadataReply, ErrorReply>;

// The error reply of a CoreError: its wire code and its cut, prefixed message.
ErrorReply error_reply_of(const CoreError& error);

// Appends `text` as a JSON string with the reply writer's escaping.
void append_json_string(std::string& out, std::string_view text);

// The reply frame without its payload: the 12-byte header (length of what
// follows the first 8 bytes, counting `payload_size`; JSON length) and the
// compact JSON.
std::string serialize_response(const Response& response, uint64_t payload_size);

// Writes one reply frame and its payload to standard output; any write failure
// ends the process with status 0.
void write_response(const Response& response, std::span<const uint8_t> payload);

// Writes the eight zero bytes that tell the parent decoding is done.
void write_progress_frame();

}  // namespace iw
