/*
 * Fills the alpha channel of an RGBA buffer that already holds the colour, from a decoded alpha
 * plane, and for premultiplied images divides the colour back out. merge_alpha8 and merge_alpha16
 * both run the one merge template. It builds a lookup from every alpha code to a 16-bit value with
 * gray_to_16, writes that value into every fourth sample row by row, and calls the matching
 * unpremultiply routine on each row it has just written. primary_matrix_class and
 * check_alpha_color compare the two pictures' matrix codes by class before any merge. The 8-bit
 * unpremultiply replaces its division with a multiply by an entry of kReciprocal.
 */
#include "avif/alpha_merge.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "avif/color_convert.h"

namespace iw {

namespace {

// Marks an alpha matrix code that passes against any primary class; primary_matrix_class never
// returns it, since its largest result is 254.
constexpr uint8_t kNoClass = 0xFF;

uint8_t alpha_matrix_class(uint8_t code) {
  if (code == 0 || code == 2 || code == 3) return kNoClass;
  return primary_matrix_class(code);
}

// floor(c * 255 / a) = (c * kReciprocal[a]) >> 16 for every c <= 255 and
// 1 <= a <= 254, with kReciprocal[a] = ceil(255 * 2^16 / a): the product
// overshoots c * 255 / a by at most 255 / 2^16 < 1 / 254 <= 1 / a, too little
// to pass the next whole number. c * kReciprocal[a] < 2^32.
constexpr std::array<uint32_t, 256> kReciprocal = [] {
  std::array<uint32_t, 256> r{};
  // Entry 0 stays 0, and both unpremultiply routines skip that alpha. For a = 128: (16711680 +
  // 127) / 128 = 130560, and c = 64 gives 64 * 130560 >> 16 = 127 = floor(64 * 255 / 128).
  for (uint32_t a = 1; a < 256; ++a) r[a] = (255u * 65536u + a - 1) / a;
  return r;
}();

template <class Sample>
AvifStatus merge(AlphaTarget target, uint32_t width, const PlaneView& alpha, unsigned bit_depth, bool full_range,
                 bool premultiplied) {
  // An empty alpha plane leaves the target untouched and reports success.
  if (alpha.width == 0 || alpha.height == 0) return {};
  if (width == 0) {
    std::fputs("alpha merge into an image of width 0\n", stderr);
    std::abort();
  }
  // Only rows the buffer fully holds are written: 10 pixels at width 4 give 2 rows, and the last 2
  // pixels keep their alpha.
  const size_t whole_rows = target.pixels / width;
  if (width != alpha.width) {
    // A target too small for a single row gets nothing written and succeeds, even when the widths
    // differ.
    if (whole_rows == 0) return {};
    return AvifError::unsupported("invalid alpha size");
  }
  // The alpha value of every d-bit code; codes above 2^d - 1 read as 2^d - 1.
  const uint32_t codes = 1u << bit_depth;
  std::unique_ptr<uint16_t[]> table(new uint16_t[codes]);
  for (uint32_t s = 0; s < codes; ++s) table[s] = gray_to_16(s, bit_depth, full_range);
  const uint32_t top = codes - 1;

  // 16-bit samples at an odd address are read from an aligned copy.
  const void* samples = alpha.samples;
  std::vector<Sample> copy;
  if (reinterpret_cast<uintptr_t>(samples) % alignof(Sample) != 0) {
    copy.resize(alpha.count);
    std::memcpy(copy.data(), samples, alpha.count * sizeof(Sample));
    samples = copy.data();
  }
  // Alpha rows beyond the target, and target rows beyond the plane, are left alone.
  const size_t rows = std::min<size_t>(whole_rows, alpha.height);
  for (size_t r = 0; r < rows; ++r) {
    // The stride counts samples, not bytes, because it is added to a Sample pointer.
    const Sample* a = static_cast<const Sample*>(samples) + r * alpha.stride;
    // rgba8 decides the depth; when it is null the 16-bit pointer is written.
    if (target.rgba8) {
      uint8_t* px = target.rgba8 + r * width * 4;
      // Clamping to top before indexing keeps a stray high code inside the table; the 8-bit output
      // keeps the high byte of the 16-bit value.
      for (uint32_t x = 0; x < width; ++x) px[4 * x + 3] = static_cast<uint8_t>(table[std::min<uint32_t>(a[x], top)] >> 8);
      if (premultiplied) unpremultiply_rgba8(px, width);
    } else {
      uint16_t* px = target.rgba16 + r * width * 4;
      for (uint32_t x = 0; x < width; ++x) px[4 * x + 3] = table[std::min<uint32_t>(a[x], top)];
      if (premultiplied) unpremultiply_rgba16(px, width);
    }
  }
  return {};
}

}  // namespace

// Folds matrix codes that share a class onto one value: 0, 2 and 3 to 0, 5 and 6 to 5, 9 and 10 to
// 9. Other codes up to 8 stay as they are, and any code above 10 drops by one, so 12 becomes 11.
uint8_t primary_matrix_class(uint8_t code) {
  switch (code) {
    case 0:
    case 2:
    case 3: return 0;
    case 5:
    case 6: return 5;
    case 9:
    case 10: return 9;
    default: return code <= 8 ? code : static_cast<uint8_t>(code - 1);  // 11 to 14 become 10 to 13
  }
}

AvifStatus check_alpha_color(uint8_t primary_class, uint8_t alpha_matrix_coefficients) {
  const uint8_t alpha_class = alpha_matrix_class(alpha_matrix_coefficients);
  // An alpha code of 0, 2 or 3 passes against any primary class.
  if (alpha_class == kNoClass || alpha_class == primary_class) return {};
  return AvifError::unsupported("alpha image has color info");
}

AvifStatus merge_alpha8(AlphaTarget target, uint32_t width, const PlaneView& alpha, bool full_range,
                        bool premultiplied) {
  return merge<uint8_t>(target, width, alpha, 8, full_range, premultiplied);
}

AvifStatus merge_alpha16(AlphaTarget target, uint32_t width, const PlaneView& alpha, uint8_t bit_depth,
                         bool full_range, bool premultiplied) {
  return merge<uint16_t>(target, width, alpha, bit_depth, full_range, premultiplied);
}

void unpremultiply_rgba8(uint8_t* px, size_t count) {
  for (size_t i = 0; i < count; ++i, px += 4) {
    const uint32_t a = px[3];
    if (a == 0 || a == 255) continue;
    // Channels are at most 255, so c * m stays under 2^32; the min caps channels that exceed their
    // alpha.
    const uint32_t m = kReciprocal[a];
    for (int c = 0; c < 3; ++c) px[c] = static_cast<uint8_t>(std::min<uint32_t>((px[c] * m) >> 16, 255));
  }
}

void unpremultiply_rgba16(uint16_t* px, size_t count) {
  for (size_t i = 0; i < count; ++i, px += 4) {
    const uint32_t a = px[3];
    if (a == 0 || a == 65535) continue;
    for (int c = 0; c < 3; ++c) {
      // Exact integer division per channel. A channel above its alpha, such as 40000 at a = 20000,
      // would give 131070 and is clamped to 65535.
      px[c] = static_cast<uint16_t>(std::min<uint32_t>(uint32_t{px[c]} * 65535u / a, 65535u));
    }
  }
}

}  // namespace iw
