// Request JSON faults and option errors reach the parent through the real
// worker with their codes and prefixes, and never stop it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "worker_harness.h"

namespace {

using iwtest::start_worker;

// The reply writer's escaping, for the few characters these messages hold.
std::string escaped(const std::string& text) {
  // Builds the text as the reply carries it: a quote or backslash gets a backslash before it, and
  // a CR becomes the two characters \r. Every other byte passes through unchanged, including the
  // replacement character's three bytes, so `a"b` becomes `a\"b`.
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\r') {
      out += "\\r";
      continue;
    }
    out += c;
  }
  return out;
}

// One malformed or invalid request: the reply must be an error with this code and this message.
struct Case {
  const char* name;
  std::string json;
  const char* code;
  std::string message;  // as sent, before escaping
};

TEST(RequestJson, FaultsArriveWithTheirCodesAndPrefixes) {
  const std::vector<Case> cases = {
      {"empty JSON", "", "ERR_INTERNAL", "Internal error: invalid request: EOF while parsing a value at line 1 column 0 in "},
      {"cut short", R"({"transform":{)", "ERR_INTERNAL",
       R"(Internal error: invalid request: EOF while parsing an object at line 1 column 14 in {"transform":{)"},
      {"empty object", "{}", "ERR_INVALID_OPTIONS", "expected value at line 1 column 2 in {}"},
      {"kind alone", R"("metadata")", "ERR_INVALID_OPTIONS", "invalid type: unit variant, expected newtype variant in "},
      {"unknown field", R"({"transform":{"quality":80}})", "ERR_INVALID_OPTIONS",
       "unknown field `quality`, expected one of `limits`, `autoOrient`, `rotate`, `resize`, `format`, `jpeg`, "
       R"(`png`, `webp`, `gif` at line 1 column 23 in {"transform":{"quality":80}})"},
      {"CR in the line text", "{\"metadata\":\r\n{\"animated\":\"no\"}\r\n}", "ERR_INVALID_OPTIONS",
       "unknown variant `no`, expected `first-frame` or `reject` at line 2 column 16 in {\"animated\":\"no\"}\r"},
      {"invalid UTF-8 in the line text", "{\"transform\":{\"rotate\":\"\xC3\"}}", "ERR_INVALID_OPTIONS",
       "invalid unicode code point at line 1 column 26 in {\"transform\":{\"rotate\":\"\xEF\xBF\xBD\"}}"},
      {"validation", R"({"metadata":{"limitInputPixels":1.5}})", "ERR_INVALID_OPTIONS",
       "limitInputPixels must be an integer of at least 0, got 1.5"},
      {"validation order", R"({"transform":{"rotate":45,"resize":{"width":0}}})", "ERR_INVALID_OPTIONS",
       "rotate only supports multiples of 90 degrees, got 45"},
      {"empty format list", R"({"metadata":{"allowedInputFormats":[]}})", "ERR_INVALID_OPTIONS",
       "allowInputFormats() must not be empty"},
      {"format options", R"({"transform":{"format":"gif","gif":[1e21]}})", "ERR_INVALID_OPTIONS",
       "gif.effort must be an integer between 1 and 10, got 1000000000000000000000"},
  };
  // One worker serves every case in turn, so each case also shows that the one before it left the
  // worker serving.
  auto w = start_worker();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This starts true, so the EXPECT_FALSE below passes only if round_trip writes false through
    // the pointer.
    bool progress = true;
    const iwc::Frame reply = iwtest::round_trip(*w, {}, c.json, &progress);
    // The expected message is escaped first because the reply JSON carries it in escaped form.
    EXPECT_EQ(reply.json, iwtest::error_json(c.code, escaped(c.message)));
    EXPECT_TRUE(reply.payload.empty());
    EXPECT_FALSE(progress);
  }
  w->close_stdin();
  EXPECT_EQ(w->wait(), 0);
  EXPECT_EQ(w->stderr_text(), "");
}

TEST(RequestJson, LongLineIsCutOnlyInTheReply) {
  auto w = start_worker();
  const std::string key(3000, 'k');
  // The unknown key is 3000 'k's. The full message would be the 15 characters "unknown field `",
  // then the key, then a backtick: 3016 characters in all. The expected reply keeps only the first
  // 1000 of them, which is the prefix and 985 k's with no closing backtick.
  const iwc::Frame reply = iwtest::round_trip(*w, {}, R"({"metadata":{")" + key + R"(":1}})");
  const std::string message = "unknown field `" + key + "`";
  EXPECT_EQ(reply.json, iwtest::error_json("ERR_INVALID_OPTIONS", message.substr(0, 1000)));
}

// Every shape of broken request gets one error reply, and the next request is
// served; the image bytes before the JSON play no part.
TEST(RequestJson, MalformedRequestsNeverStopTheWorker) {
  // Covers empty and blank input, a BOM, wrong top-level types, cuts at each depth, an overflowing
  // and an unfinished number, a lone surrogate, an embedded NUL, a trailing brace, a duplicate
  // key, 100000 open brackets or braces, and a long run of backslashes.
  const std::vector<std::string> requests = {
      "",     " ",   "\xEF\xBB\xBF{}", "null", "[]",    "{",    "}",   "{\"",
      "{\"transform\"", R"({"transform":)", R"({"transform":[)", R"({"transform":[null,)",
      R"({"metadata":{"limitInputPixels":1e400}})", R"({"metadata":{"limitInputPixels":-})",
      R"({"metadata":{"allowedInputFormats":[{"svg":1}]}})", R"({"transform":{"format":{"png":null,}}})",
      R"({"transform":{"rotate":"\ud800"}})", std::string("{\"transform\":{\"rotate\":\"\0\"}}", 27),
      R"({"transform":{}}})", R"({"metadata":{},"metadata":{}})", R"({"transform":{"jpeg":[1,true,null]}})",
      std::string(100000, '['), std::string(100000, '{'), "\"" + std::string(70000, '\\'),
  };
  auto w = start_worker();
  // These are only the first four bytes of a PNG signature, so the reply has to come from the JSON
  // alone.
  const iwc::Bytes image = {0x89, 'P', 'N', 'G'};
  for (const std::string& json : requests) {
    SCOPED_TRACE(json.substr(0, 40));
    ASSERT_TRUE(w->send(image, json));
    auto reply = w->read_reply();
    ASSERT_TRUE(reply);
    // Calling rfind with position 0 can only match at index 0, so this tests whether the reply
    // starts with the prefix.
    const bool invalid_options = reply->json.rfind(R"({"type":"error","meta":{"code":"ERR_INVALID_OPTIONS",)", 0) == 0;
    const bool internal = reply->json.rfind(R"({"type":"error","meta":{"code":"ERR_INTERNAL",)", 0) == 0;
    EXPECT_TRUE(invalid_options || internal) << reply->json;
  }
  // The worker is still serving: a request that fails in validation is answered.
  const iwc::Frame last = iwtest::round_trip(*w, image, R"({"transform":{"rotate":-0.5}})");
  EXPECT_EQ(last.json, iwtest::error_json("ERR_INVALID_OPTIONS",
                                          "rotate must be an integer between -3600 and 3600, got -0.5"));
  // Exit status 0 and an empty stderr show that no input ended or troubled the worker.
  w->close_stdin();
  EXPECT_EQ(w->wait(), 0);
  EXPECT_EQ(w->stderr_text(), "");
}

}  // namespace
