#pragma once
// The row loops of the resampler: vertical and horizontal convolution of one
// row, and the conversions between 8-bit samples and the float working rows.
// Each exists as portable code and, on processors with AVX2 and FMA, as a
// vectorised version; `resample_row_kernels` picks once per process.
//
// Working rows hold floats. For images with alpha the colour samples are held
// multiplied by alpha (c x a, alpha itself stays 0 to 255), so that transparent
// pixels carry no colour into a convolution.

#include <cstddef>
#include <cstdint>

namespace iw {

struct ResampleRowKernels {
  // out[i] = sum over k of w[k] * rows[k][i], for i < n samples. With
  // `premultiply_channels` 2 or 4 the rows are La8 or Rgba8 pixels whose
  // colour is multiplied by alpha on the way in (n then counts whole pixels'
  // samples); with 0 samples are taken as they are.
  void (*vertical_u8)(const uint8_t* const* rows, const float* w, uint32_t taps, size_t n,
                      unsigned premultiply_channels, float* out);
  void (*vertical_f32)(const float* const* rows, const float* w, uint32_t taps, size_t n, float* out);
  // For each of out_len output pixels of `channels` samples:
  // out[i] = sum over k < taps of w[i * taps + k] * in[start[i] + k]. `in` must
  // hold one float more than the pixels it is read at, and `out` one float
  // more than out_len pixels (3-channel loops move four floats at a time).
  void (*horizontal)(const float* in, const uint32_t* start, const float* w, uint32_t taps,
                     uint32_t out_len, unsigned channels, float* out);
  // 8-bit pixels to a working row, multiplied by alpha when `premultiply`
  // (channels 2 or 4).
  void (*to_float)(const uint8_t* in, size_t pixels, unsigned channels, bool premultiply, float* out);
  // A working row back to 8-bit pixels: colour divided by alpha when
  // `unpremultiply` (a pixel whose alpha is not above 0 gets colour 0), then
  // every sample rounded and clamped to 0..255.
  void (*to_u8)(const float* in, size_t pixels, unsigned channels, bool unpremultiply, uint8_t* out);
};

// The fastest kernels this processor runs.
const ResampleRowKernels& resample_row_kernels();
// The portable kernels (also the reference the vectorised ones are tested against).
const ResampleRowKernels& resample_row_kernels_portable();
// The vectorised kernels, or nullptr when the processor lacks AVX2 or FMA.
const ResampleRowKernels* resample_row_kernels_avx2();

}  // namespace iw
