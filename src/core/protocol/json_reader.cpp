/*
 * A strict JSON reader with positioned fault reports. JsonReader moves a byte position pos_
 * through the text. It reads literals, strings (escapes, surrogate pairs and a final UTF-8 check)
 * and numbers; integers stay exact as 64-bit unsigned or signed values, and everything else
 * becomes a double. Only the first fault is recorded. Syntax faults carry a byte offset.
 * Data-model faults from fail_data carry a message and receive their offset later from
 * fix_position. json_fault_to_core_error turns a fault into a CoreError whose message gives the
 * fault's text and, when an offset is known, the line number, the column and that line's text.
 */
#include "core/protocol/json_reader.h"

#include <algorithm>
#include <charconv>
#include <climits>

#include "core/protocol/number_format.h"
#include "core/protocol/string_description.h"
#include "core/protocol/utf8.h"

namespace iw {

namespace {

bool is_digit(int b) { return b >= '0' && b <= '9'; }

int hex_value(uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return -1;
}

}  // namespace

std::string_view json_fault_text(JsonFaultCode code) {
  switch (code) {
    case JsonFaultCode::EofWhileParsingList: return "EOF while parsing a list";
    case JsonFaultCode::EofWhileParsingObject: return "EOF while parsing an object";
    case JsonFaultCode::EofWhileParsingString: return "EOF while parsing a string";
    case JsonFaultCode::EofWhileParsingValue: return "EOF while parsing a value";
    case JsonFaultCode::ExpectedColon: return "expected `:`";
    case JsonFaultCode::ExpectedListCommaOrEnd: return "expected `,` or `]`";
    case JsonFaultCode::ExpectedObjectCommaOrEnd: return "expected `,` or `}`";
    case JsonFaultCode::ExpectedSomeIdent: return "expected ident";
    case JsonFaultCode::ExpectedSomeValue: return "expected value";
    case JsonFaultCode::KeyMustBeAString: return "key must be a string";
    case JsonFaultCode::TrailingComma: return "trailing comma";
    case JsonFaultCode::TrailingCharacters: return "trailing characters";
    case JsonFaultCode::InvalidNumber: return "invalid number";
    case JsonFaultCode::NumberOutOfRange: return "number out of range";
    case JsonFaultCode::InvalidEscape: return "invalid escape";
    case JsonFaultCode::InvalidUnicodeCodePoint: return "invalid unicode code point";
    case JsonFaultCode::ControlCharacterWhileParsingString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case JsonFaultCode::LoneLeadingSurrogateInHexEscape: return "lone leading surrogate in hex escape";
    case JsonFaultCode::UnexpectedEndOfHexEscape: return "unexpected end of hex escape";
    // DataModel has no fixed text; its wording is carried in JsonFault.message, which
    // json_fault_to_core_error uses instead.
    case JsonFaultCode::DataModel: return "";
  }
  return "";
}

// These four faults mean the text ended too early. json_fault_to_core_error reports them as
// Internal with an "invalid request: " lead-in rather than as InvalidOptions.
bool is_end_of_text_fault(JsonFaultCode code) {
  return code == JsonFaultCode::EofWhileParsingList || code == JsonFaultCode::EofWhileParsingObject ||
         code == JsonFaultCode::EofWhileParsingString || code == JsonFaultCode::EofWhileParsingValue;
}

// Integers above 2^53 in magnitude convert to the nearest double and can lose their low digits.
double JsonNumber::value() const {
  switch (kind) {
    case Kind::Unsigned: return static_cast<double>(u);
    case Kind::Signed: return static_cast<double>(i);
    case Kind::Float: return f;
  }
  return f;
}

std::string JsonNumber::describe() const {
  switch (kind) {
    case Kind::Unsigned: return "integer `" + std::to_string(u) + "`";
    case Kind::Signed: return "integer `" + std::to_string(i) + "`";
    case Kind::Float: break;
  }
  return "floating point `" + format_float_short(f) + "`";
}

// Leaves pos_ on the first byte that is not a space, tab, LF or CR and returns it without
// consuming it, or returns kEnd when the text runs out.
int JsonReader::skip_whitespace() {
  while (pos_ < text_.size()) {
    const uint8_t b = text_[pos_];
    if (b != ' ' && b != '\t' && b != '\n' && b != '\r') return b;
    ++pos_;
  }
  return kEnd;
}

bool JsonReader::fail_at(JsonFaultCode code, size_t offset) {
  // Only the first fault is kept, and later calls just return false. The offset is clamped to the
  // text size, so a position one past the end reports as the end.
  if (!fault_) fault_ = JsonFault{code, {}, std::min(offset, text_.size())};
  return false;
}

bool JsonReader::fail_here(JsonFaultCode code) { return fail_at(code, pos_); }

// Points just after the peeked byte, for example after the stray byte that stopped a number. At
// the end of the text the clamp in fail_at turns pos_ + 1 into the text size.
bool JsonReader::fail_past_peek(JsonFaultCode code) { return fail_at(code, pos_ + 1); }

bool JsonReader::fail_data(std::string message) {
  // No offset is known yet; fix_position supplies it once the reader's position has moved past the
  // value.
  if (!fault_) fault_ = JsonFault{JsonFaultCode::DataModel, std::move(message), std::nullopt};
  return false;
}

void JsonReader::fix_position() {
  // Fills the offset only when it is still missing, so a syntax fault keeps its own offset.
  if (fault_ && !fault_->offset) fault_->offset = pos_;
}

// A scalar value is read in full so it can be described, and any syntax fault found while reading
// it takes the place of the type message. Afterwards fix_position puts the offset after that
// scalar, or on the bracket for a container.
bool JsonReader::fail_invalid_type(std::string_view expected) {
  std::string found;
  switch (peek()) {
    case 'n':
      eat();
      if (!expect_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      eat();
      if (!expect_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      if (!expect_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '-': case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      JsonNumber n;
      if (!read_number(n)) return false;
      found = n.describe();
      break;
    }
    case '"': {
      std::string s;
      if (!read_string(s)) return false;
      found = "string " + quote_for_description(s);
      break;
    }
    // A container is described by its bracket alone; it is neither read nor taken.
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: return fail_past_peek(JsonFaultCode::ExpectedSomeValue);
  }
  std::string message = "invalid type: ";
  message += found;
  message += ", expected ";
  message += expected;
  fail_data(std::move(message));
  fix_position();
  return false;
}

bool JsonReader::expect_ident(std::string_view rest) {
  for (const char expected : rest) {
    // Running out partway through the literal counts as end of text. A wrong byte gives
    // ExpectedSomeIdent, placed after that byte because pos_ has already moved on.
    if (pos_ == text_.size()) return fail_here(JsonFaultCode::EofWhileParsingValue);
    const uint8_t b = text_[pos_++];
    if (b != static_cast<uint8_t>(expected)) return fail_here(JsonFaultCode::ExpectedSomeIdent);
  }
  return true;
}

bool JsonReader::expect_colon() {
  const int b = skip_whitespace();
  if (b == ':') {
    eat();
    return true;
  }
  // A missing colon at the end of the text counts as the object being cut short, not as a wrong
  // byte.
  return fail_past_peek(b == kEnd ? JsonFaultCode::EofWhileParsingObject : JsonFaultCode::ExpectedColon);
}

bool JsonReader::read_string(std::string& out) {
  out.clear();
  // Precondition: pos_ is on the opening quote.
  ++pos_;  // the opening quote
  size_t start = pos_;
  for (;;) {
    // Plain bytes are skipped in one run; the loop stops at a quote, a backslash or any byte below
    // 0x20.
    while (pos_ < text_.size()) {
      const uint8_t b = text_[pos_];
      if (b == '"' || b == '\\' || b < 0x20) break;
      ++pos_;
    }
    if (pos_ == text_.size()) return fail_here(JsonFaultCode::EofWhileParsingString);
    const uint8_t b = text_[pos_];
    // Each plain run is copied before the stopping byte is handled, and start is reset after every
    // escape, so escaped text is never copied twice.
    out.append(reinterpret_cast<const char*>(text_.data()) + start, pos_ - start);
    ++pos_;
    if (b == '"') break;
    // Here b is below 0x20; the fault's offset falls just after the control byte.
    if (b != '\\') return fail_here(JsonFaultCode::ControlCharacterWhileParsingString);
    if (!read_escape(out)) return false;
    start = pos_;
  }
  // UTF-8 is checked once the string is complete, so a control character or
  // the end of the text inside it wins over an ill-formed byte before them.
  // Escapes only ever add well-formed sequences, so checking the result is the
  // same as checking the raw bytes.
  if (!is_valid_utf8({reinterpret_cast<const uint8_t*>(out.data()), out.size()})) {
    return fail_here(JsonFaultCode::InvalidUnicodeCodePoint);
  }
  return true;
}

bool JsonReader::read_escape(std::string& out) {
  if (pos_ == text_.size()) return fail_here(JsonFaultCode::EofWhileParsingString);
  switch (text_[pos_++]) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': return read_unicode_escape(out);
    default: return fail_here(JsonFaultCode::InvalidEscape);
  }
}

bool JsonReader::read_hex4(uint16_t& out) {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return fail_here(JsonFaultCode::EofWhileParsingString);
  }
  unsigned v = 0;
  for (int k = 0; k < 4; ++k) {
    const int h = hex_value(text_[pos_++]);
    if (h < 0) return fail_here(JsonFaultCode::InvalidEscape);
    v = v << 4 | static_cast<unsigned>(h);
  }
  out = static_cast<uint16_t>(v);
  return true;
}

bool JsonReader::read_unicode_escape(std::string& out) {
  uint16_t n = 0;
  if (!read_hex4(n)) return false;
  // A trailing surrogate with no leading one before it.
  if (n >= 0xDC00 && n <= 0xDFFF) return fail_here(JsonFaultCode::LoneLeadingSurrogateInHexEscape);
  // Any other value outside the surrogate range is one code point and is encoded directly.
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(out, n);
    return true;
  }
  // A leading surrogate: a \u escape of a trailing surrogate must follow.
  for (const uint8_t expected : {uint8_t{'\\'}, uint8_t{'u'}}) {
    if (pos_ == text_.size()) return fail_here(JsonFaultCode::EofWhileParsingString);
    if (text_[pos_++] != expected) return fail_here(JsonFaultCode::UnexpectedEndOfHexEscape);
  }
  uint16_t n2 = 0;
  if (!read_hex4(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here(JsonFaultCode::LoneLeadingSurrogateInHexEscape);
  append_utf8(out, 0x10000 + ((char32_t{n} - 0xD800) << 10 | (char32_t{n2} - 0xDC00)));
  return true;
}

bool JsonReader::read_number(JsonNumber& out) {
  const size_t start = pos_;
  const bool negative = peek() == '-';
  if (negative) ++pos_;

  // Integer part: one 0, or a digit 1-9 and more digits.
  if (pos_ == text_.size()) return fail_here(JsonFaultCode::EofWhileParsingValue);
  const size_t int_start = pos_;
  const uint8_t first = text_[pos_++];
  if (first == '0') {
    // A leading zero followed by a digit, as in "01", is rejected with the offset after the second
    // digit.
    if (is_digit(peek())) return fail_past_peek(JsonFaultCode::InvalidNumber);
  } else if (is_digit(first)) {
    while (is_digit(peek())) ++pos_;
  } else {
    return fail_here(JsonFaultCode::InvalidNumber);
  }
  const size_t int_end = pos_;

  // Decimal exponent of the first non-zero digit of the mantissa, before the
  // exponent part is added; only needed to tell overflow from underflow.
  bool mantissa_zero = true;
  // magnitude is the decimal exponent of the first non-zero digit. For "123" it is 3 - 0 - 1 = 2;
  // for "0.005" the fraction loop sets it to -2 - 1 = -3.
  long magnitude = 0;
  for (size_t k = int_start; k < int_end; ++k) {
    if (text_[k] != '0') {
      mantissa_zero = false;
      magnitude = static_cast<long>(int_end - k) - 1;
      break;
    }
  }

  bool integer = true;
  if (peek() == '.') {
    integer = false;
    ++pos_;
    const size_t frac_start = pos_;
    while (is_digit(peek())) {
      if (mantissa_zero && text_[pos_] != '0') {
        mantissa_zero = false;
        magnitude = -static_cast<long>(pos_ - frac_start) - 1;
      }
      ++pos_;
    }
    // A dot with no digits after it: "1." at the end of the text is an end-of-text fault, while
    // "1.x" is an invalid number.
    if (pos_ == frac_start) {
      return fail_past_peek(peek() == kEnd ? JsonFaultCode::EofWhileParsingValue
                                           : JsonFaultCode::InvalidNumber);
    }
  }

  long exponent = 0;
  if (peek() == 'e' || peek() == 'E') {
    integer = false;
    ++pos_;
    bool exp_negative = false;
    if (peek() == '+' || peek() == '-') {
      exp_negative = peek() == '-';
      ++pos_;
    }
    if (pos_ == text_.size()) return fail_here(JsonFaultCode::EofWhileParsingValue);
    const uint8_t d = text_[pos_++];
    if (!is_digit(d)) return fail_here(JsonFaultCode::InvalidNumber);
    int32_t exp = d - '0';
    bool exp_overflow = false;
    while (is_digit(peek())) {
      const int digit = text_[pos_++] - '0';
      if (exp_overflow) continue;
      // This is exp * 10 + digit > INT32_MAX, written so the product cannot overflow: integer
      // division rounds down, so the test is exact.
      if (exp > (INT32_MAX - digit) / 10) {
        // An exponent beyond 32 bits: a non-zero mantissa scaled up is out of
        // range at once; scaled down, or a zero mantissa, it is zero.
        if (!mantissa_zero && !exp_negative) return fail_here(JsonFaultCode::NumberOutOfRange);
        exp_overflow = true;
        continue;
      }
      exp = exp * 10 + digit;
    }
    // The remaining exponent digits have been consumed. With a zero mantissa or a downward scale
    // the value is a zero that keeps the sign.
    if (exp_overflow) {
      out.kind = JsonNumber::Kind::Float;
      out.f = negative ? -0.0 : 0.0;
      return true;
    }
    exponent = exp_negative ? -static_cast<long>(exp) : exp;
  }

  const char* const first_char = reinterpret_cast<const char*>(text_.data()) + start;
  const char* const last_char = reinterpret_cast<const char*>(text_.data()) + pos_;
  if (integer) {
    uint64_t u = 0;
    // Only the integer digits are parsed, without the sign. If there are more digits than uint64
    // holds, from_chars fails and the double path below is taken; for example 18446744073709551616
    // becomes a double.
    const auto r = std::from_chars(reinterpret_cast<const char*>(text_.data()) + int_start,
                                   reinterpret_cast<const char*>(text_.data()) + int_end, u);
    if (r.ec == std::errc{}) {
      if (!negative) {
        out.kind = JsonNumber::Kind::Unsigned;
        out.u = u;
      } else if (u == 0) {
        out.kind = JsonNumber::Kind::Float;  // -0 has no integer form
        out.f = -0.0;
      } else if (u <= uint64_t{1} << 63) {
        out.kind = JsonNumber::Kind::Signed;
        out.i = static_cast<int64_t>(0 - u);
      } else {
        out.kind = JsonNumber::Kind::Float;
        out.f = -static_cast<double>(u);
      }
      return true;
    }
  }
  double f = 0;
  // The parse starts at `start`, so a leading minus is included and sets the sign of f.
  const auto r = std::from_chars(first_char, last_char, f);
  if (r.ec == std::errc::result_out_of_range) {
    // magnitude + exponent approximates the decimal exponent of the value. "1e400" gives 400 and
    // is out of range; "1e-400" gives -400 and becomes a zero that keeps the sign.
    if (magnitude + exponent > 0) return fail_here(JsonFaultCode::NumberOutOfRange);
    f = negative ? -0.0 : 0.0;  // below the smallest subnormal
  }
  out.kind = JsonNumber::Kind::Float;
  out.f = f;
  return true;
}

CoreError json_fault_to_core_error(std::span<const uint8_t> text, const JsonFault& fault) {
  const bool end_of_text = is_end_of_text_fault(fault.code);
  // The line can be as long as the whole text, so it is appended once, in place.
  std::string message = end_of_text ? "invalid request: " : "";
  if (fault.code == JsonFaultCode::DataModel) {
    message += fault.message;
  } else {
    message += json_fault_text(fault.code);
  }
  // Without an offset the message gives no position and nothing is appended after " in ".
  if (!fault.offset) {
    message += " in ";
  } else {
    const size_t i = std::min(*fault.offset, text.size());
    const auto before = text.first(i);
    const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
    const auto last_lf = std::find(before.rbegin(), before.rend(), '\n');
    const size_t line_start = static_cast<size_t>(before.rend() - last_lf);
    const auto rest = text.subspan(line_start);
    // The quoted line runs from line_start to the next LF or to the end of the text.
    const size_t line_length = static_cast<size_t>(std::find(rest.begin(), rest.end(), '\n') - rest.begin());
    message += " at line ";
    message += std::to_string(line);
    message += " column ";
    message += std::to_string(i - line_start);
    message += " in ";
    // The text may not be valid UTF-8, so it is appended lossily; error_message later cuts the
    // whole message to its character limit.
    append_utf8_lossy(message, rest.first(line_length));
  }
  // End-of-text faults become Internal errors, and all other faults become InvalidOptions.
  return make_error(end_of_text ? ErrorKind::Internal : ErrorKind::InvalidOptions, std::move(message));
}

}  // namespace iw
