/*
 * Converts pairs of RGB rows into full-resolution luma and 2 x 2 averaged Cb and Cr (4:2:0), using
 * fixed-point BT.601 coefficients scaled by 65536. A scalar group function and an AVX2 one each
 * turn 16 pixels of two rows into 16 luma bytes per row and 8 of each chroma, with the same
 * arithmetic. rgb_to_ycc420_rows picks one of them per call, runs it over the whole groups and
 * then pads a partial last group by repeating the last pixel. Outputs are therefore written in
 * whole groups: luma up to the width rounded up to 16, chroma up to half of that.
 */
#include "core/encode/jpeg_color.h"

#include <immintrin.h>

#include <cstring>

#include "core/encode/jpeg_dct.h"

namespace iw {

namespace {

// Adding just under one half before the shift rounds to nearest; the luma weights sum to 65536, so
// white gives (255 * 65536 + 32767) >> 16 = 255 and luma never exceeds 255.
constexpr int32_t kHalf = 32767;
// Both chroma weight sets sum to zero, so grey maps to 128; pure blue gives (8355840 + 8421375) >>
// 16 = 255 and yellow (r = g = 255) gives 65535 >> 16 = 0, keeping every result within 0 to 255.
constexpr int32_t kChromaOffset = 128 * 65536 + 32767;

inline int32_t luma(int32_t r, int32_t g, int32_t b) { return (19595 * r + 38470 * g + 7471 * b + kHalf) >> 16; }
inline int32_t chroma_b(int32_t r, int32_t g, int32_t b) {
  return (-11059 * r - 21709 * g + 32768 * b + kChromaOffset) >> 16;
}
inline int32_t chroma_r(int32_t r, int32_t g, int32_t b) {
  return (32768 * r - 27439 * g - 5329 * b + kChromaOffset) >> 16;
}

using GroupFn = void (*)(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*);

}  // namespace

namespace jpeg_detail {

// Each chroma output sums four already rounded per-pixel values, two from each row, then divides
// by 4.
void ycc420_group_scalar(const uint8_t* rgb0, const uint8_t* rgb1, uint8_t* y0, uint8_t* y1, uint8_t* cb,
                         uint8_t* cr) {
  for (int i = 0; i < 8; ++i) {
    int32_t sum_b = 0, sum_r = 0;
    for (int dx = 0; dx < 2; ++dx) {
      const uint8_t* p = rgb0 + (2 * i + dx) * 3;
      const uint8_t* q = rgb1 + (2 * i + dx) * 3;
      y0[2 * i + dx] = static_cast<uint8_t>(luma(p[0], p[1], p[2]));
      y1[2 * i + dx] = static_cast<uint8_t>(luma(q[0], q[1], q[2]));
      sum_b += chroma_b(p[0], p[1], p[2]) + chroma_b(q[0], q[1], q[2]);
      sum_r += chroma_r(p[0], p[1], p[2]) + chroma_r(q[0], q[1], q[2]);
    }
    // The rounding bias alternates between 1 and 2 from one output to the next, so a sum of 6
    // gives 1 on even outputs and 2 on odd ones, and halves do not always round the same way.
    const int32_t bias = 1 + (i & 1);
    cb[i] = static_cast<uint8_t>((sum_b + bias) >> 2);
    cr[i] = static_cast<uint8_t>((sum_r + bias) >> 2);
  }
}

namespace {

// Splits 16 interleaved RGB pixels into three vectors of 16 samples.
[[gnu::target("avx2"), gnu::always_inline]] inline void deinterleave16(const uint8_t* p, __m128i& r, __m128i& g,
                                                                        __m128i& b) {
  // The three loads cover 48 bytes, exactly 16 pixels of 3 bytes.
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
  // Pixel k's red sits at byte 3k: pixels 0 to 5 come from a, 6 to 10 from m, 11 to 15 from c;
  // index -1 zeroes a lane, so the three shuffles can be ORed together.
  r = _mm_or_si128(_mm_or_si128(
          _mm_shuffle_epi8(a, _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)),
          _mm_shuffle_epi8(m, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1))),
      _mm_shuffle_epi8(c, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13)));
  g = _mm_or_si128(_mm_or_si128(
          _mm_shuffle_epi8(a, _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)),
          _mm_shuffle_epi8(m, _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1))),
      _mm_shuffle_epi8(c, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14)));
  b = _mm_or_si128(_mm_or_si128(
          _mm_shuffle_epi8(a, _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)),
          _mm_shuffle_epi8(m, _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1))),
      _mm_shuffle_epi8(c, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15)));
}

// a*x + b*y + c*z + k in 32-bit lanes (8 pixels).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i dot3(__m256i x, __m256i y, __m256i z, int32_t a, int32_t b,
                                                                int32_t c, int32_t k) {
  // The largest product, 32768 * 255, fits in 32 bits, and the arithmetic shift matches the scalar
  // signed >>.
  __m256i s = _mm256_mullo_epi32(x, _mm256_set1_epi32(a));
  s = _mm256_add_epi32(s, _mm256_mullo_epi32(y, _mm256_set1_epi32(b)));
  s = _mm256_add_epi32(s, _mm256_mullo_epi32(z, _mm256_set1_epi32(c)));
  return _mm256_srai_epi32(_mm256_add_epi32(s, _mm256_set1_epi32(k)), 16);
}

struct Ycc16 {
  __m256i y_lo, y_hi, cb_lo, cb_hi, cr_lo, cr_hi;  // pixels 0-7 and 8-15, 32-bit lanes
};

[[gnu::target("avx2"), gnu::always_inline]] inline Ycc16 convert16(const uint8_t* p) {
  __m128i r, g, b;
  deinterleave16(p, r, g, b);
  // Each colour is widened to 32-bit lanes: the low half gives pixels 0 to 7, and shifting by 8
  // bytes gives pixels 8 to 15.
  const __m256i r_lo = _mm256_cvtepu8_epi32(r), r_hi = _mm256_cvtepu8_epi32(_mm_srli_si128(r, 8));
  const __m256i g_lo = _mm256_cvtepu8_epi32(g), g_hi = _mm256_cvtepu8_epi32(_mm_srli_si128(g, 8));
  const __m256i b_lo = _mm256_cvtepu8_epi32(b), b_hi = _mm256_cvtepu8_epi32(_mm_srli_si128(b, 8));
  Ycc16 o;
  o.y_lo = dot3(r_lo, g_lo, b_lo, 19595, 38470, 7471, kHalf);
  o.y_hi = dot3(r_hi, g_hi, b_hi, 19595, 38470, 7471, kHalf);
  o.cb_lo = dot3(r_lo, g_lo, b_lo, -11059, -21709, 32768, kChromaOffset);
  o.cb_hi = dot3(r_hi, g_hi, b_hi, -11059, -21709, 32768, kChromaOffset);
  o.cr_lo = dot3(r_lo, g_lo, b_lo, 32768, -27439, -5329, kChromaOffset);
  o.cr_hi = dot3(r_hi, g_hi, b_hi, 32768, -27439, -5329, kChromaOffset);
  return o;
}

// Stores 16 luma values (0 to 255 in 32-bit lanes) as bytes.
[[gnu::target("avx2"), gnu::always_inline]] inline void store_luma(__m256i lo, __m256i hi, uint8_t* out) {
  // The pack works within 128-bit lanes, giving quadwords lo0-3, hi0-3, lo4-7, hi4-7; permute 0xD8
  // takes quadwords 0, 2, 1, 3 to restore pixel order.
  const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), 0xD8);
  const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
}

// Averages 2 x 2 chroma samples of two rows (16 pixels each) into 8 bytes.
[[gnu::target("avx2"), gnu::always_inline]] inline void store_chroma(__m256i a_lo, __m256i a_hi, __m256i b_lo,
                                                                      __m256i b_hi, uint8_t* out) {
  // Vertical sums of the two rows; hadd then adds neighbouring columns within each 128-bit lane.
  const __m256i lo = _mm256_add_epi32(a_lo, b_lo);
  const __m256i hi = _mm256_add_epi32(a_hi, b_hi);
  // Pair sums come out as outputs 0 1 4 5 | 2 3 6 7; their parities still
  // alternate, so one bias vector serves before the order is restored.
  __m256i sums = _mm256_hadd_epi32(lo, hi);
  // The sums are never negative, so the logical shift gives the same result as the scalar code.
  sums = _mm256_srli_epi32(_mm256_add_epi32(sums, _mm256_setr_epi32(1, 2, 1, 2, 1, 2, 1, 2)), 2);
  sums = _mm256_permute4x64_epi64(sums, 0xD8);
  const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  // Only the low 8 bytes are stored, so the chroma rows get exactly 8 bytes per group.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

}  // namespace

[[gnu::target("avx2")]] void ycc420_group_avx2(const uint8_t* rgb0, const uint8_t* rgb1, uint8_t* y0, uint8_t* y1,
                                               uint8_t* cb, uint8_t* cr) {
  const Ycc16 a = convert16(rgb0);
  const Ycc16 b = convert16(rgb1);
  store_luma(a.y_lo, a.y_hi, y0);
  store_luma(b.y_lo, b.y_hi, y1);
  store_chroma(a.cb_lo, a.cb_hi, b.cb_lo, b.cb_hi, cb);
  store_chroma(a.cr_lo, a.cr_hi, b.cr_lo, b.cr_hi, cr);
}

}  // namespace jpeg_detail

void rgb_to_ycc420_rows(const uint8_t* row0, const uint8_t* row1, uint32_t width, uint8_t* y0, uint8_t* y1, uint8_t* cb, uint8_t* cr) {
  const GroupFn group =
      jpeg_detail::cpu_has_avx2() ? jpeg_detail::ycc420_group_avx2 : jpeg_detail::ycc420_group_scalar;
  // For width 37, whole is 32, and the loop below handles pixels 0 to 31.
  const uint32_t whole = width / 16 * 16;
  uint32_t x = 0;
  // Each 16-pixel group owns 8 chroma samples, so chroma is addressed at x / 2.
  for (; x < whole; x += 16) group(row0 + x * 3, row1 + x * 3, y0 + x, y1 + x, cb + x / 2, cr + x / 2);
  // Widths that are multiples of 16, including 0, end here, before width - 1 below could be used.
  if (x == width) return;
  // The last, partial group and the padding after it: repeat the last pixel.
  uint8_t tail0[48], tail1[48];
  const uint32_t left = width - x;  // 0 to 15
  std::memcpy(tail0, row0 + x * 3, left * 3);
  std::memcpy(tail1, row1 + x * 3, left * 3);
  // For width 37, tail positions 5 to 15 copy pixel 36, so the call below writes luma 32 to 47 and
  // chroma 16 to 23.
  for (uint32_t i = left; i < 16; ++i) {
    std::memcpy(tail0 + i * 3, row0 + (width - 1) * 3, 3);
    std::memcpy(tail1 + i * 3, row1 + (width - 1) * 3, 3);
  }
  group(tail0, tail1, y0 + x, y1 + x, cb + x / 2, cr + x / 2);
}

}  // namespace iw
