#include "core/ops/to_8bit.h"

namespace iw {

DecodedImage convert_to_8bit(DecodedImage image) { return image; }

}  // namespace iw
