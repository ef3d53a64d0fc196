#pragma once
// The image resampler: a source crop box with fractional position, resampled
// onto a whole destination image by nearest neighbour or by separable
// convolution, colour premultiplied by alpha around the convolution.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/types.h"

namespace iw {

struct ResampleSource {
  const uint8_t* data = nullptr;
  size_t size = 0;       // bytes available at data
  size_t stride = 0;     // bytes from one row to the next
  uint32_t width = 0;
  uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgb8;
};

struct ResampleDestination {
  uint8_t* data = nullptr;
  size_t size = 0;
  size_t stride = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgb8;
};

// Source pixels, fractional; the box must lie inside the source image.
struct CropBox {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
};

enum class ResampleStatus : uint8_t {
  Ok,
  CropPositionOutOfBounds,
  CropSizeOutOfBounds,
  CropSizeNegative,
  UnsupportedImage,
  PixelTypeMismatch,
};

// The resampler's own text for a status ("" for Ok).
std::string_view resample_status_text(ResampleStatus status);

// How to run the convolution: which row loops and which pass first. The
// defaults pick the fastest; tests force each choice to check all of them
// against a reference.
struct ResampleTuning {
  enum class Order : uint8_t { Auto, VerticalFirst, HorizontalFirst };
  bool portable = false;
  Order order = Order::Auto;
};

// Resamples `box` of `src` onto all of `dst` (8-bit layouts, the same on both
// sides). Writes every destination byte; allocates only working rows and
// coefficient tables (at most about box width x destination height x 16
// bytes). With `multiply_alpha` the colour of La8 and Rgba8 images is
// multiplied by alpha before the convolution and divided after it. A box with
// whole-number position and the destination's size is copied unchanged.
ResampleStatus resample(const ResampleSource& src, const ResampleDestination& dst, const CropBox& box,
                        ResizeKernel kernel, bool multiply_alpha, ResampleTuning tuning = {});

}  // namespace iw
