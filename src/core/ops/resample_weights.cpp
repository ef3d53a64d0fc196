#include "core/ops/resample_weights.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace iw {

namespace {

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

}  // namespace

double resample_kernel_value(ResizeKernel kernel, double x) {
  const double a = std::fabs(x);
  switch (kernel) {
    case ResizeKernel::Nearest:
      return a < 0.5 ? 1.0 : 0.0;
    case ResizeKernel::Linear:
      return a < 1.0 ? 1.0 - a : 0.0;
    case ResizeKernel::Cubic:
      if (a < 1.0) return (1.5 * a - 2.5) * a * a + 1.0;
      if (a < 2.0) return -0.5 * (((a - 5.0) * a + 8.0) * a - 4.0);
      return 0.0;
    case ResizeKernel::Lanczos3:
      return a < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
  }
  return 0.0;
}

double resample_kernel_support(ResizeKernel kernel) {
  switch (kernel) {
    case ResizeKernel::Nearest: return 0.5;
    case ResizeKernel::Linear: return 1.0;
    case ResizeKernel::Cubic: return 2.0;
    case ResizeKernel::Lanczos3: return 3.0;
  }
  return 1.0;
}

AxisWeights make_axis_weights(ResizeKernel kernel, double offset, double crop_len, uint32_t out_len,
                              uint32_t src_len, uint32_t tap_multiple) {
  const double scale = crop_len / out_len;
  // Reducing: stretch the kernel so that it low-pass filters at the output's
  // sampling rate; enlarging: interpolate with the kernel as it is.
  const double stretch = std::max(scale, 1.0);
  const double support = resample_kernel_support(kernel) * stretch;
  // Taps lie strictly inside (centre - support, centre + support); the count is
  // bounded by the source length, so huge reductions of short axes stay small.
  uint64_t wanted = static_cast<uint64_t>(std::ceil(2.0 * support)) + 1;
  wanted = (wanted + tap_multiple - 1) / tap_multiple * tap_multiple;
  const uint32_t taps = static_cast<uint32_t>(std::min<uint64_t>(wanted, src_len));

  AxisWeights w;
  w.taps = taps;
  w.start.resize(out_len);
  w.weights.assign(size_t{out_len} * taps + 4, 0.0f);
  std::vector<double> row(taps);
  for (uint32_t i = 0; i < out_len; ++i) {
    // Pixel j covers [j, j + 1); its centre is j + 0.5.
    const double centre = offset + (i + 0.5) * scale;
    int64_t lo = static_cast<int64_t>(std::floor(centre - support - 0.5)) + 1;
    int64_t hi = static_cast<int64_t>(std::ceil(centre + support - 0.5)) - 1;  // inclusive
    lo = std::max<int64_t>(lo, 0);
    hi = std::min<int64_t>(hi, int64_t{src_len} - 1);
    // Keep the window no longer than the table; floating error can add one tap.
    hi = std::min<int64_t>(hi, lo + taps - 1);
    double sum = 0.0;
    int64_t count = 0;
    if (lo <= hi) {
      count = hi - lo + 1;
      for (int64_t j = lo; j <= hi; ++j) {
        const double v = resample_kernel_value(kernel, (j + 0.5 - centre) / stretch);
        row[j - lo] = v;
        sum += v;
      }
    }
    if (count == 0 || !(std::fabs(sum) > 1e-9)) {
      // Degenerate window (a zero-length box at the very edge): take the
      // nearest source pixel.
      lo = std::clamp<int64_t>(static_cast<int64_t>(std::floor(centre)), 0, int64_t{src_len} - 1);
      count = 1;
      row[0] = 1.0;
      sum = 1.0;
    }
    // Shift windows that end near the right edge so that every output reads
    // exactly `taps` samples inside the source.
    const int64_t start = std::min<int64_t>(lo, int64_t{src_len} - taps);
    w.start[i] = static_cast<uint32_t>(start);
    float* out = &w.weights[size_t{i} * taps];
    for (int64_t k = 0; k < count; ++k) out[lo - start + k] = static_cast<float>(row[k] / sum);
  }
  return w;
}

std::vector<uint32_t> make_nearest_indices(double offset, double crop_len, uint32_t out_len,
                                           uint32_t src_len) {
  const double scale = crop_len / out_len;
  const int64_t first = std::clamp<int64_t>(static_cast<int64_t>(std::floor(offset)), 0, int64_t{src_len} - 1);
  const int64_t last = std::clamp<int64_t>(static_cast<int64_t>(std::ceil(offset + crop_len)) - 1, first,
                                           int64_t{src_len} - 1);
  std::vector<uint32_t> idx(out_len);
  for (uint32_t i = 0; i < out_len; ++i) {
    const double x = offset + (i + 0.5) * scale;
    idx[i] = static_cast<uint32_t>(std::clamp<int64_t>(static_cast<int64_t>(std::floor(x)), first, last));
  }
  return idx;
}

}  // namespace iw
