#include "core/decode/detect.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/protocol/utf8.h"

namespace iw {

namespace {

constexpr size_t kWindow = 16;
constexpr size_t kSvgSearchBytes = 1000;

// One row of the detection table. Mask byte i is ANDed with input byte i before
// the comparison; mask bytes beyond `mask` count as FF. `format` empty marks a
// format that is recognised only to be refused.
struct FormatSignature {
  std::string_view signature;
  std::string_view mask;
  std::optional<InputFormat> format;
};

using namespace std::string_view_literals;

// Tried in order; the first row that matches decides. The two AVIF rows with
// any box size come first, so an "ftyp" box of 256 bytes (which begins like an
// ICO file) is still AVIF; the later AVIF row never decides but is kept so the
// table reads like the full list of signatures.
constexpr std::array<FormatSignature, 24> kSignatures = {{
    {"\0\0\0\0ftypavif"sv, "\0\0\0\0\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, InputFormat::Avif},
    {"\0\0\0\0ftypavis"sv, "\0\0\0\0\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, InputFormat::Avif},
    {"\x89PNG\r\n\x1A\n"sv, ""sv, InputFormat::Png},
    {"\xFF\xD8\xFF"sv, ""sv, InputFormat::Jpeg},
    {"GIF89a"sv, ""sv, InputFormat::Gif},
    {"GIF87a"sv, ""sv, InputFormat::Gif},
    {"RIFF\0\0\0\0WEBP"sv, "\xFF\xFF\xFF\xFF\0\0\0\0"sv, InputFormat::Webp},
    {"MM\0\x2A"sv, ""sv, InputFormat::Tiff},
    {"II\x2A\0"sv, ""sv, InputFormat::Tiff},
    {"DDS "sv, ""sv, std::nullopt},
    {"BM"sv, ""sv, std::nullopt},
    {"\0\0\1\0"sv, ""sv, std::nullopt},
    {"#?RADIANCE"sv, ""sv, std::nullopt},
    {"\0\0\0\0ftypavif"sv, "\xFF\xFF\0\0"sv, InputFormat::Avif},
    {"\x76\x2F\x31\x01"sv, ""sv, std::nullopt},
    {"qoif"sv, ""sv, std::nullopt},
    {"P1"sv, ""sv, std::nullopt},
    {"P2"sv, ""sv, std::nullopt},
    {"P3"sv, ""sv, std::nullopt},
    {"P4"sv, ""sv, std::nullopt},
    {"P5"sv, ""sv, std::nullopt},
    {"P6"sv, ""sv, std::nullopt},
    {"P7"sv, ""sv, std::nullopt},
    {"farbfeld"sv, ""sv, std::nullopt},
}};

bool matches_row(const FormatSignature& row, std::span<const uint8_t> window) {
  const auto& sig = row.signature;
  if (sig.size() > kWindow || window.size() < sig.size()) return false;
  for (size_t i = 0; i < sig.size(); ++i) {
    const uint8_t mask = i < row.mask.size() ? static_cast<uint8_t>(row.mask[i]) : 0xFF;
    if ((window[i] & mask) != static_cast<uint8_t>(sig[i])) return false;
  }
  return true;
}

constexpr uint8_t fold_ascii(uint8_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

CoreError not_an_image() {
  return make_error(ErrorKind::UnsupportedFormat,
                    "input is not a JPEG, PNG, WebP, GIF, TIFF, AVIF, or SVG image");
}

}  // namespace

bool sniff_svg(std::span<const uint8_t> data) {
  if (data.size() < 4) return false;
  const size_t m = std::min(data.size(), kSvgSearchBytes);
  for (size_t p = 0; p + 4 <= m; ++p) {
    if (fold_ascii(data[p]) == '<' && fold_ascii(data[p + 1]) == 's' &&
        fold_ascii(data[p + 2]) == 'v' && fold_ascii(data[p + 3]) == 'g') {
      // Only the first occurrence counts.
      return is_valid_utf8(data.first(p));
    }
  }
  return false;
}

Result<InputFormat> detect_format(std::span<const uint8_t> data, const ResolvedLimits& limits) {
  const auto window = data.first(std::min(data.size(), kWindow));
  std::optional<InputFormat> format;
  bool matched = false;
  for (const auto& row : kSignatures) {
    if (matches_row(row, window)) {
      matched = true;
      format = row.format;
      break;
    }
  }
  if (matched && !format) return not_an_image();
  if (!matched) {
    if (!sniff_svg(data)) return not_an_image();
    format = InputFormat::Svg;
  }

  for (InputFormat allowed : limits.allowedInputFormats) {
    if (allowed == *format) return *format;
  }
  std::string list;
  for (size_t i = 0; i < limits.allowedInputFormats.size(); ++i) {
    if (i) list += ", ";
    list += input_format_name(limits.allowedInputFormats[i]);
  }
  return make_error(ErrorKind::UnsupportedFormat,
                    "input is " + std::string(input_format_name(*format)) +
                        ", which is not one of the allowed input formats (" + list + ")");
}

}  // namespace iw
