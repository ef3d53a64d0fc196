/*
 * Builds two tables of the same five row kernels: portable loops, and AVX2/FMA versions that work
 * eight floats per vector and finish each row's leftover samples with scalar code. to_float turns
 * 8-bit pixels into float working rows, premultiplying alpha images. vertical_u8 or vertical_f32
 * combine `taps` rows sample by sample with one weight per row. horizontal combines neighbouring
 * pixels along a row with a weight block per output pixel, and to_u8 divides alpha back out,
 * clamps and rounds. A CPU check cached in a function-local static picks the table once.
 */
#include "core/ops/resample_rows.h"

#include <immintrin.h>

namespace iw {

namespace {

// ---- portable ------------------------------------------------------------

void vertical_u8_portable(const uint8_t* const* rows, const float* w, uint32_t taps, size_t n,
                          unsigned premultiply_channels, float* out) {
  // The output is zeroed first because every tap only adds to it; with taps 0 the row stays zero.
  for (size_t i = 0; i < n; ++i) out[i] = 0.0f;
  const unsigned c = premultiply_channels;
  for (uint32_t k = 0; k < taps; ++k) {
    const uint8_t* r = rows[k];
    const float wk = w[k];
    if (c == 0) {
      for (size_t i = 0; i < n; ++i) out[i] += wk * static_cast<float>(r[i]);
    } else {
      // Steps one pixel at a time, so n must be a multiple of c. Example: an Rgba pixel (100, 50,
      // 0, 128) with weight 0.5 adds 6400, 3200, 0 and 64.
      for (size_t p = 0; p < n; p += c) {
        const float a = r[p + c - 1];
        for (unsigned j = 0; j + 1 < c; ++j) out[p + j] += wk * (static_cast<float>(r[p + j]) * a);
        out[p + c - 1] += wk * a;
      }
    }
  }
}

void vertical_f32_portable(const float* const* rows, const float* w, uint32_t taps, size_t n, float* out) {
  for (size_t i = 0; i < n; ++i) out[i] = 0.0f;
  for (uint32_t k = 0; k < taps; ++k) {
    const float* r = rows[k];
    const float wk = w[k];
    for (size_t i = 0; i < n; ++i) out[i] += wk * r[i];
  }
}

void horizontal_portable(const float* in, const uint32_t* start, const float* w, uint32_t taps,
                         uint32_t out_len, unsigned channels, float* out) {
  // Output pixel i reads `taps` consecutive pixels from input pixel start[i], with its weights at
  // w[i * taps]; acc has four slots, so channels must not exceed 4.
  for (uint32_t i = 0; i < out_len; ++i) {
    const float* p = in + size_t(start[i]) * channels;
    const float* wi = w + size_t{i} * taps;
    float acc[4] = {0, 0, 0, 0};
    for (uint32_t k = 0; k < taps; ++k) {
      for (unsigned j = 0; j < channels; ++j) acc[j] += wi[k] * p[size_t{k} * channels + j];
    }
    for (unsigned j = 0; j < channels; ++j) out[size_t{i} * channels + j] = acc[j];
  }
}

void to_float_portable(const uint8_t* in, size_t pixels, unsigned channels, bool premultiply, float* out) {
  const size_t n = pixels * channels;
  if (!premultiply) {
    for (size_t i = 0; i < n; ++i) out[i] = in[i];
    return;
  }
  // Premultiplied colour spans 0 to 65025 while alpha keeps 0 to 255. Example: La (200, 128)
  // becomes (25600, 128).
  for (size_t p = 0; p < n; p += channels) {
    const float a = in[p + channels - 1];
    for (unsigned j = 0; j + 1 < channels; ++j) out[p + j] = static_cast<float>(in[p + j]) * a;
    out[p + channels - 1] = a;
  }
}

// Clamps to 0..255 and rounds to nearest; NaN gives 0.
inline uint8_t to_sample(float v) {
  // A NaN fails both comparisons and ends as 0; lrintf then rounds halves to even in the default
  // rounding mode, so 2.5 gives 2 and 3.5 gives 4.
  v = v > 0.0f ? v : 0.0f;
  v = v < 255.0f ? v : 255.0f;
  return static_cast<uint8_t>(__builtin_lrintf(v));
}

void to_u8_portable(const float* in, size_t pixels, unsigned channels, bool unpremultiply, uint8_t* out) {
  const size_t n = pixels * channels;
  if (!unpremultiply) {
    for (size_t i = 0; i < n; ++i) out[i] = to_sample(in[i]);
    return;
  }
  for (size_t p = 0; p < n; p += channels) {
    const float a = in[p + channels - 1];
    // Alpha 0 or NaN gives inv 0 and so colour 0, with no division. Example: (6400, 3200, 0, 64)
    // becomes (100, 50, 0, 64).
    const float inv = a > 0.0f ? 1.0f / a : 0.0f;
    for (unsigned j = 0; j + 1 < channels; ++j) out[p + j] = to_sample(in[p + j] * inv);
    out[p + channels - 1] = to_sample(a);
  }
}

// The initialiser order must follow the field order of ResampleRowKernels.
constexpr ResampleRowKernels kPortable{vertical_u8_portable, vertical_f32_portable, horizontal_portable,
                                       to_float_portable, to_u8_portable};

// ---- AVX2 + FMA ----------------------------------------------------------
//
// Eight floats at a time. Row lengths need not be multiples of eight: the
// portable code finishes each row, so no load runs past a row except where
// the contract above allows it.

#define IW_AVX2 __attribute__((target("avx2,fma")))

IW_AVX2 inline __m256 load8_u8(const uint8_t* p) {
  // Reads exactly eight bytes, zero-extends them to 32-bit integers and converts those to eight
  // floats.
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// Multiplies the colour lanes of eight samples by their pixel's alpha.
template <unsigned C>
IW_AVX2 inline __m256 premultiply8(__m256 v) {
  static_assert(C == 2 || C == 4);
  const __m256 one = _mm256_set1_ps(1.0f);
  if constexpr (C == 4) {
    // Eight samples are two Rgba pixels, one per 128-bit lane; 0xFF copies each lane's alpha to
    // all four places, and mask 0x88 puts 1.0 at the alpha places so alpha is not squared.
    return _mm256_mul_ps(v, _mm256_blend_ps(_mm256_permute_ps(v, 0xFF), one, 0x88));
  } else {
    // Eight samples are four La pixels; 0xF5 picks elements 1, 1, 3, 3 per lane, pairing each grey
    // with its alpha, and 0xAA keeps 1.0 for alpha. Both forms need p on a pixel boundary.
    return _mm256_mul_ps(v, _mm256_blend_ps(_mm256_permute_ps(v, 0xF5), one, 0xAA));
  }
}

template <unsigned C>
IW_AVX2 inline __m256 load8_pixels(const uint8_t* p) {
  if constexpr (C == 0) {
    return load8_u8(p);
  } else {
    return premultiply8<C>(load8_u8(p));
  }
}

// Eight samples of a row as floats: 8-bit rows (alpha-premultiplied when C is
// 2 or 4) and float rows.
template <unsigned C>
struct LoadU8 {
  IW_AVX2 __m256 operator()(const uint8_t* p) const { return load8_pixels<C>(p); }
};
struct LoadF32 {
  IW_AVX2 __m256 operator()(const float* p) const { return _mm256_loadu_ps(p); }
};

// The weighted sum of the `taps` rows for the first samples, eight at a time
// (32 while they last); returns how many were done, the largest multiple of 8
// not above n.
template <typename T, typename Load>
IW_AVX2 size_t vertical_avx2_body(const T* const* rows, const float* w, uint32_t taps, size_t n, float* out,
                                  Load load) {
  size_t i = 0;
  // Four independent accumulators per 32 samples keep several FMA chains in flight; every row is
  // read from offset i, so each must hold at least n samples.
  for (; i + 32 <= n; i += 32) {
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    for (uint32_t k = 0; k < taps; ++k) {
      const T* r = rows[k] + i;
      const __m256 wk = _mm256_broadcast_ss(w + k);
      a0 = _mm256_fmadd_ps(load(r), wk, a0);
      a1 = _mm256_fmadd_ps(load(r + 8), wk, a1);
      a2 = _mm256_fmadd_ps(load(r + 16), wk, a2);
      a3 = _mm256_fmadd_ps(load(r + 24), wk, a3);
    }
    _mm256_storeu_ps(out + i, a0);
    _mm256_storeu_ps(out + i + 8, a1);
    _mm256_storeu_ps(out + i + 16, a2);
    _mm256_storeu_ps(out + i + 24, a3);
  }
  // Example n = 45: the loop above covers samples 0 to 31, this one 32 to 39, and 40 is returned,
  // leaving five samples to the caller.
  for (; i + 8 <= n; i += 8) {
    __m256 a0 = _mm256_setzero_ps();
    for (uint32_t k = 0; k < taps; ++k) {
      a0 = _mm256_fmadd_ps(load(rows[k] + i), _mm256_broadcast_ss(w + k), a0);
    }
    _mm256_storeu_ps(out + i, a0);
  }
  return i;
}

IW_AVX2 void vertical_u8_avx2(const uint8_t* const* rows, const float* w, uint32_t taps, size_t n,
                              unsigned premultiply_channels, float* out) {
  size_t done;
  switch (premultiply_channels) {
    case 2: done = vertical_avx2_body(rows, w, taps, n, out, LoadU8<2>{}); break;
    case 4: done = vertical_avx2_body(rows, w, taps, n, out, LoadU8<4>{}); break;
    default: done = vertical_avx2_body(rows, w, taps, n, out, LoadU8<0>{}); break;
  }
  // The last few samples (whole pixels), one at a time.
  const unsigned c = premultiply_channels;
  // done is a multiple of 8, hence of 2 and 4, so the tail starts on a pixel. Example c = 4, i =
  // 41: a colour sample, multiplied by the alpha at 40 + 3 = 43.
  for (size_t i = done; i < n; ++i) {
    const bool colour = c != 0 && (i % c) != c - 1;
    float acc = 0.0f;
    for (uint32_t k = 0; k < taps; ++k) {
      const uint8_t* r = rows[k];
      float v = r[i];
      if (colour) v *= static_cast<float>(r[i - i % c + c - 1]);
      acc += w[k] * v;
    }
    out[i] = acc;
  }
}

IW_AVX2 void vertical_f32_avx2(const float* const* rows, const float* w, uint32_t taps, size_t n, float* out) {
  size_t i = vertical_avx2_body(rows, w, taps, n, out, LoadF32{});
  for (; i < n; ++i) {
    float acc = 0.0f;
    for (uint32_t k = 0; k < taps; ++k) acc += w[k] * rows[k][i];
    out[i] = acc;
  }
}

// Adds the high 128-bit half onto the low, then lanes 2 and 3 onto 0 and 1, then lane 1 onto 0,
// giving the sum of all eight floats in lane 0.
IW_AVX2 inline float hsum(__m256 v) {
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_movehdup_ps(s));
  return _mm_cvtss_f32(s);
}

IW_AVX2 void horizontal_avx2(const float* in, const uint32_t* start, const float* w, uint32_t taps,
                             uint32_t out_len, unsigned channels, float* out) {
  switch (channels) {
    case 4: {
      // Two taps per vector: pixel k in the low half, pixel k+1 in the high half.
      const __m256i lo2 = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
      // Only indices 0 to 3 are used, so the undefined upper half left by the 128-to-256 casts is
      // never read. lo2 gives pixel k weight w[k] and pixel k+1 weight w[k+1]; hi2 does the same
      // for w[k+2] and w[k+3].
      const __m256i hi2 = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
      for (uint32_t i = 0; i < out_len; ++i) {
        const float* p = in + size_t(start[i]) * 4;
        const float* wi = w + size_t{i} * taps;
        // Four accumulators: the FMA latency, not its throughput, bounds a
        // single chain.
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        uint32_t k = 0;
        for (; k + 8 <= taps; k += 8) {
          const __m256 w4 = _mm256_castps128_ps256(_mm_loadu_ps(wi + k));
          const __m256 w8 = _mm256_castps128_ps256(_mm_loadu_ps(wi + k + 4));
          a0 = _mm256_fmadd_ps(_mm256_loadu_ps(p + 4 * k), _mm256_permutevar8x32_ps(w4, lo2), a0);
          a1 = _mm256_fmadd_ps(_mm256_loadu_ps(p + 4 * k + 8), _mm256_permutevar8x32_ps(w4, hi2), a1);
          a2 = _mm256_fmadd_ps(_mm256_loadu_ps(p + 4 * k + 16), _mm256_permutevar8x32_ps(w8, lo2), a2);
          a3 = _mm256_fmadd_ps(_mm256_loadu_ps(p + 4 * k + 24), _mm256_permutevar8x32_ps(w8, hi2), a3);
        }
        // Leftover taps go in a block of four, then a pair, then singly. Example taps = 7: no pass
        // of eight, taps 0 to 3 here, 4 and 5 as a pair, and 6 in the scalar loop.
        if (k + 4 <= taps) {
          const __m256 w4 = _mm256_castps128_ps256(_mm_loadu_ps(wi + k));
          a0 = _mm256_fmadd_ps(_mm256_loadu_ps(p + 4 * k), _mm256_permutevar8x32_ps(w4, lo2), a0);
          a1 = _mm256_fmadd_ps(_mm256_loadu_ps(p + 4 * k + 8), _mm256_permutevar8x32_ps(w4, hi2), a1);
          k += 4;
        }
        if (k + 2 <= taps) {
          // Low half holds w[k] four times, high half w[k+1], matching pixels k and k+1 in one
          // load.
          const __m256 w2 = _mm256_setr_m128(_mm_broadcast_ss(wi + k), _mm_broadcast_ss(wi + k + 1));
          a2 = _mm256_fmadd_ps(_mm256_loadu_ps(p + 4 * k), w2, a2);
          k += 2;
        }
        a0 = _mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3));
        // Adding the two halves merges the even-pixel and odd-pixel partial sums into one sum per
        // channel.
        __m128 r = _mm_add_ps(_mm256_castps256_ps128(a0), _mm256_extractf128_ps(a0, 1));
        for (; k < taps; ++k) r = _mm_fmadd_ps(_mm_loadu_ps(p + 4 * k), _mm_set1_ps(wi[k]), r);
        _mm_storeu_ps(out + size_t{i} * 4, r);
      }
      return;
    }
    case 3: {
      // Four floats per tap (the fourth belongs to the next pixel and is
      // dropped), two accumulators to hide the FMA latency.
      for (uint32_t i = 0; i < out_len; ++i) {
        // Each tap's load takes pixel k's three floats plus the first of pixel k+1; on the last
        // tap that read passes the pixels by one float, which is why `in` needs one extra.
        const float* p = in + size_t(start[i]) * 3;
        const float* wi = w + size_t{i} * taps;
        __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        uint32_t k = 0;
        for (; k + 4 <= taps; k += 4) {
          a0 = _mm_fmadd_ps(_mm_loadu_ps(p + 3 * k), _mm_broadcast_ss(wi + k), a0);
          a1 = _mm_fmadd_ps(_mm_loadu_ps(p + 3 * k + 3), _mm_broadcast_ss(wi + k + 1), a1);
          a2 = _mm_fmadd_ps(_mm_loadu_ps(p + 3 * k + 6), _mm_broadcast_ss(wi + k + 2), a2);
          a3 = _mm_fmadd_ps(_mm_loadu_ps(p + 3 * k + 9), _mm_broadcast_ss(wi + k + 3), a3);
        }
        for (; k < taps; ++k) a0 = _mm_fmadd_ps(_mm_loadu_ps(p + 3 * k), _mm_broadcast_ss(wi + k), a0);
        // The fourth stored float lands on pixel i+1's first slot and is overwritten on the next
        // pass because i ascends; after the last pixel it falls into the extra float `out` must
        // hold.
        _mm_storeu_ps(out + size_t{i} * 3, _mm_add_ps(_mm_add_ps(a0, a1), _mm_add_ps(a2, a3)));
      }
      return;
    }
    case 2: {
      for (uint32_t i = 0; i < out_len; ++i) {
        const float* p = in + size_t(start[i]) * 2;
        const float* wi = w + size_t{i} * taps;
        __m128 a0 = _mm_setzero_ps();
        uint32_t k = 0;
        for (; k + 2 <= taps; k += 2) {
          // The two weights fill the low 64 bits; unpacklo makes (w[k], w[k], w[k+1], w[k+1]) to
          // match grey and alpha of pixels k and k+1.
          const __m128 w2 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(wi + k)));
          a0 = _mm_fmadd_ps(_mm_loadu_ps(p + 2 * k), _mm_unpacklo_ps(w2, w2), a0);
        }
        float l = 0.0f, a = 0.0f;
        if (k < taps) {
          l = wi[k] * p[2 * k];
          a = wi[k] * p[2 * k + 1];
        }
        // Lanes 2 and 3 hold the pixel-k+1 sums; folding them onto lanes 0 and 1 leaves the grey
        // total in lane 0 and alpha in lane 1.
        a0 = _mm_add_ps(a0, _mm_movehl_ps(a0, a0));
        out[size_t{i} * 2] = _mm_cvtss_f32(a0) + l;
        out[size_t{i} * 2 + 1] = _mm_cvtss_f32(_mm_shuffle_ps(a0, a0, 1)) + a;
      }
      return;
    }
    default: {
      for (uint32_t i = 0; i < out_len; ++i) {
        // With one channel start[i] is already a float offset, and samples and weights both load
        // eight at a time.
        const float* p = in + start[i];
        const float* wi = w + size_t{i} * taps;
        __m256 a0 = _mm256_setzero_ps();
        uint32_t k = 0;
        for (; k + 8 <= taps; k += 8) a0 = _mm256_fmadd_ps(_mm256_loadu_ps(p + k), _mm256_loadu_ps(wi + k), a0);
        float acc = hsum(a0);
        for (; k < taps; ++k) acc += wi[k] * p[k];
        out[i] = acc;
      }
      return;
    }
  }
}

IW_AVX2 void to_float_avx2(const uint8_t* in, size_t pixels, unsigned channels, bool premultiply, float* out) {
  const size_t n = pixels * channels;
  size_t i = 0;
  if (!premultiply) {
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, load8_u8(in + i));
  } else if (channels == 4) {
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, premultiply8<4>(load8_u8(in + i)));
  } else {
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, premultiply8<2>(load8_u8(in + i)));
  }
  // The rest: whole pixels when premultiplying (blocks of eight start on pixel
  // boundaries for 2 and 4 channels), plain samples otherwise.
  if (i < n) {
    // Example without premultiplication: five Rgb pixels give n = 15; the vector loop converts 8
    // samples and the portable call the other 7 as single-channel samples.
    if (premultiply) {
      to_float_portable(in + i, (n - i) / channels, channels, true, out + i);
    } else {
      to_float_portable(in + i, n - i, 1, false, out + i);
    }
  }
}

// Rounds eight floats (already clamped to 0..255) to bytes.
IW_AVX2 inline void store8_u8(uint8_t* out, __m256 v) {
  // cvtps rounds in the current mode, ties to even by default as lrintf does in to_sample; the
  // saturating packs then narrow to 16 and 8 bits, changing nothing for values already in 0 to
  // 255.
  const __m256i r = _mm256_cvtps_epi32(v);
  const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(w, w));
}

template <unsigned C>
IW_AVX2 inline __m256 unpremultiply8(__m256 v) {
  const __m256 a = C == 4 ? _mm256_permute_ps(v, 0xFF) : _mm256_permute_ps(v, 0xF5);
  // The ordered greater-than mask is all ones only where alpha is above 0, so the AND clears 1/a
  // where alpha is 0 (infinity) or NaN, giving colour 0 as the portable code does; the blend then
  // takes alpha back from v unchanged.
  const __m256 inv = _mm256_and_ps(_mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_GT_OQ),
                                   _mm256_div_ps(_mm256_set1_ps(1.0f), a));
  return _mm256_blend_ps(_mm256_mul_ps(v, inv), v, C == 4 ? 0x88 : 0xAA);
}

IW_AVX2 inline __m256 clamp255(__m256 v) {
  // max first: with a NaN in v, max returns its second operand, 0.
  return _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
}

IW_AVX2 void to_u8_avx2(const float* in, size_t pixels, unsigned channels, bool unpremultiply, uint8_t* out) {
  const size_t n = pixels * channels;
  size_t i = 0;
  if (!unpremultiply) {
    for (; i + 8 <= n; i += 8) store8_u8(out + i, clamp255(_mm256_loadu_ps(in + i)));
  } else if (channels == 4) {
    for (; i + 8 <= n; i += 8) store8_u8(out + i, clamp255(unpremultiply8<4>(_mm256_loadu_ps(in + i))));
  } else {
    for (; i + 8 <= n; i += 8) store8_u8(out + i, clamp255(unpremultiply8<2>(_mm256_loadu_ps(in + i))));
  }
  if (i < n) {
    if (unpremultiply) {
      to_u8_portable(in + i, (n - i) / channels, channels, true, out + i);
    } else {
      to_u8_portable(in + i, n - i, 1, false, out + i);
    }
  }
}

constexpr ResampleRowKernels kAvx2{vertical_u8_avx2, vertical_f32_avx2, horizontal_avx2, to_float_avx2,
                                   to_u8_avx2};

bool has_avx2() {
  // __builtin_cpu_init fills the data __builtin_cpu_supports reads; both features are required
  // because the kernels use FMA as well as AVX2.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

}  // namespace

const ResampleRowKernels& resample_row_kernels_portable() { return kPortable; }

const ResampleRowKernels* resample_row_kernels_avx2() {
  // The function-local static runs detection once per process on the first call, with thread-safe
  // initialisation.
  static const bool ok = has_avx2();
  return ok ? &kAvx2 : nullptr;
}

const ResampleRowKernels& resample_row_kernels() {
  const ResampleRowKernels* fast = resample_row_kernels_avx2();
  return fast ? *fast : kPortable;
}

}  // namespace iw
