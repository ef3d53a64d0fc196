#pragma once
// The JPEG decoder over libjpeg-turbo.

#include <memory>
#include <span>

#include "core/decode/raster_decoder.h"

namespace iw {

// Builds a JPEG decoder over a copy of `data` (the decoder keeps the copy) and
// reads the markers up to the first scan. L8 for greyscale files, Rgb8 for every
// other (CMYK and YCCK converted to RGB); ICC from the APP2 segments,
// orientation from the Exif APP1 segment.
CodecResult<std::unique_ptr<RasterDecoder>> open_jpeg_decoder(std::span<const uint8_t> data);

}  // namespace iw
