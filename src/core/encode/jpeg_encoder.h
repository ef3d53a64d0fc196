#pragma once
// The built-in baseline JPEG encoder (L8 or Rgb8 input, after flatten_alpha).
// flatten_alpha: La8 becomes L8 and Rgba8 becomes Rgb8 (composited over black);
// L8 and Rgb8 pass unchanged.

#include "core/protocol/core_error.h"
#include "core/protocol/resolve.h"
#include "core/types.h"

namespace iw {

DecodedImage flatten_alpha(DecodedImage image);
Result<Bytes> encode_jpeg(DecodedImage image, const JpegSettings& settings);

}  // namespace iw
