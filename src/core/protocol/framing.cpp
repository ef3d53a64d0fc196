/*
 * Splits request bodies into image and JSON views and writes reply frames to standard output.
 * serialize_response reserves a 12-byte header, appends compact JSON with a type tag and a meta
 * object chosen by the Response alternative, then patches both header words once the JSON size is
 * known. write_response sends that frame and then the raw payload with write_all.
 * write_progress_frame sends a bare eight-byte zero marker.
 */
#include "core/protocol/framing.h"

#include <unistd.h>

#include "core/protocol/stdio.h"

namespace iw {

namespace {

// Little-endian, low byte first: 0x0102 is written as 02 01 00 00 00 00 00 00.
void put_u64le(char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<char>(v >> (8 * i));
}
void put_u32le(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * i));
}

void append_key(std::string& out, std::string_view key) {
  append_json_string(out, key);
  out += ':';
}

void append_uint(std::string& out, uint64_t v) { out += std::to_string(v); }

void append_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

// Each overload writes the inside of the "meta" object with no braces; serialize_response adds
// them.
void append_meta(std::string& out, const TransformReply& r) {
  append_key(out, "format");
  append_json_string(out, output_format_name(r.format));
  out += ',';
  append_key(out, "width");
  append_uint(out, r.width);
  out += ',';
  append_key(out, "height");
  append_uint(out, r.height);
  out += ',';
  append_key(out, "channels");
  append_uint(out, r.channels);
}

void append_meta(std::string& out, const MetadataReply& r) {
  append_key(out, "format");
  append_json_string(out, input_format_name(r.format));
  out += ',';
  append_key(out, "width");
  append_uint(out, r.width);
  out += ',';
  append_key(out, "height");
  append_uint(out, r.height);
  out += ',';
  append_key(out, "hasAlpha");
  append_bool(out, r.hasAlpha);
  out += ',';
  append_key(out, "orientation");
  append_uint(out, r.orientation);
  out += ',';
  append_key(out, "hasProfile");
  append_bool(out, r.hasProfile);
}

void append_meta(std::string& out, const ErrorReply& r) {
  append_key(out, "code");
  append_json_string(out, error_code_name(r.code));
  out += ',';
  append_key(out, "message");
  append_json_string(out, r.message);
}

// The indices follow the order of Response's alternatives: 0 is TransformReply, 1 is
// MetadataReply, and any other index is ErrorReply.
std::string_view type_name(const Response& response) {
  switch (response.index()) {
    case 0: return "transform";
    case 1: return "metadata";
    default: return "error";
  }
}

}  // namespace

Result<RequestParts> split_request(std::span<const uint8_t> body) {
  const size_t n = body.size();
  if (n < 4) return make_error(ErrorKind::Internal, "invalid request: truncated");
  const uint8_t* t = body.data() + n - 4;
  // The last four bytes hold the JSON length, little-endian.
  const uint64_t l = uint64_t{t[0]} | uint64_t{t[1]} << 8 | uint64_t{t[2]} << 16 | uint64_t{t[3]} << 24;
  // Comparing with n - 4, where n ≥ 4, keeps the JSON inside the body. With n = 10, l = 6 leaves
  // an empty image and six JSON bytes; l = 7 is rejected.
  if (l > n - 4) return make_error(ErrorKind::Internal, "invalid request: truncated");
  const size_t image_len = n - 4 - static_cast<size_t>(l);
  return RequestParts{body.subspan(0, image_len), body.subspan(image_len, static_cast<size_t>(l))};
}

ErrorReply error_reply_of(const CoreError& error) {
  return ErrorReply{error_code_of(error.kind), error_message(error)};
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string serialize_response(const Response& response, uint64_t payload_size) {
  // Twelve placeholder bytes hold the header, which is filled in once the JSON has been appended.
  std::string buf(12, '\0');
  buf += "{\"type\":";
  append_json_string(buf, type_name(response));
  buf += ",\"meta\":{";
  std::visit([&](const auto& meta) { append_meta(buf, meta); }, response);
  buf += "}}";
  // The first word counts everything after itself: the 4-byte JSON length, the JSON and the
  // payload. With 50 bytes of JSON and a 1000-byte payload, buf.size() is 62 and the word is 62 -
  // 8 + 1000 = 1054.
  put_u64le(buf.data(), buf.size() - 8 + payload_size);
  // The second word is the JSON length alone: 62 - 12 = 50 in the example above.
  put_u32le(buf.data() + 8, static_cast<uint32_t>(buf.size() - 12));
  return buf;
}

void write_response(const Response& response, std::span<const uint8_t> payload) {
  const std::string frame = serialize_response(response, payload.size());
  // Standard output is unbuffered here: once both writes return, the frame is
  // complete on the stream, so there is nothing left to flush.
  if (!write_all(STDOUT_FILENO, frame.data(), frame.size())) exit_now(0);
  // A reply without a payload makes no second write.
  if (!payload.empty() && !write_all(STDOUT_FILENO, payload.data(), payload.size())) exit_now(0);
}

void write_progress_frame() {
  static constexpr uint8_t kZeros[8] = {};
  if (!write_all(STDOUT_FILENO, kZeros, sizeof kZeros)) exit_now(0);
}

}  // namespace iw
