/*
 * Checks the UTF-8 helpers: is_valid_utf8, append_utf8_lossy, append_utf8 and next_code_point.
 * Each table case states both validity and the lossy text, so the two functions must agree on what
 * is invalid.
 */
#include "core/protocol/utf8.h"

#include <gtest/gtest.h>

namespace iw {
namespace {

std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// In the lossy output a byte that cannot begin a valid sequence becomes one replacement, while a
// valid prefix cut short becomes a single replacement for the whole prefix; kFffd is that
// replacement.
TEST(Utf8, ValidityAndLossyConversion) {
  const std::string kFffd = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  const std::vector<Case> cases = {
      {"ascii", "abc", true, "abc"},
      {"two to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"NUL", std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"lone continuation", "a\x80z", false, "a" + kFffd + "z"},
      {"overlong two-byte lead", "\xC0\xAF", false, kFffd + kFffd},
      {"overlong three-byte", "\xE0\x80\xAF", false, kFffd + kFffd + kFffd},
      {"surrogate", "\xED\xA0\x80", false, kFffd + kFffd + kFffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, kFffd + kFffd + kFffd + kFffd},
      {"lead byte F5", "\xF5z", false, kFffd + "z"},
      // A truncated sequence is one maximal subpart: one replacement.
      {"truncated four-byte", "\xF0\x9F\x98z", false, kFffd + "z"},
      {"truncated at the end", "z\xE2\x82", false, "z" + kFffd},
      {"lead then ASCII", "\xC3(", false, kFffd + "("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(bytes_of(c.bytes)), c.valid);
    std::string out;
    append_utf8_lossy(out, bytes_of(c.bytes));
    EXPECT_EQ(out, c.lossy);
  }
}

// The code points sit at the edges where the encoded length changes, and next_code_point must
// decode each one and advance i to the end of its sequence.
TEST(Utf8, EncodeAndDecodeRoundTrip) {
  for (char32_t cp : {U'\0', U'A', char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
                      char32_t{0xFFFD}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string s;
    append_utf8(s, cp);
    EXPECT_TRUE(is_valid_utf8(bytes_of(s)));
    size_t i = 0;
    EXPECT_EQ(next_code_point(s, i), cp);
    EXPECT_EQ(i, s.size());
  }
}

}  // namespace
}  // namespace iw
