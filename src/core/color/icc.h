#pragma once

#include <span>

#include "core/types.h"

namespace iw {

// Converts the image from its embedded profile to sRGB; an unusable profile
// leaves the image unchanged.
DecodedImage convert_to_srgb(DecodedImage image, std::span<const uint8_t> profile);

}  // namespace iw
