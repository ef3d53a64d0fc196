#pragma once
// The decoding entry for the raster input formats.

#include <optional>
#include <span>

#include "core/protocol/core_error.h"
#include "core/protocol/resolve.h"
#include "core/types.h"

namespace iw {

struct DecodedInput {
  std::optional<Bytes> icc_profile;  // exactly as embedded, unparsed
  uint32_t width = 0;
  uint32_t height = 0;
  bool has_alpha = false;
  InputFormat format = InputFormat::Jpeg;
  OrientationOp orientation = 0;      // 0 to 7
  std::optional<DecodedImage> image;  // present exactly when pixels were asked for
};

// Reads the header facts of `data` (a raster format, never Svg, borrowed and not
// copied here), runs the size and pixel-limit checks and, when `with_pixels`,
// decodes every pixel into one buffer that the returned image owns. The
// embedded image decoders of SVG input call it too, with the request's limits.
Result<DecodedInput> decode_image(std::span<const uint8_t> data, InputFormat format,
                                  const ResolvedLimits& limits, bool with_pixels);

// Refuses a zero-sized image and one of more than limitInputPixels pixels.
Result<void> check_input_pixels(const ResolvedLimits& limits, uint32_t width, uint32_t height);

// A GIF whose pixels are all opaque becomes Rgb8 (a new buffer); every other
// image is returned unchanged.
DecodedImage drop_opaque_gif_alpha(InputFormat format, DecodedImage image);

}  // namespace iw
