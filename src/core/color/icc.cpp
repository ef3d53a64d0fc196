#include "core/color/icc.h"

namespace iw {

DecodedImage convert_to_srgb(DecodedImage image, std::span<const uint8_t>) { return image; }

}  // namespace iw
