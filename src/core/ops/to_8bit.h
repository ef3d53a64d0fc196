#pragma once

#include "core/types.h"

namespace iw {

// Brings the image to 8 bits per sample; 8-bit layouts are returned as they are.
DecodedImage convert_to_8bit(DecodedImage image);

}  // namespace iw
