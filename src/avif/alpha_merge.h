#pragma once
// The alpha item's picture into the RGBA output: the colour check between the
// two pictures' matrices, the scaled alpha samples, and the un-premultiply of
// premultiplied images, row by row in place.

#include <cstddef>
#include <cstdint>

#include "avif/avif_error.h"
#include "avif/picture_planes.h"

namespace iw {

// The matrix class of the primary picture (codes 0, 2 and 3 share class 0).
uint8_t primary_matrix_class(uint8_t matrix_coefficients);

// Passes when the alpha picture declares identity, unspecified or code 3, or
// the same class as the primary; otherwise "alpha image has color info".
AvifStatus check_alpha_color(uint8_t primary_class, uint8_t alpha_matrix_coefficients);

// The output buffer as RGBA pixels of one depth (exactly one pointer set).
struct AlphaTarget {
  uint8_t* rgba8 = nullptr;
  uint16_t* rgba16 = nullptr;
  size_t pixels = 0;
};

// Writes the alpha of an 8-bit alpha plane into every fourth sample of the
// target's whole rows of `width` pixels, then un-premultiplies each row when
// `premultiplied`. `width` must not be 0.
AvifStatus merge_alpha8(AlphaTarget target, uint32_t width, const PlaneView& alpha, bool full_range,
                        bool premultiplied);

// The same for a 10- or 12-bit alpha plane.
AvifStatus merge_alpha16(AlphaTarget target, uint32_t width, const PlaneView& alpha, uint8_t bit_depth,
                         bool full_range, bool premultiplied);

// c = min(floor(c * 255 / a), 255) for R, G and B of pixels with 1 <= a <= 254.
void unpremultiply_rgba8(uint8_t* pixels, size_t count);

// c = min(floor(c * 65535 / a), 65535) for pixels with 1 <= a <= 65534.
void unpremultiply_rgba16(uint16_t* pixels, size_t count);

}  // namespace iw
