/*
 * Reads one request's JSON into a Request, using JsonReader for bytes, strings, numbers and fault
 * records. parse_request makes the reader and calls read_request, which takes an object with a
 * single request-kind key and hands its value to parse_transform_options or parse_limit_options.
 * Every record reader goes through read_record, which accepts null, the object form or the array
 * form and passes each field's index to a lambda that calls the value readers. The first fault
 * recorded in the reader wins, and every reader returns false up the chain once one is recorded.
 * Data-model faults get their position from fix_position after the token they concern has been
 * read.
 */
#include "core/protocol/request_json.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace iw {

namespace {

using Code = JsonFaultCode;
constexpr int kEnd = JsonReader::kEnd;

bool is_digit(int b) { return b >= '0' && b <= '9'; }

// A key or name list as messages write it: "`a`", "`a` or `b`", or
// "one of `a`, `b`, `c`".
std::string expected_list(std::span<const std::string_view> names) {
  std::string out;
  // Two or more names go through the branches below; three or more, and also an empty span, take
  // the last branch, where an empty span gives just "one of ".
  if (names.size() == 1) {
    out = "`" + std::string(names[0]) + "`";
  } else if (names.size() == 2) {
    out = "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  } else {
    out = "one of ";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) out += ", ";
      out += "`";
      out += names[i];
      out += "`";
    }
  }
  return out;
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  return "unknown variant `" + std::string(name) + "`, expected " + expected_list(names);
}

// ---- Enumerations -------------------------------------------------------

constexpr std::array<std::string_view, 7> kInputFormatNames = {"jpeg", "png", "webp", "gif",
                                                               "tiff", "avif", "svg"};
constexpr std::array<std::string_view, 4> kOutputFormatNames = {"jpeg", "png", "webp", "gif"};
constexpr std::array<std::string_view, 4> kResizeKernelNames = {"nearest", "linear", "cubic",
                                                                "lanczos3"};
constexpr std::array<std::string_view, 2> kAnimatedPolicyNames = {"first-frame", "reject"};
constexpr std::array<std::string_view, 2> kRequestKindNames = {"transform", "metadata"};

// Index of `name` in `names`, or -1.
int index_of(std::span<const std::string_view> names, std::string_view name) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// The enumeration value is the name's index in the table cast to E, so a table's order fixes the
// values: "webp" in kOutputFormatNames is index 2.
template <class E>
Result<E> enum_from_name(std::span<const std::string_view> names, std::string_view name) {
  const int i = index_of(names, name);
  if (i < 0) return make_error(ErrorKind::InvalidOptions, unknown_variant(name, names));
  return static_cast<E>(i);
}

// ---- Records --------------------------------------------------------------

struct RecordShape {
  // Used for invalid-type messages and returned by the describe_* functions.
  std::string_view expectation;  // "struct JpegOptions"
  // Used only in the invalid-length message of an array form with too few values.
  std::string_view short_array;  // "struct JpegOptions with 2 elements"
  // A key's index is both its bit in read_object_form's seen mask and the field number passed to
  // the record's lambda.
  std::span<const std::string_view> keys;
};

constexpr std::array<std::string_view, 9> kTransformKeys = {
    "limits", "autoOrient", "rotate", "resize", "format", "jpeg", "png", "webp", "gif"};
constexpr std::array<std::string_view, 5> kLimitKeys = {
    "limitInputPixels", "limitAllocatorMemoryBytes", "limitOutputBytes", "allowedInputFormats",
    "animated"};
constexpr std::array<std::string_view, 5> kResizeKeys = {"width", "height", "kernel",
                                                         "withoutEnlargement", "withoutReduction"};
constexpr std::array<std::string_view, 2> kJpegKeys = {"quality", "mozjpeg"};
constexpr std::array<std::string_view, 2> kPngKeys = {"compressionLevel", "adaptiveFiltering"};
constexpr std::array<std::string_view, 6> kWebpKeys = {"quality",        "alphaQuality", "lossless",
                                                       "nearLossless",   "smartSubsample", "effort"};
constexpr std::array<std::string_view, 1> kGifKeys = {"effort"};

constexpr RecordShape kTransformShape{"struct TransformOptions", "struct TransformOptions with 9 elements",
                                      kTransformKeys};
constexpr RecordShape kLimitShape{"struct LimitOptions", "struct LimitOptions with 5 elements", kLimitKeys};
constexpr RecordShape kResizeShape{"struct ResizeOptions", "struct ResizeOptions with 5 elements",
                                   kResizeKeys};
constexpr RecordShape kJpegShape{"struct JpegOptions", "struct JpegOptions with 2 elements", kJpegKeys};
constexpr RecordShape kPngShape{"struct PngOptions", "struct PngOptions with 2 elements", kPngKeys};
constexpr RecordShape kWebpShape{"struct WebpOptions", "struct WebpOptions with 6 elements", kWebpKeys};
constexpr RecordShape kGifShape{"struct GifOptions", "struct GifOptions with 1 element", kGifKeys};

// A literal null at the reader's position is taken; true when there was one.
// On a misspelt null the fault is recorded and `ok` cleared.
bool take_null(JsonReader& r, bool& ok) {
  // Only the first byte is checked here. A non-null value has lost nothing but whitespace. For
  // "nul", expect_ident fails, ok becomes false and true is returned, so the caller returns ok,
  // which is false.
  if (r.skip_whitespace() != 'n') return false;
  r.eat();
  ok = r.expect_ident("ull");
  return true;
}

// The object form: keys in any order, each once, each one of the record's.
template <class ReadField>
bool read_object_form(JsonReader& r, const RecordShape& shape, ReadField& read_field) {
  // One bit per key index; 32 bits are enough for the largest key table here, which has 9 keys.
  uint32_t seen = 0;
  // On the first pass a '}' may come at once, so {} is accepted with every field absent; later
  // passes need a comma before the next key.
  for (bool first = true;; first = false) {
    int b = r.skip_whitespace();
    if (b == kEnd) return r.fail_past_peek(Code::EofWhileParsingObject);
    // The brace is not taken here; end_object takes it.
    if (b == '}') return true;
    if (!first) {
      if (b != ',') return r.fail_past_peek(Code::ExpectedObjectCommaOrEnd);
      r.eat();
      b = r.skip_whitespace();
      // For example {"quality":1,} gives TrailingComma at the '}'.
      if (b == '}') return r.fail_past_peek(Code::TrailingComma);
      if (b == kEnd) return r.fail_past_peek(Code::EofWhileParsingValue);
    }
    if (b != '"') return r.fail_past_peek(Code::KeyMustBeAString);
    std::string key;
    if (!r.read_string(key)) return false;
    // Unknown and repeated keys fail before their value is read, placed just
    // past the key.
    const int index = index_of(shape.keys, key);
    if (index < 0) {
      // fix_position places the fault just past the key's closing quote, before any colon or value
      // is read.
      r.fail_data("unknown field `" + key + "`, expected " + expected_list(shape.keys));
      r.fix_position();
      return false;
    }
    if (seen & (1u << index)) {
      r.fail_data("duplicate field `" + key + "`");
      r.fix_position();
      return false;
    }
    // The bit is set before the value is read, so a second copy of the key is refused even after
    // its first value failed to read.
    seen |= 1u << index;
    if (!r.expect_colon()) return false;
    if (!read_field(index)) return false;
  }
}

// The array form: exactly the values of all keys in position order.
template <class ReadField>
bool read_array_form(JsonReader& r, const RecordShape& shape, ReadField& read_field) {
  // Exactly keys.size() values are read; an extra value is found by end_array, as a comma not
  // followed by ']'.
  for (size_t i = 0; i < shape.keys.size(); ++i) {
    int b = r.skip_whitespace();
    if (b == kEnd) return r.fail_past_peek(Code::EofWhileParsingList);
    // The closing bracket is checked before the comma, so [1] for JpegOptions gives "invalid
    // length 1, expected struct JpegOptions with 2 elements" and not a comma fault. This fault has
    // no position yet: read_record places it after end_array has taken the ']'.
    if (b == ']') {
      return r.fail_data("invalid length " + std::to_string(i) + ", expected " +
                         std::string(shape.short_array));
    }
    if (i > 0) {
      if (b != ',') return r.fail_past_peek(Code::ExpectedListCommaOrEnd);
      r.eat();
      b = r.skip_whitespace();
      if (b == ']') return r.fail_past_peek(Code::TrailingComma);
      if (b == kEnd) return r.fail_past_peek(Code::EofWhileParsingValue);
    }
    if (!read_field(static_cast<int>(i))) return false;
  }
  return true;
}

// The closing brace of an object; runs after a failed object too, where it
// only moves the position that a data-model fault is given.
bool end_object(JsonReader& r) {
  // After a failure the fault is already recorded, so the fail_past_peek calls below change
  // nothing; only taking the '}' has an effect, moving the spot where an unplaced fault lands.
  const int b = r.skip_whitespace();
  if (b == '}') {
    r.eat();
    return true;
  }
  if (b == ',') return r.fail_past_peek(Code::TrailingComma);
  if (b == kEnd) return r.fail_past_peek(Code::EofWhileParsingObject);
  return r.fail_past_peek(Code::TrailingCharacters);
}

// The closing bracket of an array, as end_object.
bool end_array(JsonReader& r) {
  const int b = r.skip_whitespace();
  if (b == ']') {
    r.eat();
    return true;
  }
  // A comma after the last expected value is taken, then the next byte decides: [1,true,] gives
  // TrailingComma, [1,true,2] gives TrailingCharacters at the '2'.
  if (b == ',') {
    r.eat();
    return r.fail_past_peek(r.skip_whitespace() == ']' ? Code::TrailingComma : Code::TrailingCharacters);
  }
  if (b == kEnd) return r.fail_past_peek(Code::EofWhileParsingList);
  return r.fail_past_peek(Code::TrailingCharacters);
}

template <class T, class ReadField>
bool read_record(JsonReader& r, const RecordShape& shape, RecordUse use, std::optional<T>& out,
                 ReadField read_field) {
  // Reset first so that a null, a failure or a fault leaves the record absent.
  out.reset();
  bool ok = true;
  // A Required record does not accept null: the 'n' reaches fail_invalid_type below with the
  // record's expectation.
  if (use == RecordUse::Optional && take_null(r, ok)) return ok;
  const int b = r.skip_whitespace();
  if (b == kEnd) return r.fail_past_peek(Code::EofWhileParsingValue);
  if (b != '{' && b != '[') return r.fail_invalid_type(shape.expectation);
  // Emplaced before any field is read, because the field lambdas write through *out.
  out.emplace();
  r.eat();
  if (b == '{') {
    ok = read_object_form(r, shape, read_field);
    // end_object runs even when the object form failed, so the closing brace is taken before
    // fix_position places any unplaced fault.
    ok = end_object(r) && ok;
  } else {
    ok = read_array_form(r, shape, read_field);
    ok = end_array(r) && ok;
  }
  if (!ok) {
    // A fault placed earlier keeps its position; only an unplaced one lands here, just past the
    // closing byte. The partly filled record is then dropped.
    r.fix_position();
    out.reset();
  }
  return ok;
}

// ---- Values ---------------------------------------------------------------

bool read_number_value(JsonReader& r, std::optional<double>& out) {
  bool ok = true;
  if (take_null(r, ok)) return ok;
  const int b = r.skip_whitespace();
  if (b == kEnd) return r.fail_past_peek(Code::EofWhileParsingValue);
  // Only a minus sign or a digit can begin a number; strings, booleans, objects and arrays are
  // reported against "f64".
  if (b != '-' && !is_digit(b)) return r.fail_invalid_type("f64");
  JsonNumber n;
  if (!r.read_number(n)) return false;
  // Integer and float kinds both become a double here, so 5 and 5.0 give the same value.
  out = n.value();
  return true;
}

bool read_bool_value(JsonReader& r, std::optional<bool>& out) {
  bool ok = true;
  if (take_null(r, ok)) return ok;
  const int b = r.skip_whitespace();
  if (b == kEnd) return r.fail_past_peek(Code::EofWhileParsingValue);
  if (b != 't' && b != 'f') return r.fail_invalid_type("a boolean");
  r.eat();
  // The value is stored only after the whole literal matched, so "tru" leaves out absent.
  if (!r.expect_ident(b == 't' ? "rue" : "alse")) return false;
  out = b == 't';
  return true;
}

// One enumeration value: a name, or an object whose only key is the name and
// whose value is null.
template <class E>
bool read_enum_value(JsonReader& r, std::span<const std::string_view> names, E& out) {
  // Null is not accepted here; read_optional_enum handles it, and a null element inside
  // allowedInputFormats is an ExpectedSomeValue fault.
  int b = r.skip_whitespace();
  if (b == kEnd) return r.fail_past_peek(Code::EofWhileParsingValue);
  if (b != '"' && b != '{') return r.fail_past_peek(Code::ExpectedSomeValue);
  const bool object_form = b == '{';
  if (object_form) {
    r.eat();
    b = r.skip_whitespace();
    if (b == kEnd) return r.fail_past_peek(Code::EofWhileParsingObject);
    // An empty object names no variant: {} gives ExpectedSomeValue at the '}'.
    if (b == '}') return r.fail_past_peek(Code::ExpectedSomeValue);
    if (b != '"') return r.fail_past_peek(Code::KeyMustBeAString);
  }
  std::string name;
  if (!r.read_string(name)) return false;
  const int index = index_of(names, name);
  if (index < 0) {
    r.fail_data(unknown_variant(name, names));
    r.fix_position();
    return false;
  }
  // out may be set before the object form's tail is checked; the callers read their local value
  // only when this returns true.
  out = static_cast<E>(index);
  if (!object_form) return true;

  if (!r.expect_colon()) return false;
  b = r.skip_whitespace();
  if (b == kEnd) return r.fail_past_peek(Code::EofWhileParsingValue);
  // The value under the name must be null: {"gif":1} is reported as an invalid type against
  // "unit".
  if (b != 'n') return r.fail_invalid_type("unit");
  r.eat();
  if (!r.expect_ident("ull")) return false;
  b = r.skip_whitespace();
  if (b == '}') {
    r.eat();
    return true;
  }
  // A comma here means a second key and is refused; the fault is placed at the byte's own offset,
  // one column before the usual spot.
  return r.fail_here(b == kEnd ? Code::EofWhileParsingObject : Code::ExpectedSomeValue);
}

template <class E>
bool read_optional_enum(JsonReader& r, std::span<const std::string_view> names, std::optional<E>& out) {
  bool ok = true;
  if (take_null(r, ok)) return ok;
  // Read into a local so that out is set only after a complete read.
  E value{};
  if (!read_enum_value(r, names, value)) return false;
  out = value;
  return true;
}

bool read_input_format_list(JsonReader& r, std::optional<std::vector<InputFormat>>& out) {
  bool ok = true;
  if (take_null(r, ok)) return ok;
  int b = r.skip_whitespace();
  if (b == kEnd) return r.fail_past_peek(Code::EofWhileParsingValue);
  if (b != '[') return r.fail_invalid_type("a sequence");
  r.eat();
  // Items are gathered locally; out is assigned only when the whole list, with its closing
  // bracket, has been read. An empty list [] gives an empty vector, and repeated names are kept.
  std::vector<InputFormat> list;
  for (bool first = true;; first = false) {
    b = r.skip_whitespace();
    if (b == kEnd) {
      // Faults break out of the loop rather than return, so end_array below still runs and can
      // take the ']' before fix_position.
      ok = r.fail_past_peek(Code::EofWhileParsingList);
      break;
    }
    if (b == ']') break;
    if (!first) {
      if (b != ',') {
        ok = r.fail_past_peek(Code::ExpectedListCommaOrEnd);
        break;
      }
      r.eat();
      b = r.skip_whitespace();
      if (b == ']' || b == kEnd) {
        // ["png",] gives TrailingComma; ["png", followed by the end of text gives
        // EofWhileParsingValue.
        ok = r.fail_past_peek(b == ']' ? Code::TrailingComma : Code::EofWhileParsingValue);
        break;
      }
    }
    InputFormat f{};
    if (!read_enum_value(r, kInputFormatNames, f)) {
      ok = false;
      break;
    }
    list.push_back(f);
  }
  // After a failed item end_array's own fault is ignored; it only takes a closing bracket that is
  // present.
  ok = end_array(r) && ok;
  if (!ok) {
    r.fix_position();
    return false;
  }
  out = std::move(list);
  return true;
}

}  // namespace

// ---- Public readers ---------------------------------------------------------

Result<OutputFormat> parse_output_format(std::string_view name) {
  // The match is byte for byte: "JPEG" fails with "unknown variant `JPEG`, expected one of `jpeg`,
  // `png`, `webp`, `gif`".
  return enum_from_name<OutputFormat>(kOutputFormatNames, name);
}
Result<ResizeKernel> parse_resize_kernel(std::string_view name) {
  return enum_from_name<ResizeKernel>(kResizeKernelNames, name);
}
Result<AnimatedPolicy> parse_animated_policy(std::string_view name) {
  return enum_from_name<AnimatedPolicy>(kAnimatedPolicyNames, name);
}
Result<InputFormat> parse_input_format(std::string_view name) {
  return enum_from_name<InputFormat>(kInputFormatNames, name);
}

// These return the same texts that read_record uses in its invalid-type faults.
std::string_view describe_transform_options() { return kTransformShape.expectation; }
std::string_view describe_limit_options() { return kLimitShape.expectation; }
std::string_view describe_resize_options() { return kResizeShape.expectation; }
std::string_view describe_jpeg_options() { return kJpegShape.expectation; }
std::string_view describe_png_options() { return kPngShape.expectation; }
std::string_view describe_webp_options() { return kWebpShape.expectation; }
std::string_view describe_gif_options() { return kGifShape.expectation; }

bool parse_limit_options(JsonReader& r, RecordUse use, std::optional<LimitOptions>& out) {
  // The case numbers follow kLimitKeys, and the default case is index 4, "animated"; the two must
  // keep the same order.
  return read_record(r, kLimitShape, use, out, [&](int field) {
    LimitOptions& o = *out;
    switch (field) {
      case 0: return read_number_value(r, o.limitInputPixels);
      case 1: return read_number_value(r, o.limitAllocatorMemoryBytes);
      case 2: return read_number_value(r, o.limitOutputBytes);
      case 3: return read_input_format_list(r, o.allowedInputFormats);
      default: return read_optional_enum(r, kAnimatedPolicyNames, o.animated);
    }
  });
}

bool parse_resize_options(JsonReader& r, RecordUse use, std::optional<ResizeOptions>& out) {
  return read_record(r, kResizeShape, use, out, [&](int field) {
    ResizeOptions& o = *out;
    switch (field) {
      case 0: return read_number_value(r, o.width);
      case 1: return read_number_value(r, o.height);
      case 2: return read_optional_enum(r, kResizeKernelNames, o.kernel);
      case 3: return read_bool_value(r, o.withoutEnlargement);
      default: return read_bool_value(r, o.withoutReduction);
    }
  });
}

bool parse_jpeg_options(JsonReader& r, RecordUse use, std::optional<JpegOptions>& out) {
  return read_record(r, kJpegShape, use, out, [&](int field) {
    JpegOptions& o = *out;
    return field == 0 ? read_number_value(r, o.quality) : read_bool_value(r, o.mozjpeg);
  });
}

bool parse_png_options(JsonReader& r, RecordUse use, std::optional<PngOptions>& out) {
  return read_record(r, kPngShape, use, out, [&](int field) {
    PngOptions& o = *out;
    return field == 0 ? read_number_value(r, o.compressionLevel) : read_bool_value(r, o.adaptiveFiltering);
  });
}

bool parse_webp_options(JsonReader& r, RecordUse use, std::optional<WebpOptions>& out) {
  return read_record(r, kWebpShape, use, out, [&](int field) {
    WebpOptions& o = *out;
    switch (field) {
      case 0: return read_number_value(r, o.quality);
      case 1: return read_number_value(r, o.alphaQuality);
      case 2: return read_bool_value(r, o.lossless);
      case 3: return read_bool_value(r, o.nearLossless);
      case 4: return read_bool_value(r, o.smartSubsample);
      default: return read_number_value(r, o.effort);
    }
  });
}

bool parse_gif_options(JsonReader& r, RecordUse use, std::optional<GifOptions>& out) {
  // GifOptions has a single key, so the field index is not needed.
  return read_record(r, kGifShape, use, out, [&](int) { return read_number_value(r, out->effort); });
}

bool parse_transform_options(JsonReader& r, RecordUse use, std::optional<TransformOptions>& out) {
  return read_record(r, kTransformShape, use, out, [&](int field) {
    TransformOptions& o = *out;
    switch (field) {
      // Nested records are Optional, so a null under one of these keys leaves the field absent.
      case 0: return parse_limit_options(r, RecordUse::Optional, o.limits);
      case 1: return read_bool_value(r, o.autoOrient);
      case 2: return read_number_value(r, o.rotate);
      case 3: return parse_resize_options(r, RecordUse::Optional, o.resize);
      case 4: return read_optional_enum(r, kOutputFormatNames, o.format);
      case 5: return parse_jpeg_options(r, RecordUse::Optional, o.jpeg);
      case 6: return parse_png_options(r, RecordUse::Optional, o.png);
      case 7: return parse_webp_options(r, RecordUse::Optional, o.webp);
      default: return parse_gif_options(r, RecordUse::Optional, o.gif);
    }
  });
}

namespace {

// The request object: exactly one key, the request kind, and its record.
bool read_request(JsonReader& r, std::optional<Request>& out) {
  int b = r.skip_whitespace();
  if (b == kEnd) return r.fail_past_peek(Code::EofWhileParsingValue);
  // A bare string names a kind but carries no record. A known name gets the unit-variant fault; an
  // unknown one gets unknown variant, placed just past the string.
  if (b == '"') {
    // A kind name alone carries no options.
    std::string name;
    if (!r.read_string(name)) return false;
    if (index_of(kRequestKindNames, name) >= 0) {
      return r.fail_data("invalid type: unit variant, expected newtype variant");
    }
    r.fail_data(unknown_variant(name, kRequestKindNames));
    r.fix_position();
    return false;
  }
  // Any other first byte, null and arrays included, is ExpectedSomeValue.
  if (b != '{') return r.fail_past_peek(Code::ExpectedSomeValue);
  r.eat();

  b = r.skip_whitespace();
  if (b == kEnd) return r.fail_past_peek(Code::EofWhileParsingObject);
  // {} gives ExpectedSomeValue, as an empty enumeration object does.
  if (b == '}') return r.fail_past_peek(Code::ExpectedSomeValue);
  if (b != '"') return r.fail_past_peek(Code::KeyMustBeAString);
  std::string kind;
  if (!r.read_string(kind)) return false;
  const int index = index_of(kRequestKindNames, kind);
  if (index < 0) {
    r.fail_data(unknown_variant(kind, kRequestKindNames));
    r.fix_position();
    return false;
  }
  if (!r.expect_colon()) return false;

  // Index 0 is "transform" in kRequestKindNames; every other index is "metadata".
  if (index == 0) {
    std::optional<TransformOptions> options;
    if (!parse_transform_options(r, RecordUse::Required, options)) return false;
    // The parsed record is moved into a heap-owned TransformOptions held by the request.
    out.emplace(TransformRequest{std::make_unique<TransformOptions>(std::move(*options))});
  } else {
    std::optional<LimitOptions> limits;
    if (!parse_limit_options(r, RecordUse::Required, limits)) return false;
    out.emplace(MetadataRequest{std::move(*limits)});
  }

  // A second key (a comma) is refused like any other byte.
  b = r.skip_whitespace();
  if (b == '}') {
    r.eat();
    return true;
  }
  // As in read_enum_value, a second key or any other byte is reported at its own offset.
  return r.fail_here(b == kEnd ? Code::EofWhileParsingObject : Code::ExpectedSomeValue);
}

}  // namespace

Result<Request> parse_request(std::span<const uint8_t> json) {
  JsonReader r(json);
  std::optional<Request> request;
  // The trailing check runs only after a successful read: {"metadata":{}} x gives
  // TrailingCharacters just past the 'x', while {"metadata":{}} alone succeeds with every limit
  // absent.
  if (read_request(r, request) && r.skip_whitespace() != kEnd) {
    r.fail_past_peek(Code::TrailingCharacters);
  }
  // The error comes from the first fault recorded, wherever in the nesting it arose.
  if (r.failed()) return json_fault_to_core_error(json, r.fault());
  // read_request returns true only after emplacing out, and then no fault is recorded, so request
  // holds a value here.
  return std::move(*request);
}

}  // namespace iw
