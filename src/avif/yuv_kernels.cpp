/*
 * Portable row kernels of the YUV converter, plus the processor check that decides whether the
 * AVX2 forms may run. Subsampled chroma rows are first widened by blend_horizontal into 16-bit
 * rows with two entries per sample. convert_row_sub then combines a near row and a far row with
 * luma for each pixel, while 4:4:4 rows go straight to convert_row_444. Both paths end in
 * store_pixel, and the instantiations at the end give other files the 8- and 16-bit, 3- and
 * 4-channel forms.
 */
#include "avif/yuv_kernels.h"

#include <algorithm>

namespace iw::yuv {

namespace {

template <class T, int kChannels>
inline void store_pixel(T* px, const Coeffs& k, int32_t yc, int32_t u, int32_t v) {
  // ky * yc + round is shared by all three channels, so it is computed once per pixel.
  const int32_t base = k.ky * yc + k.round;
  for (int c = 0; c < 3; ++c) {
    const int32_t value = (base + k.ku[c] * u + k.kv[c] * v) >> k.shift;
    // Negative results clamp to 0 and overshoots clamp to max, so the cast to unsigned cannot
    // wrap.
    const uint32_t clamped = static_cast<uint32_t>(std::clamp<int32_t>(value, 0, k.max));
    if constexpr (sizeof(T) == 1) {
      px[c] = static_cast<T>(clamped);
    } else {
      // 16-bit output is spread over the full 16-bit range by the shift pair in Coeffs.
      px[c] = static_cast<T>((clamped << k.wl) | (clamped >> k.wr));
    }
  }
  // Alpha is always written fully opaque.
  if constexpr (kChannels == 4) px[3] = static_cast<T>(sizeof(T) == 1 ? 0xFF : 0xFFFF);
}

template <class T>
inline int32_t luma(T y, const Coeffs& k) {
  // Samples above the mask are clamped before the offset is removed; multiplying by 2^cs instead
  // of shifting keeps the step defined when the difference is negative.
  return (static_cast<int32_t>(std::min<uint32_t>(y, k.mask)) - k.y_offset) * (1 << k.cs);
}

// 3 near + far, halved with rounding for 12 bits, less the centre modulo 2^16;
// the result fits int16.
inline int32_t vertical(uint16_t near, uint16_t far, const Coeffs& k) {
  // Masking to 16 bits matches the 16-bit adds of the AVX2 form. For example, 8-bit chroma that is
  // all 128 blends to 512, so s = 4 x 512 = 2048, and subtracting c_center (128 << 4 = 2048)
  // leaves 0.
  uint32_t s = (3u * near + far) & 0xFFFF;
  // This rounds half up, as _mm256_avg_epu16 does against zero in the AVX2 form.
  if (k.halve) s = (s + 1) >> 1;
  return static_cast<int16_t>(static_cast<uint16_t>(s - k.c_center));
}

}  // namespace

bool have_avx2() { return __builtin_cpu_supports("avx2"); }

template <class T>
void blend_horizontal(const T* src, uint16_t* h, size_t from, size_t to, size_t cw, const Coeffs& k) {
  // Each read is clamped to the mask, so every sum is at most 4 x mask.
  auto at = [&](size_t j) { return std::min<uint32_t>(src[j], k.mask); };
  for (size_t j = from; j < to; ++j) {
    const uint32_t c3 = 3u * at(j);
    // Neighbours past either edge repeat the edge sample. For src {10, 20, 30}, h[0] = 30 + 10 =
    // 40 and h[5] = 90 + 30 = 120.
    h[2 * j] = static_cast<uint16_t>(c3 + at(j == 0 ? 0 : j - 1));
    h[2 * j + 1] = static_cast<uint16_t>(c3 + at(j + 1 < cw ? j + 1 : cw - 1));
  }
}

template <class T, int kChannels>
void convert_row_444(const T* y, const T* u, const T* v, T* out, size_t from, size_t width, const Coeffs& k) {
  for (size_t x = from; x < width; ++x) {
    const int32_t us = static_cast<int32_t>(std::min<uint32_t>(u[x], k.mask)) - k.c_center;
    const int32_t vs = static_cast<int32_t>(std::min<uint32_t>(v[x], k.mask)) - k.c_center;
    store_pixel<T, kChannels>(out + x * kChannels, k, luma(y[x], k), us, vs);
  }
}

template <class T, int kChannels>
void convert_row_sub(const T* y, const uint16_t* u_near, const uint16_t* u_far, const uint16_t* v_near,
                     const uint16_t* v_far, T* out, size_t from, size_t width, const Coeffs& k) {
  for (size_t x = from; x < width; ++x) {
    // The blended rows hold one entry per pixel, so x indexes them directly.
    store_pixel<T, kChannels>(out + x * kChannels, k, luma(y[x], k), vertical(u_near[x], u_far[x], k),
                              vertical(v_near[x], v_far[x], k));
  }
}

// Explicit instantiations let other files link to these templates, which are defined only here.
#define IW_ROW_KERNELS(T, C)                                                                                     \
  template void convert_row_444<T, C>(const T*, const T*, const T*, T*, size_t, size_t, const Coeffs&);          \
  template void convert_row_sub<T, C>(const T*, const uint16_t*, const uint16_t*, const uint16_t*,               \
                                      const uint16_t*, T*, size_t, size_t, const Coeffs&);
template void blend_horizontal(const uint8_t*, uint16_t*, size_t, size_t, size_t, const Coeffs&);
template void blend_horizontal(const uint16_t*, uint16_t*, size_t, size_t, size_t, const Coeffs&);
IW_ROW_KERNELS(uint8_t, 3)
IW_ROW_KERNELS(uint8_t, 4)
IW_ROW_KERNELS(uint16_t, 3)
IW_ROW_KERNELS(uint16_t, 4)
#undef IW_ROW_KERNELS

}  // namespace iw::yuv
