#pragma once
// The single-frame GIF writer (8-bit layouts).

#include "core/protocol/core_error.h"
#include "core/protocol/resolve.h"
#include "core/types.h"

namespace iw {

Result<Bytes> encode_gif(DecodedImage image, const GifSettings& settings);

}  // namespace iw
