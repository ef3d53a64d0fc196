#pragma once
// The row kernels of the YUV converter, in a portable form and an AVX2 form
// that give identical results. Internal to yuv_to_rgb.
//
// The arithmetic, for a d-bit luma sample Y and centred chroma U', V':
//   yc = (min(Y, 2^d - 1) - y_offset) << cs
//   c  = (ky * yc + ku_c * U' + kv_c * V' + round) >> (13 + cs), clamped to [0, 2^d - 1]
// with the gains in units of 2^-13 (int16) and U', V' scaled by 2^cs:
//   4:4:4      U' = min(U, 2^d - 1) - 2^(d - 1)                           (cs = 0)
//   subsampled U' = 3 H_near + H_far - 2^(d - 1 + cs)                     (cs = 4)
// where H is a chroma row blended horizontally (H[2j] = 3 c[j] + c[j - 1],
// H[2j + 1] = 3 c[j] + c[j + 1], edges repeated) and H_near, H_far are the rows
// of the two nearest chroma rows (4:2:0) or the same row twice (4:2:2). For
// 12 bits the 1/16 steps are halved with rounding to stay in 16 bits (cs = 3).
// Every operand fits int16 (d + cs <= 15) and every sum int32: |ky * yc| <=
// 1.17 * 2^28 and |ku * U' + kv * V'| <= 2.29 * 2^28.

#include <cstddef>
#include <cstdint>

namespace iw {
struct YuvFormat;
}

namespace iw::yuv {

struct Coeffs {
  int16_t ky = 0;
  int16_t ku[3] = {0, 0, 0};  // R, G, B
  int16_t kv[3] = {0, 0, 0};
  int16_t y_offset = 0;
  int cs = 0;
  bool halve = false;       // 12-bit subsampled chroma
  int shift = 13;
  int32_t round = 0;        // 2^(12 + cs)
  int16_t max = 255;        // 2^d - 1
  uint16_t mask = 255;      // 2^d - 1, the largest sample read
  uint16_t c_center = 128;  // 2^(d - 1) << cs
  unsigned wl = 0, wr = 0;  // 16-bit widening: (v << wl) | (v >> wr)
};

// The constants of one conversion (not for the identity family).
Coeffs coefficients_for(const YuvFormat& format);

// A chroma row of cw samples blended horizontally into h (2 cw values),
// entries [from, to) of the row.
template <class T>
void blend_horizontal(const T* src, uint16_t* h, size_t from, size_t to, size_t cw, const Coeffs& k);

// Pixels [from, width) of one row.
template <class T, int kChannels>
void convert_row_444(const T* y, const T* u, const T* v, T* out, size_t from, size_t width, const Coeffs& k);
template <class T, int kChannels>
void convert_row_sub(const T* y, const uint16_t* u_near, const uint16_t* u_far, const uint16_t* v_near,
                     const uint16_t* v_far, T* out, size_t from, size_t width, const Coeffs& k);

// True when the processor runs AVX2 code.
bool have_avx2();

// The AVX2 forms, only to be called when have_avx2(): each returns how many
// leading items it did and leaves the rest to the portable form. Rows of at
// least 16 pixels are done whole, narrower ones not at all.
#define IW_TARGET_AVX2 __attribute__((target("avx2")))
// Blends entries [1, end) of the row and returns end (1 when it did none); the
// edges are the portable form's.
template <class T>
IW_TARGET_AVX2 size_t blend_horizontal_avx2(const T* src, uint16_t* h, size_t cw, const Coeffs& k);
template <class T, int kChannels>
IW_TARGET_AVX2 size_t convert_row_444_avx2(const T* y, const T* u, const T* v, T* out, size_t width,
                                           const Coeffs& k);
template <class T, int kChannels>
IW_TARGET_AVX2 size_t convert_row_sub_avx2(const T* y, const uint16_t* u_near, const uint16_t* u_far,
                                           const uint16_t* v_near, const uint16_t* v_far, T* out, size_t width,
                                           const Coeffs& k);

}  // namespace iw::yuv
