#pragma once
// Fitting the image to the requested size.

#include "core/orientation/d4.h"
#include "core/protocol/core_error.h"
#include "core/protocol/resolve.h"
#include "core/types.h"

namespace iw {

Result<DecodedImage> resize_image(DecodedImage image, const ResolvedResize& resize,
                                  D4Element orientation, const ResolvedLimits& limits);

}  // namespace iw
