#pragma once
// Validated views of a decoded picture's planes: every view's rows lie inside
// the bytes the picture vouches for, so the converters can read without
// further checks.

#include <cstddef>
#include <cstdint>

#include "avif/av1_decoder.h"
#include "avif/avif_error.h"

namespace iw {

// One plane: `count` samples (height x stride) of 8 or 16 bits from `samples`.
struct PlaneView {
  const void* samples = nullptr;
  size_t count = 0;
  uint32_t stride = 0;  // in samples
  uint32_t width = 0;
  uint32_t height = 0;

  const uint8_t* row8(uint32_t y) const { return static_cast<const uint8_t*>(samples) + size_t{y} * stride; }
  // Only for views whose data start at an even address.
  const uint16_t* row16(uint32_t y) const {
    return static_cast<const uint16_t*>(samples) + size_t{y} * stride;
  }
};

enum class ChromaSubsampling : uint8_t { Yuv420 = 0, Yuv422 = 1, Yuv444 = 2, Monochrome = 3 };

struct PicturePlanes {
  enum class Kind : uint8_t { Yuv8 = 0, Mono8 = 1, Yuv16 = 2, Mono16 = 3 };
  Kind kind = Kind::Yuv8;
  ChromaSubsampling subsampling = ChromaSubsampling::Yuv420;
  uint8_t bit_depth = 8;  // 8, 10 or 12
  PlaneView y, u, v;      // u and v only for the colour kinds
};

// Cuts the picture into plane views; every failure is a Usage error.
AvifResult<PicturePlanes> picture_planes(const PictureFacts& picture);

// The 8-bit V plane.
AvifResult<PlaneView> plane_view(const PictureFacts& picture);

// The 16-bit U (index 1) or V (index 2) plane.
AvifResult<PlaneView> plane_view_at(const PictureFacts& picture, int index);

}  // namespace iw
