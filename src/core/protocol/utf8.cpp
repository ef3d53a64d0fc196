#include "core/protocol/utf8.h"

namespace iw {

namespace {

bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Length of the well-formed sequence at `p[0]`, or the negated length of the
// maximal ill-formed subpart there (at least 1). `n` bytes are available.
int sequence_at(const uint8_t* p, size_t n) {
  const uint8_t b0 = p[0];
  if (b0 < 0x80) return 1;
  int width;
  uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  if (n < 2 || p[1] < lo || p[1] > hi) return -1;
  for (int k = 2; k < width; ++k) {
    if (static_cast<size_t>(k) >= n || !is_continuation(p[k])) return -k;
  }
  return width;
}

}  // namespace

bool is_valid_utf8(std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  while (n > 0) {
    if (p[0] < 0x80) {
      ++p;
      --n;
      continue;
    }
    const int len = sequence_at(p, n);
    if (len < 0) return false;
    p += len;
    n -= static_cast<size_t>(len);
  }
  return true;
}

void append_utf8_lossy(std::string& out, std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  const uint8_t* const end = p + bytes.size();
  out.reserve(out.size() + bytes.size());
  while (p < end) {
    // Copy the longest well-formed run in one append; lines can be megabytes long.
    const uint8_t* run = p;
    int len = 1;
    while (p < end) {
      if (*p < 0x80) {
        ++p;
        continue;
      }
      len = sequence_at(p, static_cast<size_t>(end - p));
      if (len < 0) break;
      p += len;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    if (p < end) {
      out += "\xEF\xBF\xBD";
      p += -len;
    }
  }
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

char32_t next_code_point(std::string_view text, size_t& i) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data()) + i;
  const int len = sequence_at(p, text.size() - i);
  if (len < 0) {
    // Not expected of validated text; stepping over the bad part keeps the
    // caller's loop finite.
    i += static_cast<size_t>(-len);
    return 0xFFFD;
  }
  i += static_cast<size_t>(len);
  switch (len) {
    case 1: return p[0];
    case 2: return (char32_t{p[0]} & 0x1F) << 6 | (p[1] & 0x3F);
    case 3: return (char32_t{p[0]} & 0x0F) << 12 | char32_t{p[1] & 0x3Fu} << 6 | (p[2] & 0x3F);
    default:
      return (char32_t{p[0]} & 0x07) << 18 | char32_t{p[1] & 0x3Fu} << 12 |
             char32_t{p[2] & 0x3Fu} << 6 | (p[3] & 0x3F);
  }
}

}  // namespace iw
