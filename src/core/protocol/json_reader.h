#pragma once
// The tokenising layer of the request JSON reader: a bounds-checked cursor over
// the bytes of the text, strings, numbers, literals, and the faults with their
// positions. The shapes of the request (records, lists, names) are read on top
// of it in request_json.cpp.
//
// Positions: a fault found at a byte the reader examined is placed just past
// that byte, whether the byte was taken (fail_here) or only peeked at
// (fail_past_peek). The one exception is the byte after a request's or an
// enumeration object's single entry, which is reported at its own offset
// (fail_here without taking it), one column earlier. A fault of the data model
// (wrong type, unknown key, short array form, ...) is made without a position
// and placed by fix_position once the token it concerns has been read, so it
// lands just past that token.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/protocol/core_error.h"

namespace iw {

enum class JsonFaultCode : uint8_t {
  EofWhileParsingList,
  EofWhileParsingObject,
  EofWhileParsingString,
  EofWhileParsingValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedSomeIdent,
  ExpectedSomeValue,
  KeyMustBeAString,
  TrailingComma,
  TrailingCharacters,
  InvalidNumber,
  NumberOutOfRange,
  InvalidEscape,
  InvalidUnicodeCodePoint,
  ControlCharacterWhileParsingString,
  LoneLeadingSurrogateInHexEscape,
  UnexpectedEndOfHexEscape,
  DataModel,  // the text is in JsonFault::message
};

// The fault's text ("EOF while parsing a value"); empty for DataModel.
std::string_view json_fault_text(JsonFaultCode code);

// The four end-of-text faults, which mean the request was cut short.
bool is_end_of_text_fault(JsonFaultCode code);

struct JsonFault {
  JsonFaultCode code = JsonFaultCode::DataModel;
  std::string message;            // DataModel faults only
  std::optional<size_t> offset;   // byte offset into the text, at most its length
};

// A JSON number as read: integers that fit 64 bits stay integers (signed only
// when negative), everything else is the nearest 64-bit float; -0 is a float.
struct JsonNumber {
  enum class Kind : uint8_t { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;

  double value() const;
  // "integer `5`", "integer `-5`", "floating point `2.5`".
  std::string describe() const;
};

class JsonReader {
 public:
  static constexpr int kEnd = -1;

  explicit JsonReader(std::span<const uint8_t> text) : text_(text) {}

  // Skips space, tab, LF and CR; returns the next byte without taking it, or kEnd.
  int skip_whitespace();
  int peek() const { return pos_ < text_.size() ? text_[pos_] : kEnd; }
  // Takes the byte just peeked (never past the end).
  void eat() {
    if (pos_ < text_.size()) ++pos_;
  }
  size_t offset() const { return pos_; }
  std::span<const uint8_t> text() const { return text_; }

  // Each fail_* records a fault unless one is already recorded (the first
  // fault wins) and returns false, so a reader can `return r.fail_...`.
  // Fault at the current offset.
  bool fail_here(JsonFaultCode code);
  // Fault just past the byte at the current offset (the byte examined but not taken).
  bool fail_past_peek(JsonFaultCode code);
  // A data-model fault, positioned later by fix_position.
  bool fail_data(std::string message);
  // "invalid type: {found}, expected {expected}", the found value described by
  // its first byte (strings, numbers and literals are read whole); a byte that
  // cannot begin a value gives "expected value" instead.
  bool fail_invalid_type(std::string_view expected);
  // Places a recorded fault that has no position yet at the current offset.
  void fix_position();

  bool failed() const { return fault_.has_value(); }
  const JsonFault& fault() const { return *fault_; }

  // After the first byte of a literal has been taken: the rest must follow.
  bool expect_ident(std::string_view rest);
  // At a double quote: reads the string, unescaped and checked to be UTF-8.
  bool read_string(std::string& out);
  // At a minus sign or a digit: reads a number.
  bool read_number(JsonNumber& out);
  // Skips whitespace, then takes the colon after an object key.
  bool expect_colon();

 private:
  bool fail_at(JsonFaultCode code, size_t offset);
  bool read_escape(std::string& out);
  bool read_unicode_escape(std::string& out);
  bool read_hex4(uint16_t& out);

  std::span<const uint8_t> text_;
  size_t pos_ = 0;
  std::optional<JsonFault> fault_;
};

// The CoreError of a fault: "{text} at line {L} column {C} in {line text}", or
// "{text} in " for a fault without position; the end-of-text faults become
// Internal "invalid request: {}", every other fault InvalidOptions.
CoreError json_fault_to_core_error(std::span<const uint8_t> text, const JsonFault& fault);

}  // namespace iw
