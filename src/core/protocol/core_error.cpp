/*
 * Maps each internal error kind to its wire code and that code's name, and builds the final reply
 * message. error_message puts the kind's prefix in front of the error's own text, then
 * cut_to_scalar_values counts UTF-8 scalar values by skipping continuation bytes, and the string
 * is shrunk to the length of the returned view.
 */
#include "core/protocol/core_error.h"

namespace iw {

ErrorCode error_code_of(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::UnsupportedFormat: return ErrorCode::UnsupportedFormat;
    case ErrorKind::Animated: return ErrorCode::Animated;
    case ErrorKind::LimitExceeded: return ErrorCode::LimitExceeded;
    case ErrorKind::DecodeFailed: return ErrorCode::DecodeFailed;
    case ErrorKind::EncodeFailed: return ErrorCode::EncodeFailed;
    case ErrorKind::InvalidOptions: return ErrorCode::InvalidOptions;
    case ErrorKind::Internal: return ErrorCode::Internal;
  }
  // Reached only when `kind` holds a value that no case names; such a value is reported as
  // Internal.
  return ErrorCode::Internal;
}

std::string_view error_code_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::UnsupportedFormat: return "ERR_UNSUPPORTED_FORMAT";
    case ErrorCode::LimitExceeded: return "ERR_LIMIT_EXCEEDED";
    case ErrorCode::DecodeFailed: return "ERR_DECODE_FAILED";
    case ErrorCode::EncodeFailed: return "ERR_ENCODE_FAILED";
    case ErrorCode::Internal: return "ERR_INTERNAL";
    case ErrorCode::Animated: return "ERR_ANIMATED";
    case ErrorCode::InvalidOptions: return "ERR_INVALID_OPTIONS";
  }
  // As above: a value outside the enumerators is named as the internal error.
  return "ERR_INTERNAL";
}

namespace {

std::string_view prefix_of(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::UnsupportedFormat: return "Unsupported format: ";
    case ErrorKind::Animated: return "Animated images are not allowed: ";
    case ErrorKind::LimitExceeded: return "Limit exceeded: ";
    case ErrorKind::DecodeFailed: return "Failed to decode image: ";
    case ErrorKind::EncodeFailed: return "Failed to encode image: ";
    // InvalidOptions has no prefix, so its message passes through unchanged except for the length
    // cut.
    case ErrorKind::InvalidOptions: return "";
    case ErrorKind::Internal: return "Internal error: ";
  }
  return "";
}

}  // namespace

std::string_view cut_to_scalar_values(std::string_view text, size_t max_chars) {
  // Messages are UTF-8 built by us or replaced-invalid by their producers; a
  // scalar value starts at every byte that is not a continuation byte.
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // The check comes before the count, so the cut falls on the first byte of the value after
      // the limit and keeps all continuation bytes of the last kept value. Example: "aé" (61 C3
      // A9) with max_chars 1 returns "a".
      if (count == max_chars) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

std::string error_message(const CoreError& error) {
  std::string full(prefix_of(error.kind));
  full += error.message;
  // `cut` is a prefix view of `full` and is not used after the resize, so shrinking to its size
  // keeps exactly the counted characters.
  const std::string_view cut = cut_to_scalar_values(full, MAX_ERROR_MESSAGE_CHARS);
  full.resize(cut.size());
  return full;
}

}  // namespace iw
