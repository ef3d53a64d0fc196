#pragma once
// The single-frame GIF encoder (8-bit layouts).

#include <cstdint>

#include "core/protocol/core_error.h"
#include "core/protocol/resolve.h"
#include "core/types.h"

namespace iw {

// Encodes an L8, La8, Rgb8 or Rgba8 image (consumed) as a GIF89a file: an
// exact palette when the image has at most 256 distinct RGBA values (fully
// transparent pixels counting as one), a 256-colour NeuQuant palette
// otherwise; fully transparent pixels share one transparent index, every other
// alpha is treated as opaque. Allocations: the RGBA copy (the input's buffer
// is released once it exists), the index image, the LZW codes and the file.
Result<Bytes> encode_gif(DecodedImage image, const GifSettings& settings);

// The quantiser's sample factor for an effort: 1 + 3 x (10 - effort), the
// effort taken within 1 to 10 (10 gives 1, 7 gives 10, 1 gives 28).
int gif_speed(uint8_t effort);

}  // namespace iw
