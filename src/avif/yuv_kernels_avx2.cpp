// The AVX2 forms of the converter's row kernels. Each function carries the
// target attribute, so the file builds without -mavx2 and is only entered
// after have_avx2() said yes.

#include <immintrin.h>

#include "avif/yuv_kernels.h"

#define IW_AVX2 IW_TARGET_AVX2
// Block helpers must inline into their callers: they pass vectors around.
#define IW_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace iw::yuv {

namespace {

// 16 samples as uint16, clamped to the mask.
IW_AVX2_INLINE __m256i load16(const uint8_t* p, __m256i) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
IW_AVX2_INLINE __m256i load16(const uint16_t* p, __m256i mask) {
  return _mm256_min_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), mask);
}

IW_AVX2_INLINE void store_lane(void* at, __m256i v, int lane) {
  _mm_storeu_si128(static_cast<__m128i*>(at), lane == 0 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1));
}

}  // namespace

template <class T>
IW_AVX2 size_t blend_horizontal_avx2(const T* src, uint16_t* h, size_t cw, const Coeffs& k) {
  const __m256i mask = _mm256_set1_epi16(static_cast<int16_t>(k.mask));
  size_t j = 1;
  // Reads src[j - 1] to src[j + 16], all inside the row.
  for (; j + 17 <= cw; j += 16) {
    const __m256i c = load16(src + j, mask);
    const __m256i l = load16(src + j - 1, mask);
    const __m256i r = load16(src + j + 1, mask);
    const __m256i c3 = _mm256_add_epi16(c, _mm256_add_epi16(c, c));
    const __m256i even = _mm256_add_epi16(c3, l);
    const __m256i odd = _mm256_add_epi16(c3, r);
    const __m256i lo = _mm256_unpacklo_epi16(even, odd);  // j 0-3 | 8-11
    const __m256i hi = _mm256_unpackhi_epi16(even, odd);  // j 4-7 | 12-15
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(h + 2 * j), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(h + 2 * j + 16), _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  return j;
}

template size_t blend_horizontal_avx2(const uint8_t*, uint16_t*, size_t, const Coeffs&);
template size_t blend_horizontal_avx2(const uint16_t*, uint16_t*, size_t, const Coeffs&);

namespace {

// The pieces of one 16-pixel block.
struct BlockConstants {
  __m256i zero, mask, y_offset, ky_round, centre, max, one_256;
  __m256i kc[3];
  __m128i cs, shift, wl, wr;
};

IW_AVX2_INLINE BlockConstants block_constants(const Coeffs& k) {
  BlockConstants b;
  b.zero = _mm256_setzero_si256();
  b.mask = _mm256_set1_epi16(static_cast<int16_t>(k.mask));
  b.y_offset = _mm256_set1_epi16(k.y_offset);
  // (yc, 256) pairs times (ky, round / 256) give ky * yc + round in one madd;
  // round is 2^(12 + cs), so round / 256 is whole and fits int16.
  b.one_256 = _mm256_set1_epi16(256);
  b.ky_round = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(k.ky) |
                                                      (static_cast<uint32_t>(k.round >> 8) << 16)));
  b.centre = _mm256_set1_epi16(static_cast<int16_t>(k.c_center));
  b.max = _mm256_set1_epi16(k.max);
#pragma GCC unroll 3
  for (int c = 0; c < 3; ++c) {
    b.kc[c] = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(k.ku[c]) |
                                                     (static_cast<uint32_t>(static_cast<uint16_t>(k.kv[c])) << 16)));
  }
  b.cs = _mm_cvtsi32_si128(k.cs);
  b.shift = _mm_cvtsi32_si128(k.shift);
  b.wl = _mm_cvtsi32_si128(static_cast<int>(k.wl));
  b.wr = _mm_cvtsi32_si128(static_cast<int>(k.wr));
  return b;
}

// The centred chroma of 16 pixels: from the planes (4:4:4) or from two
// horizontally blended rows (subsampled).
template <class T>
IW_AVX2_INLINE __m256i chroma444(const T* p, const BlockConstants& b) {
  return _mm256_sub_epi16(load16(p, b.mask), b.centre);
}
IW_AVX2_INLINE __m256i chroma_sub(const uint16_t* near, const uint16_t* far, const BlockConstants& b, bool halve) {
  const __m256i n = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(near));
  const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(far));
  __m256i s = _mm256_add_epi16(_mm256_add_epi16(n, _mm256_add_epi16(n, n)), f);
  if (halve) s = _mm256_avg_epu16(s, b.zero);  // (s + 1) >> 1 without overflow
  return _mm256_sub_epi16(s, b.centre);
}

// R, G and B of 16 pixels as uint16 (not yet clamped to 2^d - 1), in pixel order.
template <class T>
IW_AVX2_INLINE void block_rgb(const T* y, __m256i us, __m256i vs, const BlockConstants& b, __m256i ch[3]) {
  const __m256i yc = _mm256_sll_epi16(_mm256_sub_epi16(load16(y, b.mask), b.y_offset), b.cs);
  // The in-lane unpacks and the in-lane pack below cancel out, so the packed
  // results come back in pixel order.
  const __m256i y_lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(yc, b.one_256), b.ky_round);
  const __m256i y_hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(yc, b.one_256), b.ky_round);
  const __m256i uv_lo = _mm256_unpacklo_epi16(us, vs);
  const __m256i uv_hi = _mm256_unpackhi_epi16(us, vs);
#pragma GCC unroll 3
  for (int c = 0; c < 3; ++c) {
    const __m256i lo = _mm256_sra_epi32(_mm256_add_epi32(y_lo, _mm256_madd_epi16(uv_lo, b.kc[c])), b.shift);
    const __m256i hi = _mm256_sra_epi32(_mm256_add_epi32(y_hi, _mm256_madd_epi16(uv_hi, b.kc[c])), b.shift);
    ch[c] = _mm256_packus_epi32(lo, hi);  // negatives become 0
  }
}

// Stores the last 12 of 16 bytes exactly (no bytes past them).
IW_AVX2_INLINE void store12(void* at, __m128i v) {
  _mm_storel_epi64(static_cast<__m128i*>(at), v);
  const int32_t last = _mm_extract_epi32(v, 2);
  __builtin_memcpy(static_cast<uint8_t*>(at) + 8, &last, 4);
}

// Writes one block. RGB lane stores write 16 bytes for every 12 they keep;
// with `exact` the last one writes only its 12, so nothing lands past the block.
template <int kChannels>
IW_AVX2_INLINE void store_block8(uint8_t* o, const __m256i ch[3], const BlockConstants& b, bool exact) {
  (void)b;
  // The values are small and non-negative; the packs clamp them to 255.
  const __m256i rb = _mm256_packus_epi16(ch[0], ch[2]);  // R 0-7, B 0-7 | R 8-15, B 8-15
  const __m256i ga = _mm256_packus_epi16(ch[1], _mm256_set1_epi16(255));
  const __m256i rg = _mm256_unpacklo_epi8(rb, ga);   // R G pairs, pixels 0-7 | 8-15
  const __m256i ba = _mm256_unpackhi_epi8(rb, ga);   // B A pairs
  const __m256i lo = _mm256_unpacklo_epi16(rg, ba);  // pixels 0-3 | 8-11
  const __m256i hi = _mm256_unpackhi_epi16(rg, ba);  // pixels 4-7 | 12-15
  if constexpr (kChannels == 4) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
  } else {
    const __m256i drop_alpha = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4,
                                                5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i a = _mm256_shuffle_epi8(lo, drop_alpha);
    const __m256i c = _mm256_shuffle_epi8(hi, drop_alpha);
    store_lane(o, a, 0);
    store_lane(o + 12, c, 0);
    store_lane(o + 24, a, 1);
    if (exact) {
      store12(o + 36, _mm256_extracti128_si256(c, 1));
    } else {
      store_lane(o + 36, c, 1);
    }
  }
}

template <int kChannels>
IW_AVX2_INLINE void store_block16(uint16_t* o, __m256i ch[3], const BlockConstants& b, bool exact) {
#pragma GCC unroll 3
  for (int c = 0; c < 3; ++c) {
    const __m256i v = _mm256_min_epu16(ch[c], b.max);
    ch[c] = _mm256_or_si256(_mm256_sll_epi16(v, b.wl), _mm256_srl_epi16(v, b.wr));
  }
  const __m256i alpha = _mm256_set1_epi16(-1);
  const __m256i rg_lo = _mm256_unpacklo_epi16(ch[0], ch[1]);
  const __m256i rg_hi = _mm256_unpackhi_epi16(ch[0], ch[1]);
  const __m256i ba_lo = _mm256_unpacklo_epi16(ch[2], alpha);
  const __m256i ba_hi = _mm256_unpackhi_epi16(ch[2], alpha);
  // 64-bit RGBA pixels, two per lane.
  const __m256i p0 = _mm256_unpacklo_epi32(rg_lo, ba_lo);  // 0, 1 | 8, 9
  const __m256i p1 = _mm256_unpackhi_epi32(rg_lo, ba_lo);  // 2, 3 | 10, 11
  const __m256i p2 = _mm256_unpacklo_epi32(rg_hi, ba_hi);  // 4, 5 | 12, 13
  const __m256i p3 = _mm256_unpackhi_epi32(rg_hi, ba_hi);  // 6, 7 | 14, 15
  if constexpr (kChannels == 4) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_permute2x128_si256(p0, p1, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 16), _mm256_permute2x128_si256(p2, p3, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), _mm256_permute2x128_si256(p0, p1, 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 48), _mm256_permute2x128_si256(p2, p3, 0x31));
  } else {
    const __m256i drop_alpha = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1, 0, 1, 2, 3,
                                                4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
    const __m256i q0 = _mm256_shuffle_epi8(p0, drop_alpha);
    const __m256i q1 = _mm256_shuffle_epi8(p1, drop_alpha);
    const __m256i q2 = _mm256_shuffle_epi8(p2, drop_alpha);
    const __m256i q3 = _mm256_shuffle_epi8(p3, drop_alpha);
    store_lane(o, q0, 0);
    store_lane(o + 6, q1, 0);
    store_lane(o + 12, q2, 0);
    store_lane(o + 18, q3, 0);
    store_lane(o + 24, q0, 1);
    store_lane(o + 30, q1, 1);
    store_lane(o + 36, q2, 1);
    if (exact) {
      store12(o + 42, _mm256_extracti128_si256(q3, 1));
    } else {
      store_lane(o + 42, q3, 1);
    }
  }
}

template <class T, int kChannels>
IW_AVX2_INLINE void store_block(T* out, size_t x, __m256i ch[3], const BlockConstants& b, bool exact) {
  if constexpr (sizeof(T) == 1) {
    store_block8<kChannels>(out + x * kChannels, ch, b, exact);
  } else {
    store_block16<kChannels>(out + x * kChannels, ch, b, exact);
  }
}

}  // namespace

// Blocks of 16 pixels over the row. The RGB stores of a block may spill into
// the next pixels, so the block whose spill would pass the row's end stores
// exactly, and the last pixels come from one more block ending at the row's
// end, over pixels already written with the same values. (The loops call
// inline helpers rather than a lambda, which would not inherit the target.)
template <class T, int kChannels>
IW_AVX2 size_t convert_row_444_avx2(const T* y, const T* u, const T* v, T* out, size_t width, const Coeffs& k) {
  if (width < 16) return 0;
  const BlockConstants b = block_constants(k);
  constexpr size_t kSpill = kChannels == 4 ? 0 : (sizeof(T) == 1 ? 2 : 1);
  __m256i ch[3];
  size_t x = 0;
  for (; x + 16 <= width; x += 16) {
    block_rgb(y + x, chroma444(u + x, b), chroma444(v + x, b), b, ch);
    store_block<T, kChannels>(out, x, ch, b, x + 16 + kSpill > width);
  }
  if (x < width) {
    x = width - 16;
    block_rgb(y + x, chroma444(u + x, b), chroma444(v + x, b), b, ch);
    store_block<T, kChannels>(out, x, ch, b, true);
  }
  return width;
}

template <class T, int kChannels>
IW_AVX2 size_t convert_row_sub_avx2(const T* y, const uint16_t* un, const uint16_t* uf, const uint16_t* vn,
                                    const uint16_t* vf, T* out, size_t width, const Coeffs& k) {
  if (width < 16) return 0;
  const BlockConstants b = block_constants(k);
  constexpr size_t kSpill = kChannels == 4 ? 0 : (sizeof(T) == 1 ? 2 : 1);
  __m256i ch[3];
  size_t x = 0;
  for (; x + 16 <= width; x += 16) {
    block_rgb(y + x, chroma_sub(un + x, uf + x, b, k.halve), chroma_sub(vn + x, vf + x, b, k.halve), b, ch);
    store_block<T, kChannels>(out, x, ch, b, x + 16 + kSpill > width);
  }
  if (x < width) {
    x = width - 16;
    block_rgb(y + x, chroma_sub(un + x, uf + x, b, k.halve), chroma_sub(vn + x, vf + x, b, k.halve), b, ch);
    store_block<T, kChannels>(out, x, ch, b, true);
  }
  return width;
}

#define IW_ROW_KERNELS(T, C)                                                                                     \
  template size_t convert_row_444_avx2<T, C>(const T*, const T*, const T*, T*, size_t, const Coeffs&);           \
  template size_t convert_row_sub_avx2<T, C>(const T*, const uint16_t*, const uint16_t*, const uint16_t*,        \
                                             const uint16_t*, T*, size_t, const Coeffs&);
IW_ROW_KERNELS(uint8_t, 3)
IW_ROW_KERNELS(uint8_t, 4)
IW_ROW_KERNELS(uint16_t, 3)
IW_ROW_KERNELS(uint16_t, 4)
#undef IW_ROW_KERNELS

}  // namespace iw::yuv
