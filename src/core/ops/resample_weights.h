#pragma once
// Per-output coefficient tables of the convolution resampler, one per axis.

#include <cstdint>
#include <vector>

#include "core/types.h"

namespace iw {

// Kernel value at distance x (in kernel units) and the kernel's half-width.
double resample_kernel_value(ResizeKernel kernel, double x);
double resample_kernel_support(ResizeKernel kernel);

// The taps of every output sample along one axis. Every output has exactly
// `taps` weights (zeros pad the shorter ones), starting at source index
// `start[i]`, with 0 <= start[i] and start[i] + taps <= source length, so the
// row loops need no bounds tests. Weights are normalised to sum to 1.
struct AxisWeights {
  uint32_t taps = 0;
  std::vector<uint32_t> start;  // per output; sources may be wider than 2^31
  std::vector<float> weights;  // out_len x taps, plus 4 zeros so 4-wide loads may run over
};

// Output i samples the source around offset + (i + 0.5) * crop_len / out_len;
// taps outside 0..src_len-1 are dropped and the rest renormalised, so pixels
// beyond the crop box (but inside the image) contribute near its edges.
// When reducing, the kernel is stretched by the reduction factor. The tap
// count is rounded up to a multiple of `tap_multiple` where the source is long
// enough (whole blocks for the vectorised loops). Requires src_len >= 1,
// out_len >= 1, crop_len >= 0, tap_multiple >= 1 and a convolution kernel.
AxisWeights make_axis_weights(ResizeKernel kernel, double offset, double crop_len, uint32_t out_len,
                              uint32_t src_len, uint32_t tap_multiple = 1);

// Source index of every output for the nearest-neighbour method, inside the
// crop box and the image.
std::vector<uint32_t> make_nearest_indices(double offset, double crop_len, uint32_t out_len,
                                           uint32_t src_len);

}  // namespace iw
