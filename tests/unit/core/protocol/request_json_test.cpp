/*
 * Exercises parse_request, which reads the request's JSON bytes into either a TransformRequest or
 * a MetadataRequest, with most weight on the exact text of each failure. Text that ends early
 * comes back as Internal with an "invalid request: " prefix, while malformed or mistyped content
 * comes back as InvalidOptions. Both name a line, a column and the full text of the line the fault
 * is on. Option records may be objects keyed by field name or positional arrays, and null or
 * missing fields stay absent. The enumeration readers and describe_webp_options are checked last
 * because their texts reappear inside parse_request's messages.
 */
#include "core/protocol/request_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>

namespace iw {
namespace {

// Views the string's bytes without copying, so the string must outlive the span; in expect_faults
// each FaultCase owns its text for the whole call.
std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The message of a fault on a one-line text: "{text} at line 1 column {c} in {json}".
std::string at(std::string_view json, std::string_view text, int column) {
  // Each case passes its own column. For a fault seen at a byte it is mostly the 1-based position
  // of that byte on its line, and for end-of-text faults it is the length of the last line, e.g. 1
  // for { and 0 for empty text.
  return std::string(text) + " at line 1 column " + std::to_string(column) + " in " + std::string(json);
}

// Only faults caused by the text ending early carry this prefix ahead of the same located text.
std::string eof(std::string_view json, std::string_view text, int column) {
  return "invalid request: " + at(json, text, column);
}

// One expected failure: the input text plus the ErrorKind and full message parse_request must
// return; name only labels the trace.
struct FaultCase {
  const char* name;
  std::string json;
  ErrorKind kind;
  std::string message;
};

// Both the kind and the exact message are compared, and name and input are traced so a mismatch
// points at its row. ASSERT_FALSE leaves this helper on the first case that parses, so later cases
// go unchecked.
void expect_faults(const std::vector<FaultCase>& cases) {
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(c.json);
    auto r = parse_request(bytes_of(c.json));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message, c.message);
  }
}

constexpr ErrorKind kInvalid = ErrorKind::InvalidOptions;
constexpr ErrorKind kInternal = ErrorKind::Internal;

// The nine transform keys in the order unknown-field messages list them;
// ReadsEveryOptionInBothForms shows the array form uses the same order for its positions.
const std::string kTransformKeyList =
    "one of `limits`, `autoOrient`, `rotate`, `resize`, `format`, `jpeg`, `png`, `webp`, `gif`";

// Kind keys are matched case-sensitively, as Transform shows, and {} fails at its closing brace,
// column 2, because a kind key is required.
TEST(ParseRequest, RequestLevelFaults) {
  // The top level must be an object with one key, transform or metadata, holding a record;
  // metadata's record is a LimitOptions itself. A type mismatch sits on the value's last byte,
  // e.g. column 16 is the final l of null in {"metadata":null. A bare kind name fails with no
  // line, column or line text, while a bare unknown name is placed at its closing quote, column 8.
  // The byte-order mark is not skipped, and a second kind key fails as expected value at column
  // 14, the last byte of the first record.
  std::vector<FaultCase> cases = {
      {"empty text", "", kInternal, "invalid request: EOF while parsing a value at line 1 column 0 in "},
      {"blank text", " \n\t", kInternal, "invalid request: EOF while parsing a value at line 2 column 1 in \t"},
      {"object cut after its record opens", R"({"transform":{)", kInternal,
       eof(R"({"transform":{)", "EOF while parsing an object", 14)},
      {"object cut after its brace", "{", kInternal, eof("{", "EOF while parsing an object", 1)},
      {"object cut after the key", R"({"transform")", kInternal,
       eof(R"({"transform")", "EOF while parsing an object", 12)},
      {"object cut after the record", R"({"metadata":{})", kInternal,
       eof(R"({"metadata":{})", "EOF while parsing an object", 14)},
      {"object cut inside the key", R"({"tra)", kInternal, eof(R"({"tra)", "EOF while parsing a string", 5)},
      {"empty object", "{}", kInvalid, at("{}", "expected value", 2)},
      {"kind name alone", R"("transform")", kInvalid, "invalid type: unit variant, expected newtype variant in "},
      {"other kind name alone", R"("metadata")", kInvalid,
       "invalid type: unit variant, expected newtype variant in "},
      {"unknown name alone", R"("resize")", kInvalid,
       at(R"("resize")", "unknown variant `resize`, expected `transform` or `metadata`", 8)},
      {"unknown kind key", R"({"Transform":{}})", kInvalid,
       at(R"({"Transform":{}})", "unknown variant `Transform`, expected `transform` or `metadata`", 12)},
      {"array", "[]", kInvalid, at("[]", "expected value", 1)},
      {"number", "5", kInvalid, at("5", "expected value", 1)},
      {"byte-order mark", "\xEF\xBB\xBF{}", kInvalid, at("\xEF\xBB\xBF{}", "expected value", 1)},
      {"key not a string", "{5:1}", kInvalid, at("{5:1}", "key must be a string", 2)},
      {"no colon", R"({"transform" 5)", kInvalid, at(R"({"transform" 5)", "expected `:`", 14)},
      {"both kinds", R"({"metadata":{},"transform":{}})", kInvalid,
       at(R"({"metadata":{},"transform":{}})", "expected value", 14)},
      {"trailing characters", R"({"metadata":{}} x)", kInvalid,
       at(R"({"metadata":{}} x)", "trailing characters", 17)},
      {"metadata null", R"({"metadata":null})", kInvalid,
       at(R"({"metadata":null})", "invalid type: null, expected struct LimitOptions", 16)},
      {"transform null", R"({"transform":null})", kInvalid,
       at(R"({"transform":null})", "invalid type: null, expected struct TransformOptions", 17)},
      {"transform number", R"({"transform":5})", kInvalid,
       at(R"({"transform":5})", "invalid type: integer `5`, expected struct TransformOptions", 14)},
      {"metadata string", R"({"metadata":"x"})", kInvalid,
       at(R"({"metadata":"x"})", "invalid type: string \"x\", expected struct LimitOptions", 15)},
      {"transform cut after colon", R"({"transform":)", kInternal,
       eof(R"({"transform":)", "EOF while parsing a value", 13)},
  };
  expect_faults(cases);
}

// An unknown field is reported at its key's closing quote before its value is read, so even an
// unparsable value like @@@ gives the unknown-field message, at column 17 for {"transform":{"x".
// Field lists read as a bare name for one key, "a or b" for two and "one of ..." for more.
TEST(ParseRequest, RecordFaults) {
  // A duplicate is found at the second key's closing quote, column 34 in the first case, and an
  // earlier null still counts as having set the field. In array form a record needs its full count
  // of positions, and the message says element or elements by that count. An extra value is
  // reported as trailing characters at its first byte, e.g. column 60 where the tenth null begins.
  // A trailing comma is placed on the bracket or brace after it.
  std::vector<FaultCase> cases = {
      {"unknown field, value never read", R"({"transform":{"quality":80}})", kInvalid,
       at(R"({"transform":{"quality":80}})", "unknown field `quality`, expected " + kTransformKeyList, 23)},
      {"unknown field placed just past the key", R"({"transform":{"quality" }})", kInvalid,
       at(R"({"transform":{"quality" }})", "unknown field `quality`, expected " + kTransformKeyList, 23)},
      {"unknown field with a value that does not parse", R"({"transform":{"x":@@@})", kInvalid,
       at(R"({"transform":{"x":@@@})", "unknown field `x`, expected " + kTransformKeyList, 17)},
      {"duplicate field", R"({"transform":{"rotate":90,"rotate":90}})", kInvalid,
       at(R"({"transform":{"rotate":90,"rotate":90}})", "duplicate field `rotate`", 34)},
      {"duplicate after null", R"({"transform":{"rotate":null,"rotate":90}})", kInvalid,
       at(R"({"transform":{"rotate":null,"rotate":90}})", "duplicate field `rotate`", 36)},
      {"two-key list", R"({"transform":{"jpeg":{"q":1}}})", kInvalid,
       at(R"({"transform":{"jpeg":{"q":1}}})", "unknown field `q`, expected `quality` or `mozjpeg`", 25)},
      {"one-key list", R"({"transform":{"gif":{"quality":1}}})", kInvalid,
       at(R"({"transform":{"gif":{"quality":1}}})", "unknown field `quality`, expected `effort`", 30)},
      {"trailing comma in object", R"({"transform":{"rotate":90,}})", kInvalid,
       at(R"({"transform":{"rotate":90,}})", "trailing comma", 27)},
      {"missing comma in object", R"({"transform":{"rotate":90 "x"}})", kInvalid,
       at(R"({"transform":{"rotate":90 "x"}})", "expected `,` or `}`", 27)},
      {"comma first", R"({"transform":{,}})", kInvalid, at(R"({"transform":{,}})", "key must be a string", 15)},
      {"key after comma not a string", R"({"transform":{"rotate":1,2}})", kInvalid,
       at(R"({"transform":{"rotate":1,2}})", "key must be a string", 26)},
      {"object cut after comma", R"({"transform":{"rotate":1,)", kInternal,
       eof(R"({"transform":{"rotate":1,)", "EOF while parsing a value", 25)},
      {"object cut after value", R"({"transform":{"rotate":1)", kInternal,
       eof(R"({"transform":{"rotate":1)", "EOF while parsing an object", 24)},
      {"object cut after key", R"({"transform":{"rotate")", kInternal,
       eof(R"({"transform":{"rotate")", "EOF while parsing an object", 22)},
      {"missing colon", R"({"transform":{"rotate" 1}})", kInvalid,
       at(R"({"transform":{"rotate" 1}})", "expected `:`", 24)},
      {"empty array form", R"({"transform":[]})", kInvalid,
       at(R"({"transform":[]})", "invalid length 0, expected struct TransformOptions with 9 elements", 15)},
      {"short array form, singular", R"({"transform":{"gif":[]}})", kInvalid,
       at(R"({"transform":{"gif":[]}})", "invalid length 0, expected struct GifOptions with 1 element", 22)},
      {"short array form", R"({"transform":{"jpeg":[1]}})", kInvalid,
       at(R"({"transform":{"jpeg":[1]}})", "invalid length 1, expected struct JpegOptions with 2 elements", 24)},
      {"long array form", R"({"transform":{"jpeg":[1,true,3]}})", kInvalid,
       at(R"({"transform":{"jpeg":[1,true,3]}})", "trailing characters", 30)},
      {"ten values", R"({"transform":[null,null,null,null,null,null,null,null,null,null]})", kInvalid,
       at(R"({"transform":[null,null,null,null,null,null,null,null,null,null]})", "trailing characters", 60)},
      {"trailing comma after the last value", R"({"metadata":[null,null,null,null,null,]})", kInvalid,
       at(R"({"metadata":[null,null,null,null,null,]})", "trailing comma", 39)},
      {"trailing comma in array form", R"({"metadata":[null,]})", kInvalid,
       at(R"({"metadata":[null,]})", "trailing comma", 19)},
      {"missing comma in array form", R"({"metadata":[null null]})", kInvalid,
       at(R"({"metadata":[null null]})", "expected `,` or `]`", 19)},
      {"array form cut after comma", R"({"metadata":[null,)", kInternal,
       eof(R"({"metadata":[null,)", "EOF while parsing a value", 18)},
      {"array form cut after value", R"({"metadata":[null)", kInternal,
       eof(R"({"metadata":[null)", "EOF while parsing a list", 17)},
      {"record of wrong type", R"({"transform":{"resize":true}})", kInvalid,
       at(R"({"transform":{"resize":true}})", "invalid type: boolean `true`, expected struct ResizeOptions", 27)},
  };
  // The metadata array form takes five positions, one per field of the limits record checked in
  // NullAndMissingLeaveFieldsAbsent.
  expect_faults(cases);
}

// An enumeration is read from a name string or from an object with one name key whose value must
// be null. A number or boolean fails as expected value at its first byte, an empty object at its
// closing brace, and a second key at the last byte of the first value. Names are case-sensitive,
// so PNG and Lanczos3 fail, and animated takes first-frame with a hyphen.
TEST(ParseRequest, ValueFaults) {
  // t puts its first key at column 15, so a value after "rotate": starts at column 24; m's wrapper
  // is two bytes shorter.
  const auto t = [](std::string_view inner) { return R"({"transform":{)" + std::string(inner) + "}}"; };
  const auto m = [](std::string_view inner) { return R"({"metadata":{)" + std::string(inner) + "}}"; };
  // A scalar mismatch sits on the value's last byte, but a sequence or map given for a number is
  // placed at column 23, the colon one byte before its bracket. A byte that cannot start a value,
  // as in .5, is placed on itself at 24. Misspelt literals fail at the first byte that breaks the
  // word: 29 for the i of nil, 31 for the brace after tru.
  std::vector<FaultCase> cases = {
      {"boolean given a number", t(R"("autoOrient":1)"), kInvalid,
       at(t(R"("autoOrient":1)"), "invalid type: integer `1`, expected a boolean", 28)},
      {"number given a string", t(R"("rotate":"90")"), kInvalid,
       at(t(R"("rotate":"90")"), "invalid type: string \"90\", expected f64", 27)},
      {"number given an array, placed at its bracket", t(R"("rotate":[1])"), kInvalid,
       at(t(R"("rotate":[1])"), "invalid type: sequence, expected f64", 23)},
      {"number given an object", t(R"("rotate":{})"), kInvalid,
       at(t(R"("rotate":{})"), "invalid type: map, expected f64", 23)},
      {"number given a stray byte", t(R"("rotate":.5)"), kInvalid, at(t(R"("rotate":.5)"), "expected value", 24)},
      {"boolean given a string", t(R"("webp":{"lossless":"yes"})"), kInvalid,
       at(t(R"("webp":{"lossless":"yes"})"), "invalid type: string \"yes\", expected a boolean", 38)},
      {"misspelt true", t(R"("autoOrient":tru)"), kInvalid, at(t(R"("autoOrient":tru)"), "expected ident", 31)},
      {"misspelt null", t(R"("autoOrient":nil)"), kInvalid, at(t(R"("autoOrient":nil)"), "expected ident", 29)},
      {"literal cut short", R"({"transform":{"autoOrient":nul)", kInternal,
       eof(R"({"transform":{"autoOrient":nul)", "EOF while parsing a value", 30)},
      {"value missing at the end", R"({"transform":{"rotate":)", kInternal,
       eof(R"({"transform":{"rotate":)", "EOF while parsing a value", 23)},
      // Enumerations.
      {"format name in capitals", t(R"("format":"PNG")"), kInvalid,
       at(t(R"("format":"PNG")"), "unknown variant `PNG`, expected one of `jpeg`, `png`, `webp`, `gif`", 28)},
      {"format number", t(R"("format":5)"), kInvalid, at(t(R"("format":5)"), "expected value", 24)},
      {"format true", t(R"("format":true)"), kInvalid, at(t(R"("format":true)"), "expected value", 24)},
      {"format object with value", t(R"("format":{"png":1})"), kInvalid,
       at(t(R"("format":{"png":1})"), "invalid type: integer `1`, expected unit", 31)},
      {"format empty object", t(R"("format":{})"), kInvalid, at(t(R"("format":{})"), "expected value", 25)},
      {"format object with two keys", t(R"("format":{"png":null,"gif":null})"), kInvalid,
       at(t(R"("format":{"png":null,"gif":null})"), "expected value", 34)},
      {"format object key not a string", t(R"("format":{5:null})"), kInvalid,
       at(t(R"("format":{5:null})"), "key must be a string", 25)},
      {"format object unknown key", t(R"("format":{"PNG":null})"), kInvalid,
       at(t(R"("format":{"PNG":null})"), "unknown variant `PNG`, expected one of `jpeg`, `png`, `webp`, `gif`", 29)},
      {"kernel", t(R"("resize":{"kernel":"Lanczos3"})"), kInvalid,
       at(t(R"("resize":{"kernel":"Lanczos3"})"),
          "unknown variant `Lanczos3`, expected one of `nearest`, `linear`, `cubic`, `lanczos3`", 43)},
      {"animated", m(R"("animated":"first_frame")"), kInvalid,
       at(m(R"("animated":"first_frame")"), "unknown variant `first_frame`, expected `first-frame` or `reject`", 37)},
      // The list of input formats.
      {"list element null", m(R"("allowedInputFormats":[null])"), kInvalid,
       at(m(R"("allowedInputFormats":[null])"), "expected value", 37)},
      {"list element number", m(R"("allowedInputFormats":[1])"), kInvalid,
       at(m(R"("allowedInputFormats":[1])"), "expected value", 37)},
      {"list element unknown", m(R"("allowedInputFormats":["png","bmp"])"), kInvalid,
       at(m(R"("allowedInputFormats":["png","bmp"])"),
          "unknown variant `bmp`, expected one of `jpeg`, `png`, `webp`, `gif`, `tiff`, `avif`, `svg`", 47)},
      {"list given a string", m(R"("allowedInputFormats":"png")"), kInvalid,
       at(m(R"("allowedInputFormats":"png")"), "invalid type: string \"png\", expected a sequence", 40)},
      {"list trailing comma", m(R"("allowedInputFormats":["png",])"), kInvalid,
       at(m(R"("allowedInputFormats":["png",])"), "trailing comma", 43)},
      {"list missing comma", m(R"("allowedInputFormats":["png" "gif"])"), kInvalid,
       at(m(R"("allowedInputFormats":["png" "gif"])"), "expected `,` or `]`", 43)},
      {"list cut short", R"({"metadata":{"allowedInputFormats":["png")", kInternal,
       eof(R"({"metadata":{"allowedInputFormats":["png")", "EOF while parsing a list", 41)},
  };
  // List elements go through the same enumeration reader, so null and numbers fail as expected
  // value and an unknown name lists all seven input formats; a string in place of the list fails
  // at its closing quote, column 40.
  expect_faults(cases);
}

TEST(ParseRequest, NumberFaultsAndDescriptions) {
  // Every number lands in autoOrient, a boolean field, so the type-mismatch text reveals how the
  // number was classified; the value starts at column 28.
  const auto t = [](std::string_view value) { return R"({"transform":{"autoOrient":)" + std::string(value) + "}}"; };
  struct Case {
    const char* value;
    const char* found;  // the description, or the fault text
    int column;
  };
  // Integers stay integers across the full unsigned and signed 64-bit ranges, while one past
  // either end, and -0, are described as floating point. Floating values print like
  // format_float_short, so 1e2 shows as 100.0 and 1e-6 goes to exponent form, and 1e-400 quietly
  // becomes 0.0. The column is the number's last byte, e.g. 28 for the lone 0.
  const Case descriptions[] = {
      {"0", "integer `0`", 28},
      {"-5", "integer `-5`", 29},
      {"18446744073709551615", "integer `18446744073709551615`", 47},
      {"-9223372036854775808", "integer `-9223372036854775808`", 47},
      {"18446744073709551616", "floating point `1.8446744073709552e+19`", 47},
      {"-9223372036854775809", "floating point `-9.223372036854776e+18`", 47},
      {"-0", "floating point `-0.0`", 29},
      {"0.0", "floating point `0.0`", 30},
      {"2.5", "floating point `2.5`", 30},
      {"100.0", "floating point `100.0`", 32},
      {"1e2", "floating point `100.0`", 30},
      {"0.00001", "floating point `0.00001`", 34},
      {"0.000001", "floating point `1e-6`", 35},
      {"2.5e-7", "floating point `2.5e-7`", 33},
      {"999999999999999.9", "floating point `999999999999999.9`", 44},
      {"1e15", "floating point `1000000000000000.0`", 31},
      {"1e16", "floating point `1e+16`", 31},
      {"1.5e300", "floating point `1.5e+300`", 34},
      {"-1.5E+300", "floating point `-1.5e+300`", 36},
      {"1e-400", "floating point `0.0`", 33},
      {"0.1", "floating point `0.1`", 30},
  };
  std::vector<FaultCase> cases;
  for (const Case& c : descriptions) {
    cases.push_back({c.value, t(c.value), kInvalid,
                     at(t(c.value), std::string("invalid type: ") + c.found + ", expected a boolean", c.column)});
  }
  // A malformed number fails at the first byte that cannot continue it: 29 for the second digit of
  // 01 and 30 for the brace after 1. and 1.x. 1e400 and -1e400 are rejected as out of range at
  // their last digit.
  const Case faults[] = {
      {"01", "invalid number", 29},  {"1.", "invalid number", 30},     {"1.x", "invalid number", 30},
      {"-", "invalid number", 29},   {"-x", "invalid number", 29},     {"1e", "invalid number", 30},
      {"1e+", "invalid number", 31}, {"1e400", "number out of range", 32}, {"-1e400", "number out of range", 33},
      {"1e99999999999", "number out of range", 39},
  };
  for (const Case& c : faults) cases.push_back({c.value, t(c.value), kInvalid, at(t(c.value), c.found, c.column)});
  expect_faults(cases);
  // Zero scaled by a huge exponent is still zero.
  EXPECT_TRUE(parse_request(bytes_of(R"({"transform":{"rotate":0e99999999999}})")).ok());
}

TEST(ParseRequest, StringFaultsAndDescriptions) {
  // t puts the string into rotate, a number field, so a well-formed string still fails with a type
  // mismatch that quotes its description.
  const auto t = [](std::string_view value) { return R"({"transform":{"rotate":)" + std::string(value) + "}}"; };
  std::vector<FaultCase> cases = {
      {"invalid escape", t(R"("\x")"), kInvalid, at(t(R"("\x")"), "invalid escape", 26)},
      {"bad hex digit", t(R"("\u12G4")"), kInvalid, at(t(R"("\u12G4")"), "invalid escape", 29)},
      {"control character", t("\"a\x01\""), kInvalid,
       at(t("\"a\x01\""), "control character (\\u0000-\\u001F) found while parsing a string", 26)},
      {"lone trailing surrogate", t(R"("\udc00")"), kInvalid,
       at(t(R"("\udc00")"), "lone leading surrogate in hex escape", 30)},
      {"leading surrogate before another escape", t(R"("\ud800\u0041")"), kInvalid,
       at(t(R"("\ud800\u0041")"), "lone leading surrogate in hex escape", 36)},
      {"leading surrogate before a letter", t(R"("\ud800x")"), kInvalid,
       at(t(R"("\ud800x")"), "unexpected end of hex escape", 31)},
      {"leading surrogate before a non-u escape", t(R"("\ud800\n")"), kInvalid,
       at(t(R"("\ud800\n")"), "unexpected end of hex escape", 32)},
      {"string cut short", R"({"transform":{"rotate":"abc)", kInternal,
       eof(R"({"transform":{"rotate":"abc)", "EOF while parsing a string", 27)},
      {"escape cut short", R"({"transform":{"rotate":"\)", kInternal,
       eof(R"({"transform":{"rotate":"\)", "EOF while parsing a string", 25)},
      {"hex escape cut short", R"({"transform":{"rotate":"\u12)", kInternal,
       eof(R"({"transform":{"rotate":"\u12)", "EOF while parsing a string", 28)},
      // Ill-formed UTF-8 is found once the string is complete; the line text
      // shows U+FFFD in its place.
      {"invalid UTF-8 in a key", "{\"transform\":{\"\xFF\":1}}", kInvalid,
       "invalid unicode code point at line 1 column 17 in {\"transform\":{\"\xEF\xBF\xBD\":1}}"},
      {"control character wins over earlier invalid UTF-8", t("\"\xFF\x01\""), kInvalid,
       at("{\"transform\":{\"rotate\":\"\xEF\xBF\xBD\x01\"}}",
          "control character (\\u0000-\\u001F) found while parsing a string", 26)},
      {"surrogate pair key", R"({"transform":{"\ud83d\ude00":1}})", kInvalid,
       at(R"({"transform":{"\ud83d\ude00":1}})", "unknown field `\xF0\x9F\x98\x80`, expected " + kTransformKeyList,
          28)},
      {"escaped key", R"({"transform":{"rot\u0061te":1,"rotate":2}})", kInvalid,
       at(R"({"transform":{"rot\u0061te":1,"rotate":2}})", "duplicate field `rotate`", 38)},
      {"description escapes", t(R"("a\"b\\c\td\r\n\u0001\u007fe\u00e9\u200b\u0301\u0000\/ x")"), kInvalid,
       at(t(R"("a\"b\\c\td\r\n\u0001\u007fe\u00e9\u200b\u0301\u0000\/ x")"),
          "invalid type: string \"a\\\"b\\\\c\\td\\r\\n\\u{1}\\u{7f}e\xC3\xA9\\u{200b}\\u{301}\\0/ x\", expected f64",
          80)},
  };
  expect_faults(cases);
}

TEST(ParseRequest, LineTextIsTheFaultsLine) {
  std::vector<FaultCase> cases = {
      {"third line", "{\n\"transform\": {\n\"rotate\": x\n}}", kInvalid,
       "expected value at line 3 column 11 in \"rotate\": x"},
      {"CR kept before LF", "{\r\n\"transform\": {\r\n\"rotate\": x\r\n}}", kInvalid,
       "expected value at line 3 column 11 in \"rotate\": x\r"},
      {"last line without LF", "{\n\"metadata\": {}\n}\n  x", kInvalid, "trailing characters at line 4 column 3 in   x"},
      {"control LF inside a string ends on the next line", "{\"transform\":{\"a\nb\":1}}", kInvalid,
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0 in b\":1}}"},
      {"invalid UTF-8 elsewhere on the line", "{\"transform\":{\"rotate\":x}} \xC3\x28 \xF0\x9F\x98", kInvalid,
       "expected value at line 1 column 24 in {\"transform\":{\"rotate\":x}} \xEF\xBF\xBD( \xEF\xBF\xBD"},
      {"other lines keep their bytes out", "{\"transform\":\n{\"rotate\":x}}\n\xFF", kInvalid,
       "expected value at line 2 column 11 in {\"rotate\":x}}"},
  };
  expect_faults(cases);

  // A very long line is kept whole; only the reply cuts it.
  const std::string key(5000, 'k');
  const std::string json = R"({"transform":{")" + key + R"(":1}})";
  auto r = parse_request(bytes_of(json));
  ASSERT_FALSE(r.ok());
  // The key starts at column 16, so its closing quote, where the unknown field is reported, is at
  // column 16 + 5000.
  EXPECT_EQ(r.error().message,
            at(json, "unknown field `" + key + "`, expected " + kTransformKeyList, static_cast<int>(16 + key.size())));
}

// Both texts carry identical options. The object form adds surrounding whitespace and lists keys
// in no set order. The array form gives every record by position in kTransformKeyList order, with
// limits, resize, jpeg, png, webp and gif as nested arrays and format as a bare name.
TEST(ParseRequest, ReadsEveryOptionInBothForms) {
  const std::string object_form = R"( {
    "transform": {
      "gif": {"effort": 3}, "webp": {"quality": 50, "alphaQuality": 0, "lossless": true,
        "nearLossless": false, "smartSubsample": true, "effort": 1e0},
      "png": {"compressionLevel": 9, "adaptiveFiltering": false},
      "jpeg": {"quality": 90.0, "mozjpeg": true},
      "format": {"webp": null},
      "resize": {"width": 10, "height": null, "kernel": "cubic", "withoutEnlargement": true,
                 "withoutReduction": false},
      "rotate": -90, "autoOrient": true,
      "limits": {"limitInputPixels": 0, "limitAllocatorMemoryBytes": 1.5, "limitOutputBytes": -0,
                 "allowedInputFormats": ["png", {"svg": null}, "png"], "animated": "reject"}
    }
  } )";
  // Limits take five positions, in the order input pixels, allocator bytes, output bytes, allowed
  // formats and animated policy. Resize takes five as well: width, height, kernel and its two
  // flags.
  const std::string array_form =
      R"({"transform":[[0,1.5,-0,["png",{"svg":null},"png"],"reject"],true,-90,)"
      R"([10,null,"cubic",true,false],"webp",[90.0,true],[9,false],[50,0,true,false,true,1e0],[3]]})";
  for (const std::string& json : {object_form, array_form}) {
    SCOPED_TRACE(json);
    auto r = parse_request(bytes_of(json));
    ASSERT_TRUE(r.ok()) << r.error().message;
    auto* request = std::get_if<TransformRequest>(&*r);
    ASSERT_NE(request, nullptr);
    const TransformOptions& o = *request->options;
    ASSERT_TRUE(o.limits);
    // Numeric fields are doubles, so 1.5 is kept as given and -0 keeps its sign, which only
    // signbit tells apart from 0.
    EXPECT_EQ(o.limits->limitInputPixels, 0.0);
    EXPECT_EQ(o.limits->limitAllocatorMemoryBytes, 1.5);
    ASSERT_TRUE(o.limits->limitOutputBytes);
    EXPECT_TRUE(std::signbit(*o.limits->limitOutputBytes));
    // The list keeps order and duplicates and accepts a name either bare or as a one-key object
    // with a null value.
    EXPECT_EQ(o.limits->allowedInputFormats,
              (std::vector<InputFormat>{InputFormat::Png, InputFormat::Svg, InputFormat::Png}));
    EXPECT_EQ(o.limits->animated, AnimatedPolicy::Reject);
    EXPECT_EQ(o.autoOrient, true);
    EXPECT_EQ(o.rotate, -90.0);
    ASSERT_TRUE(o.resize);
    EXPECT_EQ(o.resize->width, 10.0);
    EXPECT_FALSE(o.resize->height);
    EXPECT_EQ(o.resize->kernel, ResizeKernel::Cubic);
    EXPECT_EQ(o.resize->withoutEnlargement, true);
    EXPECT_EQ(o.resize->withoutReduction, false);
    EXPECT_EQ(o.format, OutputFormat::Webp);
    ASSERT_TRUE(o.jpeg && o.png && o.webp && o.gif);
    EXPECT_EQ(o.jpeg->quality, 90.0);
    EXPECT_EQ(o.jpeg->mozjpeg, true);
    EXPECT_EQ(o.png->compressionLevel, 9.0);
    EXPECT_EQ(o.png->adaptiveFiltering, false);
    EXPECT_EQ(o.webp->quality, 50.0);
    EXPECT_EQ(o.webp->alphaQuality, 0.0);
    EXPECT_EQ(o.webp->lossless, true);
    EXPECT_EQ(o.webp->nearLossless, false);
    EXPECT_EQ(o.webp->smartSubsample, true);
    // 1e0 is read as exactly 1.0.
    EXPECT_EQ(o.webp->effort, 1.0);
    EXPECT_EQ(o.gif->effort, 3.0);
  }
}

TEST(ParseRequest, NullAndMissingLeaveFieldsAbsent) {
  // A field is absent whether its key is missing, null in object form or null in array form.
  const char* const all_absent[] = {
      R"({"transform":{}})",
      R"({"transform":[null,null,null,null,null,null,null,null,null]})",
      R"({"transform":{"limits":null,"autoOrient":null,"rotate":null,"resize":null,"format":null,)"
      R"("jpeg":null,"png":null,"webp":null,"gif":null}})",
  };
  for (const char* json : all_absent) {
    SCOPED_TRACE(json);
    auto r = parse_request(bytes_of(json));
    ASSERT_TRUE(r.ok()) << r.error().message;
    const TransformOptions& o = *std::get<TransformRequest>(*r).options;
    EXPECT_FALSE(o.limits || o.autoOrient || o.rotate || o.resize || o.format || o.jpeg || o.png || o.webp ||
                 o.gif);
  }
  // The trailing space after the first text shows whitespace after the top-level object is
  // accepted.
  for (const char* json : {R"({"metadata":{}} )", R"({"metadata":[null,null,null,null,null]})",
                           R"({"metadata":{"allowedInputFormats":null}})"}) {
    SCOPED_TRACE(json);
    auto r = parse_request(bytes_of(json));
    ASSERT_TRUE(r.ok()) << r.error().message;
    // limits is a direct member of MetadataRequest, whereas TransformRequest's options are reached
    // through operator*.
    const LimitOptions& l = std::get<MetadataRequest>(*r).limits;
    EXPECT_FALSE(l.limitInputPixels || l.limitAllocatorMemoryBytes || l.limitOutputBytes ||
                 l.allowedInputFormats || l.animated);
  }
  // An empty list is present and empty, which differs from null or a missing key.
  auto empty_list = parse_request(bytes_of(R"({"metadata":{"allowedInputFormats":[]}})"));
  ASSERT_TRUE(empty_list.ok());
  ASSERT_TRUE(std::get<MetadataRequest>(*empty_list).limits.allowedInputFormats);
  EXPECT_TRUE(std::get<MetadataRequest>(*empty_list).limits.allowedInputFormats->empty());
}

TEST(ParseRequest, NumbersReadAsTheSameValue) {
  // Integer, decimal and exponent spellings, with either e or E, all land on exactly 90.0.
  for (const char* value : {"90", "90.0", "9e1", "900e-1", "0.9E2"}) {
    const std::string json = R"({"transform":{"rotate":)" + std::string(value) + "}}";
    auto r = parse_request(bytes_of(json));
    ASSERT_TRUE(r.ok()) << value;
    EXPECT_EQ(std::get<TransformRequest>(*r).options->rotate, 90.0) << value;
  }
}

// The readers return the bare unknown-variant text with no position; the located messages in the
// tables above contain this same text. An empty name gives empty backticks, and
// describe_webp_options yields the struct WebpOptions wording used in type mismatches.
TEST(EnumerationReaders, NamesAndUnknownVariants) {
  EXPECT_EQ(*parse_input_format("svg"), InputFormat::Svg);
  EXPECT_EQ(*parse_output_format("gif"), OutputFormat::Gif);
  EXPECT_EQ(*parse_resize_kernel("nearest"), ResizeKernel::Nearest);
  EXPECT_EQ(*parse_animated_policy("first-frame"), AnimatedPolicy::FirstFrame);
  const auto bad = parse_input_format("JPEG");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, ErrorKind::InvalidOptions);
  EXPECT_EQ(bad.error().message,
            "unknown variant `JPEG`, expected one of `jpeg`, `png`, `webp`, `gif`, `tiff`, `avif`, `svg`");
  EXPECT_EQ(parse_animated_policy("").error().message, "unknown variant ``, expected `first-frame` or `reject`");
  EXPECT_EQ(describe_webp_options(), "struct WebpOptions");
}

}  // namespace
}  // namespace iw
