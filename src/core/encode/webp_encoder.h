#pragma once
// WebP output through libwebp (8-bit layouts).

#include "core/protocol/core_error.h"
#include "core/protocol/resolve.h"
#include "core/types.h"

namespace iw {

Result<Bytes> encode_webp(DecodedImage image, const WebpSettings& settings);

}  // namespace iw
