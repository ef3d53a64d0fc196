#pragma once
// Conversion of decoded samples to 8 bits per channel, the depth every later
// stage works on.

#include "core/types.h"

namespace iw {

// Brings the image to 8 bits per sample, keeping its channel set, size and
// colour tag. 8-bit layouts come back as the very same object without a copy;
// 16-bit and float layouts get one new buffer of width x height x channels
// bytes and their own buffer is released. 16-bit samples v become
// (v + 128) div 257; float samples f become 255 when f >= 1 or NaN, otherwise
// round(max(f, 0) x 255) with halves away from zero.
DecodedImage convert_to_8bit(DecodedImage image);

}  // namespace iw
