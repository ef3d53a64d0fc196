#pragma once
// The WebP decoder over libwebp and its demuxer.

#include <memory>
#include <span>

#include "core/decode/raster_decoder.h"

namespace iw {

struct WebpOpened {
  std::unique_ptr<RasterDecoder> decoder;
  // The file has an extended header ("VP8X") with the animation flag set.
  bool animation_flag = false;
};

// Builds a WebP decoder over `data` (borrowed: it must outlive the decoder) and
// reads the container: canvas size, flags, ICCP and EXIF chunks. Rgb8, or Rgba8
// when the file declares alpha; an animated file delivers its first frame placed
// on a transparent canvas.
CodecResult<WebpOpened> open_webp_decoder(std::span<const uint8_t> data);

}  // namespace iw
