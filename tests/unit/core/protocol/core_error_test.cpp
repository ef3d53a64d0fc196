/*
 * Checks how a CoreError turns into reply text. error_message puts a kind-specific prefix before
 * the text and cuts the result to 1000 Unicode scalar values without splitting a UTF-8 character.
 * error_code_of and error_code_name give each kind its code name, and error_reply_of pairs that
 * code with the cut message.
 */
#include "core/protocol/core_error.h"

#include <gtest/gtest.h>

#include "core/protocol/framing.h"

namespace iw {
namespace {

TEST(ErrorMessage, PrefixByKindAndCode) {
  struct Case {
    ErrorKind kind;
    const char* text;
    const char* message;
    const char* code;
  };
  // InvalidOptions takes no prefix and passes braces through untouched, and an empty text still
  // gets its kind's prefix.
  const Case cases[] = {
      {ErrorKind::UnsupportedFormat, "x", "Unsupported format: x", "ERR_UNSUPPORTED_FORMAT"},
      {ErrorKind::Animated, "x", "Animated images are not allowed: x", "ERR_ANIMATED"},
      {ErrorKind::LimitExceeded, "Memory limit exceeded", "Limit exceeded: Memory limit exceeded",
       "ERR_LIMIT_EXCEEDED"},
      {ErrorKind::DecodeFailed, "x", "Failed to decode image: x", "ERR_DECODE_FAILED"},
      {ErrorKind::EncodeFailed, "x", "Failed to encode image: x", "ERR_ENCODE_FAILED"},
      {ErrorKind::InvalidOptions, "bad {} text", "bad {} text", "ERR_INVALID_OPTIONS"},
      {ErrorKind::Internal, "x", "Internal error: x", "ERR_INTERNAL"},
      {ErrorKind::InvalidOptions, "", "", "ERR_INVALID_OPTIONS"},
      {ErrorKind::LimitExceeded, "", "Limit exceeded: ", "ERR_LIMIT_EXCEEDED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const CoreError e{c.kind, c.text};
    EXPECT_EQ(error_message(e), c.message);
    EXPECT_EQ(error_code_name(error_code_of(c.kind)), c.code);
  }
}

TEST(ErrorMessage, CutsAtThousandScalarValues) {
  EXPECT_EQ(error_message({ErrorKind::InvalidOptions, std::string(1000, 'a')}).size(), 1000u);
  EXPECT_EQ(error_message({ErrorKind::InvalidOptions, std::string(1001, 'a')}), std::string(1000, 'a'));

  std::string two_byte;
  for (int i = 0; i < 1200; ++i) two_byte += "\xC3\xA9";  // é
  const std::string m = error_message({ErrorKind::LimitExceeded, two_byte});
  // The 16-byte prefix counts toward the limit, so 1000 - 16 = 984 two-byte characters remain, 16
  // + 1968 = 1984 bytes in all.
  EXPECT_EQ(m.size(), 16u + 984u * 2u);
  EXPECT_EQ(m.substr(0, 16), "Limit exceeded: ");
  EXPECT_EQ(m.substr(16), two_byte.substr(0, 984 * 2));

  // A four-byte character straddling the cut is dropped whole.
  std::string text(999, 'a');
  text += "\xF0\x9F\x98\x80zz";
  // The four-byte character is scalar value 1000, so 999 + 4 = 1003 bytes are kept and only the
  // trailing zz goes.
  EXPECT_EQ(error_message({ErrorKind::InvalidOptions, text}), text.substr(0, 1003));
}

TEST(ErrorReply, CarriesCodeAndCutMessage) {
  const ErrorReply r = error_reply_of({ErrorKind::Animated, "input is an animated PNG"});
  EXPECT_EQ(r.code, ErrorCode::Animated);
  EXPECT_EQ(r.message, "Animated images are not allowed: input is an animated PNG");
}

}  // namespace
}  // namespace iw
