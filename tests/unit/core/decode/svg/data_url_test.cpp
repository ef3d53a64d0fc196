// Data URLs: media types, base64 and percent-encoded data.

#include "core/decode/svg/data_url.h"

#include <gtest/gtest.h>

namespace iw {
namespace {

// For invalid URLs, `type` and `bytes` are never checked.
struct Case {
  const char* url;
  bool valid;
  const char* type;
  std::string_view bytes;
};

// The rows expect the scheme and media type to be matched regardless of case and returned
// lower-cased. Whitespace around the URL and inside base64 is skipped, parameters such as charset
// are dropped, and a missing type reads as text/plain.
TEST(DataUrl, Parses) {
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"data:image/png;base64,AAEC", true, "image/png", "\0\1\2"sv},
      {" DATA:Image/PNG;BASE64,AA EC\n", true, "image/png", "\0\1\2"sv},
      {"data:image/svg+xml;charset=utf-8;base64,PHN2Zz4=", true, "image/svg+xml", "<svg>"},
      {"data:image/svg+xml;utf8,<svg a='#'/>", true, "image/svg+xml", "<svg a='#'/>"},
      {"data:,a%20b%3c", true, "text/plain", "a b<"},
      {"data:;base64,QQ", true, "text/plain", "A"},  // padding may be left out
      {"data:image/png;base64,", true, "image/png", ""},
      {"data:image/png;base64,A", false, "", ""},     // a lone sixth of a byte group
      {"data:image/png;base64,AA=A", false, "", ""},  // data after the padding
      {"data:image/png;base64,A*", false, "", ""},
      {"data:text/plain,%zz", false, "", ""},
      {"data:text/plain,%4", false, "", ""},
      {"data:image/png", false, "", ""},
      {"http://example.test/a.png", false, "", ""},
      {"#fragment", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto url = parse_data_url(c.url);
    ASSERT_EQ(url.has_value(), c.valid);
    if (!url) continue;
    EXPECT_EQ(url->media_type, c.type);
    // Compared as a string_view of the decoded length, so the zero bytes in the first rows count.
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(url->bytes.data()), url->bytes.size()), c.bytes);
  }
}

// For each prefix of the six bytes, from none to all, base64_encode must give the padded text in
// `expected` (0xFF alone gives "/w=="). Parsing that text back must give the same bytes.
TEST(DataUrl, Base64RoundTrips) {
  const uint8_t bytes[] = {0xFF, 0x00, 0x80, 0x7F, 0x3E, 0xFB};
  const char* expected[] = {"", "/w==", "/wA=", "/wCA", "/wCAfw==", "/wCAfz4=", "/wCAfz77"};
  for (size_t n = 0; n <= sizeof bytes; ++n) {
    SCOPED_TRACE(n);
    const std::string text = base64_encode(bytes, n);
    EXPECT_EQ(text, expected[n]);
    const auto back = parse_data_url("data:;base64," + text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bytes, std::vector<uint8_t>(bytes, bytes + n));
  }
}

}  // namespace
}  // namespace iw
