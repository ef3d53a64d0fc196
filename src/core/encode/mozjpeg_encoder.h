#pragma once
// JPEG output through mozjpeg (L8 or Rgb8 input, after flatten_alpha).

#include "core/protocol/core_error.h"
#include "core/protocol/resolve.h"
#include "core/types.h"

namespace iw {

Result<Bytes> encode_mozjpeg(DecodedImage image, const JpegSettings& settings);

}  // namespace iw
