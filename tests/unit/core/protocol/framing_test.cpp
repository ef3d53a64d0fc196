/*
 * Covers both directions of the frame format. split_request takes a body of image bytes, then JSON
 * bytes, then a four-byte little-endian JSON length, and returns views into that body.
 * serialize_response writes an eight-byte little-endian total, a four-byte little-endian JSON
 * length and then compact JSON. append_json_string supplies the string escaping.
 */
#include "core/protocol/framing.h"

#include <gtest/gtest.h>

#include <vector>

namespace iw {
namespace {

// The declared length is written low byte first and need not match json, so tests can build bodies
// whose trailer claims more than is there.
std::vector<uint8_t> body_of(std::string_view image, std::string_view json, uint32_t declared) {
  std::vector<uint8_t> b(image.begin(), image.end());
  b.insert(b.end(), json.begin(), json.end());
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(declared >> (8 * i)));
  return b;
}

TEST(SplitRequest, CutsImageAndJson) {
  const auto body = body_of("IMG", "{}", 2);
  auto parts = split_request(body);
  ASSERT_TRUE(parts.ok());
  EXPECT_EQ(std::string(parts->image.begin(), parts->image.end()), "IMG");
  EXPECT_EQ(std::string(parts->json.begin(), parts->json.end()), "{}");
  EXPECT_EQ(parts->json.data(), body.data() + 3);  // a view, not a copy
}

TEST(SplitRequest, EdgeLengths) {
  // N = 4 with L = 0: empty image and JSON.
  auto empty = split_request(body_of("", "", 0));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->image.empty());
  EXPECT_TRUE(empty->json.empty());
  // L = N - 4: all JSON.
  auto all_json = split_request(body_of("", "{}", 2));
  ASSERT_TRUE(all_json.ok());
  EXPECT_TRUE(all_json->image.empty());

  // Bodies under four bytes have no room for the trailer, and the last two declare more JSON than
  // the bytes before the trailer hold; all report the same Internal message.
  const std::vector<std::vector<uint8_t>> truncated = {
      {}, {1}, {1, 2, 3}, body_of("", "{}", 3), body_of("ab", "", 0xFFFFFFFF)};
  for (const auto& b : truncated) {
    auto r = split_request(b);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::Internal);
    EXPECT_EQ(r.error().message, "invalid request: truncated");
  }
}

// Reads n bytes starting at offset at as a little-endian number, folding from the highest byte
// down, so the bytes 02 01 give 0x0102.
uint64_t le(const std::string& s, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

TEST(SerializeResponse, ExactCompactJsonAndHeader) {
  struct Case {
    Response response;
    uint64_t payload;
    const char* json;
  };
  const Case cases[] = {
      {TransformReply{OutputFormat::Webp, 640, 480, 4}, 1234,
       R"({"type":"transform","meta":{"format":"webp","width":640,"height":480,"channels":4}})"},
      {MetadataReply{InputFormat::Svg, 100, 50, true, 1, false}, 0,
       R"({"type":"metadata","meta":{"format":"svg","width":100,"height":50,"hasAlpha":true,"orientation":1,"hasProfile":false}})"},
      {ErrorReply{ErrorCode::Internal, "Internal error: invalid request: truncated"}, 0,
       R"({"type":"error","meta":{"code":"ERR_INTERNAL","message":"Internal error: invalid request: truncated"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const std::string frame = serialize_response(c.response, c.payload);
    const std::string json(c.json);
    EXPECT_EQ(frame.substr(12), json);
    // The total counts the JSON-length field, the JSON and the payload but not its own eight
    // bytes; substr(12) matching exactly shows the payload bytes are not part of the returned
    // string.
    EXPECT_EQ(le(frame, 0, 8), 4 + json.size() + c.payload);
    EXPECT_EQ(le(frame, 8, 4), json.size());
  }
}

TEST(SerializeResponse, EscapesStrings) {
  std::string out;
  append_json_string(out, "q\"b\\t\t\x01\x1f\x7f\b\f\n\r\xC3\xA9");
  EXPECT_EQ(out, "\"q\\\"b\\\\t\\t\\u0001\\u001f\x7f\\b\\f\\n\\r\xC3\xA9\"");
}

}  // namespace
}  // namespace iw
