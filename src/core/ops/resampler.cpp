#include "core/ops/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/ops/resample_rows.h"
#include "core/ops/resample_weights.h"

namespace iw {

std::string_view resample_status_text(ResampleStatus status) {
  switch (status) {
    case ResampleStatus::Ok: return "";
    case ResampleStatus::CropPositionOutOfBounds:
      return "Source cropping option is invalid: Position of the crop box is out of the image boundaries";
    case ResampleStatus::CropSizeOutOfBounds:
      return "Source cropping option is invalid: Size of the crop box is out of the image boundaries";
    case ResampleStatus::CropSizeNegative:
      return "Source cropping option is invalid: Width or height of the crop box is less than zero";
    case ResampleStatus::UnsupportedImage: return "Source or destination image is not supported";
    case ResampleStatus::PixelTypeMismatch: return "Pixel type of source image does not match to destination image";
  }
  return "";
}

namespace {

// True when `size` bytes hold `height` rows of `row_bytes` at `stride`.
bool rows_fit(size_t size, size_t stride, uint32_t height, size_t row_bytes) {
  if (stride < row_bytes) return false;
  // height >= 1 here; (height - 1) * stride + row_bytes without wrapping.
  const unsigned __int128 need = static_cast<unsigned __int128>(height - 1) * stride + row_bytes;
  return need <= size;
}

ResampleStatus validate(const ResampleSource& src, const ResampleDestination& dst, const CropBox& box) {
  if (!layout_is_8bit(src.layout) || !layout_is_8bit(dst.layout) || src.width == 0 || src.height == 0 ||
      dst.width == 0 || dst.height == 0 || src.data == nullptr || dst.data == nullptr) {
    return ResampleStatus::UnsupportedImage;
  }
  if (src.layout != dst.layout) return ResampleStatus::PixelTypeMismatch;
  const size_t bpp = layout_bytes_per_pixel(src.layout);
  if (!rows_fit(src.size, src.stride, src.height, size_t{src.width} * bpp) ||
      !rows_fit(dst.size, dst.stride, dst.height, size_t{dst.width} * bpp)) {
    return ResampleStatus::PixelTypeMismatch;
  }
  // Written so that NaN fails every test.
  if (!(box.left >= 0 && box.top >= 0 && box.left <= src.width && box.top <= src.height)) {
    return ResampleStatus::CropPositionOutOfBounds;
  }
  if (!(box.width >= 0 && box.height >= 0)) return ResampleStatus::CropSizeNegative;
  if (!(box.left + box.width <= src.width && box.top + box.height <= src.height)) {
    return ResampleStatus::CropSizeOutOfBounds;
  }
  return ResampleStatus::Ok;
}

void copy_box(const ResampleSource& src, const ResampleDestination& dst, uint32_t left, uint32_t top) {
  const size_t bpp = layout_bytes_per_pixel(src.layout);
  const size_t row = size_t{dst.width} * bpp;
  for (uint32_t y = 0; y < dst.height; ++y) {
    std::memcpy(dst.data + y * dst.stride, src.data + (size_t{top} + y) * src.stride + left * bpp, row);
  }
}

template <unsigned C>
void nearest_rows(const ResampleSource& src, const ResampleDestination& dst, const std::vector<uint32_t>& xs,
                  const std::vector<uint32_t>& ys) {
  for (uint32_t y = 0; y < dst.height; ++y) {
    const uint8_t* in = src.data + ys[y] * src.stride;
    uint8_t* out = dst.data + y * dst.stride;
    for (uint32_t x = 0; x < dst.width; ++x) {
      const uint8_t* p = in + size_t{xs[x]} * C;
      for (unsigned c = 0; c < C; ++c) out[size_t{x} * C + c] = p[c];
    }
  }
}

void nearest(const ResampleSource& src, const ResampleDestination& dst, const CropBox& box) {
  const std::vector<uint32_t> xs = make_nearest_indices(box.left, box.width, dst.width, src.width);
  const std::vector<uint32_t> ys = make_nearest_indices(box.top, box.height, dst.height, src.height);
  switch (layout_channels(src.layout)) {
    case 1: nearest_rows<1>(src, dst, xs, ys); break;
    case 2: nearest_rows<2>(src, dst, xs, ys); break;
    case 3: nearest_rows<3>(src, dst, xs, ys); break;
    default: nearest_rows<4>(src, dst, xs, ys); break;
  }
}

// Separable convolution. Two orders, the same result up to float rounding:
//  - vertical first: each output row is the weighted sum of its source rows
//    (read straight from the 8-bit image), then filtered horizontally;
//  - horizontal first: each needed source row is filtered horizontally once
//    into a ring of `taps_y` rows, and each output row sums its ring rows.
// Enlargements favour the second (the costly pass becomes the vertical one,
// over contiguous samples); reductions of images without alpha the first; a
// cost estimate decides.
void convolve(const ResampleSource& src, const ResampleDestination& dst, const CropBox& box,
              ResizeKernel kernel, bool premultiply, ResampleTuning::Order order,
              const ResampleRowKernels& k) {
  const unsigned C = layout_channels(src.layout);
  // Whole blocks of four taps for the horizontal loops.
  const AxisWeights wx = make_axis_weights(kernel, box.left, box.width, dst.width, src.width, 4);
  const AxisWeights wy = make_axis_weights(kernel, box.top, box.height, dst.height, src.height);

  // The source columns any output reads; starts never decrease.
  const uint32_t xlo = wx.start.front();
  const size_t span = size_t(wx.start.back() - xlo) + wx.taps;
  std::vector<uint32_t> xstart(wx.start.size());
  for (size_t i = 0; i < xstart.size(); ++i) xstart[i] = wx.start[i] - xlo;
  const size_t rows_used = size_t(wy.start.back() - wy.start.front()) + wy.taps;

  // Relative cost per multiply-add of each loop, measured on the AVX2 code:
  // the vertical loops run over contiguous samples; multiplying by alpha
  // there is repeated for every tap; the horizontal loops gather pixels.
  const double out_w = dst.width, out_h = dst.height, c = C;
  const double vertical_u8 = premultiply ? 2.4 : 1.0;
  const double horizontal = C == 4 ? 1.5 : 2.5;
  const double cost_vertical_first =
      out_h * span * c * wy.taps * vertical_u8 + out_h * out_w * c * wx.taps * horizontal;
  const double cost_horizontal_first = rows_used * out_w * c * wx.taps * horizontal +
                                       out_h * out_w * c * wy.taps + 0.5 * rows_used * span * c;
  // The ring must stay within the working-buffer bound the caller checked.
  const double ring_bytes = static_cast<double>(wy.taps) * (out_w * c + 4) * sizeof(float);
  const bool ring_fits = ring_bytes <= std::max(box.width, 1.0) * out_h * 16.0;
  const size_t out_row = size_t{dst.width} * C;
  std::unique_ptr<float[]> out_f(new float[out_row + 4]);
  const uint8_t* const src_cols = src.data + size_t(xlo) * C;
  const unsigned premultiply_channels = premultiply ? C : 0;

  const bool vertical_first = order == ResampleTuning::Order::Auto
                                  ? !(ring_fits && cost_horizontal_first < cost_vertical_first)
                                  : order == ResampleTuning::Order::VerticalFirst;
  if (vertical_first) {
    std::unique_ptr<float[]> column(new float[span * C + 4]);
    std::vector<const uint8_t*> rows(wy.taps);
    for (uint32_t y = 0; y < dst.height; ++y) {
      for (uint32_t t = 0; t < wy.taps; ++t) rows[t] = src_cols + (size_t(wy.start[y]) + t) * src.stride;
      k.vertical_u8(rows.data(), &wy.weights[size_t{y} * wy.taps], wy.taps, span * C, premultiply_channels,
                    column.get());
      k.horizontal(column.get(), xstart.data(), wx.weights.data(), wx.taps, dst.width, C, out_f.get());
      k.to_u8(out_f.get(), dst.width, C, premultiply, dst.data + y * dst.stride);
    }
    return;
  }

  const size_t slot = out_row + 4;
  std::unique_ptr<float[]> ring(new float[slot * wy.taps]);
  std::unique_ptr<float[]> prepared(new float[span * C + 4]);
  std::vector<const float*> rows(wy.taps);
  int64_t next = wy.start.front();  // first source row not yet in the ring
  for (uint32_t y = 0; y < dst.height; ++y) {
    const int64_t first = wy.start[y];
    const int64_t end = first + wy.taps;
    for (int64_t r = std::max(next, first); r < end; ++r) {
      k.to_float(src_cols + size_t(r) * src.stride, span, C, premultiply, prepared.get());
      k.horizontal(prepared.get(), xstart.data(), wx.weights.data(), wx.taps, dst.width, C,
                   ring.get() + size_t(r % wy.taps) * slot);
    }
    next = std::max(next, end);
    for (uint32_t t = 0; t < wy.taps; ++t) rows[t] = ring.get() + size_t((first + t) % wy.taps) * slot;
    k.vertical_f32(rows.data(), &wy.weights[size_t{y} * wy.taps], wy.taps, out_row, out_f.get());
    k.to_u8(out_f.get(), dst.width, C, premultiply, dst.data + y * dst.stride);
  }
}

}  // namespace

ResampleStatus resample(const ResampleSource& src, const ResampleDestination& dst, const CropBox& box,
                        ResizeKernel kernel, bool multiply_alpha, ResampleTuning tuning) {
  const ResampleStatus status = validate(src, dst, box);
  if (status != ResampleStatus::Ok) return status;

  if (box.left == std::floor(box.left) && box.top == std::floor(box.top) && box.width == dst.width &&
      box.height == dst.height) {
    copy_box(src, dst, static_cast<uint32_t>(box.left), static_cast<uint32_t>(box.top));
    return ResampleStatus::Ok;
  }
  if (kernel == ResizeKernel::Nearest) {
    nearest(src, dst, box);
    return ResampleStatus::Ok;
  }
  const ResampleRowKernels& k =
      tuning.portable ? resample_row_kernels_portable() : resample_row_kernels();
  convolve(src, dst, box, kernel, multiply_alpha && layout_has_alpha(src.layout), tuning.order, k);
  return ResampleStatus::Ok;
}

}  // namespace iw
