/*
 * Turns cairo's premultiplied ARGB32 words into straight RGBA bytes in place, through a 256×256
 * table filled once from the same formula that unpremultiply_sample exposes.
 */
#include "core/decode/svg/straight_alpha.h"

#include <array>
#include <cstring>

namespace iw {

namespace {

uint8_t formula(uint8_t c, uint8_t alpha) {
  if (alpha == 0) return 0;
  const double q = alpha / 255.0;
  const double v = c / q + 0.5;
  // A colour above its alpha overflows and saturates: c=200, alpha=100 gives 510.5, so 255.
  return static_cast<uint8_t>(v >= 255.0 ? 255.0 : v);
}

// table[alpha][c] for every pair, so that the pixel loop does no division.
using Table = std::array<std::array<uint8_t, 256>, 256>;

const Table& table() {
  static const Table t = [] {
    Table r{};
    for (int a = 0; a < 256; ++a) {
      // The alpha-255 row is the identity, so opaque pixels keep their colour.
      for (int c = 0; c < 256; ++c) r[a][c] = a == 255 ? static_cast<uint8_t>(c) : formula(c, a);
    }
    return r;
  }();
  return t;
}

}  // namespace

uint8_t unpremultiply_sample(uint8_t c, uint8_t alpha) { return formula(c, alpha); }

void argb32_to_straight_rgba(uint8_t* data, size_t pixels) {
  const Table& t = table();
  for (size_t i = 0; i < pixels; ++i) {
    uint8_t* p = data + i * 4;
    uint32_t v;
    // memcpy reads the native-endian word without assuming alignment; bits 16, 8 and 0 then give
    // R, G and B.
    std::memcpy(&v, p, 4);
    const uint8_t a = static_cast<uint8_t>(v >> 24);
    const auto& row = t[a];
    p[0] = row[(v >> 16) & 0xFF];
    p[1] = row[(v >> 8) & 0xFF];
    p[2] = row[v & 0xFF];
    p[3] = a;
  }
}

}  // namespace iw
