#pragma once
// The PNG writer (8-bit layouts).

#include "core/protocol/core_error.h"
#include "core/protocol/resolve.h"
#include "core/types.h"

namespace iw {

Result<Bytes> encode_png(DecodedImage image, const PngSettings& settings);

}  // namespace iw
