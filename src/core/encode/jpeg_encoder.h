#pragma once
// The built-in baseline JPEG encoder (L8 or Rgb8 input, after flatten_alpha),
// and the two helpers it shares with the mozjpeg path.

#include <cstdint>

#include "core/protocol/core_error.h"
#include "core/protocol/resolve.h"
#include "core/types.h"

namespace iw {

// La8 becomes L8 and Rgba8 becomes Rgb8, composited over black:
// c' = (c * a + 127) div 255. L8 and Rgb8 pass unchanged (same buffer). The
// input's buffer is released before the new image is returned.
DecodedImage flatten_alpha(DecodedImage image);

// Quality 1 to 100 (0 counts as 1, above 100 as 100) to the percentage that
// scales a base quantisation table: 5000 / q below 50, else 200 - 2 q.
uint32_t jpeg_quality_scale(uint32_t quality);

// Writes a baseline JFIF file: SOF0 before both DQT segments, DHT segments in
// the order DC 0, AC 0 (DC 1, AC 1 for colour), one non-interleaved scan per
// component, 4:2:0 for colour, Huffman tables optimised over the image. The
// image is consumed; the quantised blocks of the whole image (about 2 bytes
// per pixel for grey, 2.5 for colour) are held until the file is written.
Result<Bytes> encode_jpeg(DecodedImage image, const JpegSettings& settings);

}  // namespace iw
