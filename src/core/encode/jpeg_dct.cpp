#include "core/encode/jpeg_dct.h"

#include <immintrin.h>

#include <algorithm>
#include <array>

namespace iw {

namespace {

// Scale factors of the AAN factorisation: cos(k * pi / 16) * sqrt(2) for k > 0.
constexpr double kAanScale[8] = {1.0,         1.387039845, 1.306562965, 1.175875602,
                                 1.0,         0.785694958, 0.541196100, 0.275899379};

// The kernels hold a block transposed after their two passes: position
// u * 8 + v carries the coefficient of row v, column u. kZigzagFromKernel[k] is
// the kernel position of zigzag coefficient k.
constexpr std::array<uint8_t, 64> make_zigzag_from_kernel() {
  std::array<uint8_t, 64> t{};
  for (int k = 0; k < 64; ++k) {
    const int n = kJpegNaturalOrder[k];
    t[k] = static_cast<uint8_t>((n % 8) * 8 + n / 8);
  }
  return t;
}
constexpr std::array<uint8_t, 64> kZigzagFromKernel = make_zigzag_from_kernel();

constexpr float kC4 = 0.707106781f;  // cos(4 pi / 16)
constexpr float kC6 = 0.382683433f;  // cos(6 pi / 16)
constexpr float kC2mC6 = 0.541196100f;
constexpr float kC2pC6 = 1.306562965f;

// One 1-D AAN pass over eight values; T is float or __m256 (eight lanes at
// once, through GCC's vector operators, so the body needs no target of its
// own). Written once so that both kernels perform exactly the same operations.
template <class T>
[[gnu::always_inline]] inline void aan_1d(T& d0, T& d1, T& d2, T& d3, T& d4, T& d5, T& d6, T& d7) {
  const T tmp0 = d0 + d7, tmp7 = d0 - d7;
  const T tmp1 = d1 + d6, tmp6 = d1 - d6;
  const T tmp2 = d2 + d5, tmp5 = d2 - d5;
  const T tmp3 = d3 + d4, tmp4 = d3 - d4;

  // Even part.
  T tmp10 = tmp0 + tmp3;
  const T tmp13 = tmp0 - tmp3;
  T tmp11 = tmp1 + tmp2;
  T tmp12 = tmp1 - tmp2;
  d0 = tmp10 + tmp11;
  d4 = tmp10 - tmp11;
  const T z1 = (tmp12 + tmp13) * kC4;
  d2 = tmp13 + z1;
  d6 = tmp13 - z1;

  // Odd part.
  tmp10 = tmp4 + tmp5;
  tmp11 = tmp5 + tmp6;
  tmp12 = tmp6 + tmp7;
  const T z5 = (tmp10 - tmp12) * kC6;
  const T z2 = tmp10 * kC2mC6 + z5;
  const T z4 = tmp12 * kC2pC6 + z5;
  const T z3 = tmp11 * kC4;
  const T z11 = tmp7 + z3;
  const T z13 = tmp7 - z3;
  d5 = z13 + z2;
  d3 = z13 - z2;
  d1 = z11 + z4;
  d7 = z11 - z4;
}

inline int16_t quantize(float v, float divisor) {
  // Round to nearest, ties to even, as the AVX2 conversion does: adding and
  // removing 1.5 * 2^23 leaves no fraction bits (|v * divisor| stays far below
  // 2^22, since every divisor is at most 1 / 8 of the AAN scale).
  constexpr float kRound = 12582912.0f;
  const float q = (v * divisor + kRound) - kRound;
  return static_cast<int16_t>(std::clamp(q, -1023.0f, 1023.0f));
}

}  // namespace

QuantDivisors make_quant_divisors(const QuantTable& table) {
  QuantDivisors d{};
  for (int row = 0; row < 8; ++row) {
    for (int col = 0; col < 8; ++col) {
      const double q = table[row * 8 + col];
      d.v[col * 8 + row] = static_cast<float>(1.0 / (q * kAanScale[row] * kAanScale[col] * 8.0));
    }
  }
  return d;
}

namespace jpeg_detail {

void fdct_quantize_row_scalar(const uint8_t* src, size_t stride, size_t blocks,
                              const QuantDivisors& divisors, int16_t* coefs, uint64_t* masks) {
  for (size_t b = 0; b < blocks; ++b, src += 8, coefs += 64) {
    float w[8][8];  // w[y][x]
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) w[y][x] = static_cast<float>(static_cast<int>(src[y * stride + x]) - 128);
    // Vertical pass first, then horizontal, as the AVX2 kernel does.
    for (int x = 0; x < 8; ++x)
      aan_1d<float>(w[0][x], w[1][x], w[2][x], w[3][x], w[4][x], w[5][x], w[6][x], w[7][x]);
    for (int y = 0; y < 8; ++y)
      aan_1d<float>(w[y][0], w[y][1], w[y][2], w[y][3], w[y][4], w[y][5], w[y][6], w[y][7]);
    int16_t kernel[64];
    for (int v = 0; v < 8; ++v)
      for (int u = 0; u < 8; ++u) kernel[u * 8 + v] = quantize(w[v][u], divisors.v[u * 8 + v]);
    uint64_t mask = 0;
    for (int k = 0; k < 64; ++k) {
      const int16_t c = kernel[kZigzagFromKernel[k]];
      coefs[k] = c;
      mask |= uint64_t{c != 0} << k;
    }
    masks[b] = mask;
  }
}

namespace {

[[gnu::target("avx2"), gnu::always_inline]] inline __m256 load_row(const uint8_t* p, __m256 bias) {
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)), bias);
}

[[gnu::target("avx2"), gnu::always_inline]] inline void transpose8(__m256& r0, __m256& r1, __m256& r2, __m256& r3,
                                                                    __m256& r4, __m256& r5, __m256& r6, __m256& r7) {
  const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
  const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
  const __m256 t4 = _mm256_unpacklo_ps(r4, r5), t5 = _mm256_unpackhi_ps(r4, r5);
  const __m256 t6 = _mm256_unpacklo_ps(r6, r7), t7 = _mm256_unpackhi_ps(r6, r7);
  const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  r0 = _mm256_permute2f128_ps(s0, s4, 0x20);
  r1 = _mm256_permute2f128_ps(s1, s5, 0x20);
  r2 = _mm256_permute2f128_ps(s2, s6, 0x20);
  r3 = _mm256_permute2f128_ps(s3, s7, 0x20);
  r4 = _mm256_permute2f128_ps(s0, s4, 0x31);
  r5 = _mm256_permute2f128_ps(s1, s5, 0x31);
  r6 = _mm256_permute2f128_ps(s2, s6, 0x31);
  r7 = _mm256_permute2f128_ps(s3, s7, 0x31);
}

// Quantises two kernel rows (16 coefficients) to int16 in order.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i quantize_pair(__m256 a, __m256 b, const float* div) {
  const __m256i qa = _mm256_cvtps_epi32(_mm256_mul_ps(a, _mm256_load_ps(div)));
  const __m256i qb = _mm256_cvtps_epi32(_mm256_mul_ps(b, _mm256_load_ps(div + 8)));
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(qa, qb), 0xD8);
  const __m256i limit = _mm256_set1_epi16(1023);
  return _mm256_max_epi16(_mm256_min_epi16(packed, limit), _mm256_sub_epi16(_mm256_setzero_si256(), limit));
}

}  // namespace

[[gnu::target("avx2")]] void fdct_quantize_row_avx2(const uint8_t* src, size_t stride, size_t blocks,
                                                   const QuantDivisors& divisors, int16_t* coefs,
                                                   uint64_t* masks) {
  const __m256 bias = _mm256_set1_ps(128.0f);
  for (size_t b = 0; b < blocks; ++b, src += 8, coefs += 64) {
    __m256 r0 = load_row(src, bias), r1 = load_row(src + stride, bias);
    __m256 r2 = load_row(src + 2 * stride, bias), r3 = load_row(src + 3 * stride, bias);
    __m256 r4 = load_row(src + 4 * stride, bias), r5 = load_row(src + 5 * stride, bias);
    __m256 r6 = load_row(src + 6 * stride, bias), r7 = load_row(src + 7 * stride, bias);
    aan_1d<__m256>(r0, r1, r2, r3, r4, r5, r6, r7);  // vertical: lanes are columns
    transpose8(r0, r1, r2, r3, r4, r5, r6, r7);
    aan_1d<__m256>(r0, r1, r2, r3, r4, r5, r6, r7);  // horizontal: r_u lane v
    alignas(32) int16_t kernel[64];
    auto* out = reinterpret_cast<__m256i*>(kernel);
    _mm256_store_si256(out + 0, quantize_pair(r0, r1, divisors.v + 0));
    _mm256_store_si256(out + 1, quantize_pair(r2, r3, divisors.v + 16));
    _mm256_store_si256(out + 2, quantize_pair(r4, r5, divisors.v + 32));
    _mm256_store_si256(out + 3, quantize_pair(r6, r7, divisors.v + 48));
    for (int k = 0; k < 64; ++k) coefs[k] = kernel[kZigzagFromKernel[k]];
    // Non-zero mask of the zigzag order: compare, narrow to bytes, movemask.
    const auto* zz = reinterpret_cast<const __m256i*>(coefs);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i e0 = _mm256_cmpeq_epi16(_mm256_loadu_si256(zz + 0), zero);
    const __m256i e1 = _mm256_cmpeq_epi16(_mm256_loadu_si256(zz + 1), zero);
    const __m256i e2 = _mm256_cmpeq_epi16(_mm256_loadu_si256(zz + 2), zero);
    const __m256i e3 = _mm256_cmpeq_epi16(_mm256_loadu_si256(zz + 3), zero);
    const uint32_t lo = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi16(e0, e1), 0xD8)));
    const uint32_t hi = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi16(e2, e3), 0xD8)));
    masks[b] = ~((uint64_t{hi} << 32) | lo);
  }
}

bool cpu_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

}  // namespace jpeg_detail

void fdct_quantize_row(const uint8_t* src, size_t stride, size_t blocks, const QuantDivisors& divisors,
                       int16_t* coefs, uint64_t* masks) {
  if (jpeg_detail::cpu_has_avx2())
    jpeg_detail::fdct_quantize_row_avx2(src, stride, blocks, divisors, coefs, masks);
  else
    jpeg_detail::fdct_quantize_row_scalar(src, stride, blocks, divisors, coefs, masks);
}

}  // namespace iw
