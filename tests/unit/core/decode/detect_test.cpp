// Format detection: the signature table, the SVG search and the allowed formats.

#include "core/decode/detect.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "decode_test_util.h"

namespace {

using iw::InputFormat;

// Every unrecognised row must give exactly this text with UnsupportedFormat, whatever the reason
// it was not recognised.
const std::string kNotAnImage = "input is not a JPEG, PNG, WebP, GIF, TIFF, AVIF, or SVG image";

// The rows build their strings with the s suffix, so embedded NUL bytes survive into the byte
// vector.
iw::Bytes bytes(const std::string& s) { return iw::Bytes(s.begin(), s.end()); }

// SVG is appended to the allowed list so SVG rows come back as detected, not refused by the
// allowed-format check.
iw::ResolvedLimits with_svg() {
  auto limits = iwtest::all_formats_limits();
  limits.allowedInputFormats.push_back(InputFormat::Svg);
  return limits;
}

struct Case {
  const char* name;
  std::string data;
  std::optional<InputFormat> format;  // empty: the not-an-image error
};

TEST(DetectFormat, SignatureTableAndSvgSearch) {
  using namespace std::string_literals;
  // From the rows: JPEG needs FF D8 FF, PNG its full eight-byte signature, WebP all twelve bytes
  // with WEBP after RIFF, and AVIF the avif or avis brand after ftyp. The SVG search is
  // case-insensitive and finds "<svg" only if it ends within the first 1000 bytes (996 + 4). The
  // bytes before the first "<svg" must be valid UTF-8, while bytes after it are not checked. BMP,
  // PNM and the other listed signatures are refused even when "<svg" follows.
  const Case cases[] = {
      {"empty", "", std::nullopt},
      {"three bytes", "\xFF\xD8"s, std::nullopt},
      {"jpeg", "\xFF\xD8\xFF"s, InputFormat::Jpeg},
      {"png", "\x89PNG\r\n\x1A\n"s, InputFormat::Png},
      {"png signature cut", "\x89PNG\r\n\x1A"s, std::nullopt},
      {"png signature then garbage", "\x89PNG\r\n\x1A\nnot chunks"s, InputFormat::Png},
      {"gif89a", "GIF89a", InputFormat::Gif},
      {"gif87a", "GIF87a", InputFormat::Gif},
      {"gif88a", "GIF88a", std::nullopt},
      {"webp", "RIFF\x12\x34\x56\x78WEBP"s, InputFormat::Webp},
      {"webp 11 bytes", "RIFF\x12\x34\x56\x78WEB"s, std::nullopt},
      {"riff wave", "RIFF\0\0\0\0WAVE"s, std::nullopt},
      {"tiff big-endian", "MM\0\x2A"s, InputFormat::Tiff},
      {"tiff little-endian", "II\x2A\0"s, InputFormat::Tiff},
      {"avif any box size", "\x12\x34\x56\x78" "ftypavif"s, InputFormat::Avif},
      {"avis", "\0\0\0\x20" "ftypavis"s, InputFormat::Avif},
      // A 256-byte ftyp box starts like an ICO file; the AVIF rows come first.
      {"avif box of 256 bytes", "\0\0\1\0ftypavif"s, InputFormat::Avif},
      {"ico", "\0\0\1\0\0\0"s, std::nullopt},
      {"other brand", "\0\0\0\x20" "ftypmif1"s, std::nullopt},
      {"bmp even with svg", "BM<svg>", std::nullopt},
      {"pnm even with svg", "P6 <svg>", std::nullopt},
      {"qoi", "qoif<svg", std::nullopt},
      {"farbfeld", "farbfeld<svg", std::nullopt},
      {"dds", "DDS <svg", std::nullopt},
      {"radiance", "#?RADIANCE\n<svg", std::nullopt},
      {"exr", "\x76\x2F\x31\x01<svg"s, std::nullopt},
      {"svg", "<svg xmlns='http://www.w3.org/2000/svg'/>", InputFormat::Svg},
      {"svg in capitals", "<SVG>", InputFormat::Svg},
      {"svg mixed case, longer tag", "<SvGx", InputFormat::Svg},
      {"svg after bom", "\xEF\xBB\xBF<svg>"s, InputFormat::Svg},
      {"svg inside a comment", "<!-- <svg --> hello", InputFormat::Svg},
      {"svg at offset 996", std::string(996, ' ') + "<svg", InputFormat::Svg},
      {"svg at offset 997", std::string(997, ' ') + "<svg", std::nullopt},
      {"invalid utf-8 before svg", "\xC0\xAF<svg>"s, std::nullopt},
      {"surrogate before svg", "\xED\xA0\x80<svg>"s, std::nullopt},
      {"above U+10FFFF before svg", "\xF4\x90\x80\x80<svg>"s, std::nullopt},
      {"truncated sequence before svg", "\xE2\x82<svg>"s, std::nullopt},
      {"4-byte character before svg", "\xF0\x9F\x98\x80<svg>"s, InputFormat::Svg},
      {"invalid utf-8 after svg", "<svg>\xFF"s, InputFormat::Svg},
      {"only the first occurrence counts", "\xFF<svg><svg>"s, std::nullopt},
      {"utf-16 svg", "<\0s\0v\0g\0"s, std::nullopt},
      {"text", "hello world", std::nullopt},
  };
  const auto limits = with_svg();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = iw::detect_format(bytes(c.data), limits);
    // A row with a format must detect exactly that format; an empty row must fail with the shared
    // message.
    if (c.format) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, *c.format);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, iw::ErrorKind::UnsupportedFormat);
      EXPECT_EQ(r.error().message, kNotAnImage);
    }
  }
}

// The refusal names the detected format and lists the request's entries in their given order,
// repeats included, as in "(png, png)".
TEST(DetectFormat, AllowedFormatsMessageListsTheRequestsEntries) {
  struct AllowedCase {
    const char* name;
    std::string data;
    std::vector<InputFormat> allowed;
    std::string message;
  };
  const AllowedCase cases[] = {
      {"svg under the default list", "<svg/>", iwtest::all_formats_limits().allowedInputFormats,
       "input is svg, which is not one of the allowed input formats (jpeg, png, webp, gif, tiff, avif)"},
      {"png twice", "\xFF\xD8\xFF", {InputFormat::Png, InputFormat::Png},
       "input is jpeg, which is not one of the allowed input formats (png, png)"},
      {"one entry", "GIF89a", {InputFormat::Svg},
       "input is gif, which is not one of the allowed input formats (svg)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Default limits with only the allowed list replaced, so the list is the one thing each row
    // varies.
    iw::ResolvedLimits limits;
    limits.allowedInputFormats = c.allowed;
    auto r = iw::detect_format(bytes(c.data), limits);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, iw::ErrorKind::UnsupportedFormat);
    EXPECT_EQ(r.error().message, c.message);
  }
}

}  // namespace
