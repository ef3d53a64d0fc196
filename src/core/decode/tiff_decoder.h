#pragma once
// The TIFF decoder over libtiff, reading from memory.

#include <memory>
#include <span>

#include "core/decode/raster_decoder.h"

namespace iw {

// Builds a TIFF decoder over `data` (borrowed: it must outlive the decoder) and
// reads the header and the first image directory; later images are never read.
// 8- and 16-bit grey or RGB (with or without alpha) and 32-bit float RGB(A) keep
// their samples; other kinds libtiff can convert (palette, bilevel, CMYK, YCbCr,
// JPEG) arrive as Rgb8, or Rgba8 when the file has alpha. No single libtiff
// allocation may exceed `max_bytes`. libtiff's messages never reach stderr.
CodecResult<std::unique_ptr<RasterDecoder>> open_tiff_decoder(std::span<const uint8_t> data,
                                                              uint64_t max_bytes);

}  // namespace iw
