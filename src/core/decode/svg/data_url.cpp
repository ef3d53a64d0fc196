/*
 * Decodes data URLs and base64-encodes bytes, with both directions sharing one alphabet.
 * parse_data_url trims the text, checks the scheme without regard to case and splits at the first
 * comma. A last header token of "base64" picks base64 decoding; otherwise the data is
 * percent-decoded. The media type is cut at its first ';', lowered, and becomes "text/plain" when
 * empty.
 */
#include "core/decode/svg/data_url.h"

#include <array>

#include "core/decode/svg/css_text.h"

namespace iw {

namespace {

// Each character's index here is its 6-bit value; kDecode is built from it at compile time.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0 to 63 for the alphabet, 64 for white space, 255 for anything else.
constexpr std::array<uint8_t, 256> kDecode = [] {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = 255;
  for (uint8_t i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = i;
  for (char c : {' ', '\t', '\n', '\r', '\f'}) t[static_cast<uint8_t>(c)] = 64;
  return t;
}();

bool base64_decode(std::string_view in, std::vector<uint8_t>& out) {
  // Four characters give at most three bytes; the extra 3 covers a partial final group.
  out.reserve(in.size() / 4 * 3 + 3);
  uint32_t acc = 0;
  int bits = 0;
  size_t padding = 0;
  for (char ch : in) {
    if (ch == '=') {
      ++padding;
      continue;
    }
    const uint8_t v = kDecode[static_cast<uint8_t>(ch)];
    if (v == 64) continue;
    if (v == 255 || padding > 0) return false;  // a stray byte, or data after the padding
    // Only the low bits matter: each byte taken is the 8 bits just above the `bits` still pending,
    // so older bits wrapping out of the uint32 are harmless.
    acc = (acc << 6) | v;
    bits += 6;
    // Two characters give 12 bits, so one byte is emitted and 4 bits stay pending; four characters
    // leave 0.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  // A lone sixth bit group cannot end a valid encoding.
  return padding <= 2 && bits != 6;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool percent_decode(std::string_view in, std::vector<uint8_t>& out) {
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(static_cast<uint8_t>(in[i]));
      continue;
    }
    // For example, "%4a" gives 4*16+10 = 74. A '%' too near the end fails.
    const int hi = i + 1 < in.size() ? hex_value(in[i + 1]) : -1;
    const int lo = i + 2 < in.size() ? hex_value(in[i + 2]) : -1;
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

}  // namespace

std::optional<DataUrl> parse_data_url(std::string_view url) {
  url = trim_css_spaces(url);
  if (url.size() < 5 || !equals_ignoring_case(url.substr(0, 5), "data:")) return std::nullopt;
  url.remove_prefix(5);
  const size_t comma = url.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view header = url.substr(0, comma);
  const std::string_view data = url.substr(comma + 1);
  bool base64 = false;
  // Only the last ';' token counts, so "image/png;base64" is base64 with the header "image/png".
  if (const size_t semi = header.rfind(';');
      semi != std::string_view::npos && equals_ignoring_case(trim_css_spaces(header.substr(semi + 1)), "base64")) {
    base64 = true;
    header = header.substr(0, semi);
  }
  std::string_view type = trim_css_spaces(header.substr(0, header.find(';')));
  DataUrl result;
  if (type.empty()) type = "text/plain";
  for (char c : type) result.media_type += ascii_lower(c);
  const bool ok = base64 ? base64_decode(data, result.bytes) : percent_decode(data, result.bytes);
  if (!ok) return std::nullopt;
  return result;
}

std::string base64_encode(const uint8_t* bytes, size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  // Each 3 bytes make 24 bits, split into four 6-bit indices.
  for (; i + 3 <= size; i += 3) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One leftover byte 0x4D gives "TQ=="; two leftover bytes give three characters and one '='.
  if (i < size) {
    uint32_t v = uint32_t{bytes[i]} << 16;
    if (i + 1 < size) v |= uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace iw
