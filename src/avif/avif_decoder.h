#pragma once
// AVIF input: the animated check, the container, and the AvifItemDecoder.

#include <memory>
#include <span>

#include "core/decode/raster_decoder.h"
#include "core/protocol/core_error.h"

namespace iw {

// The AVIF branch of decoder construction: under Reject refuses animated AVIF,
// then parses the container and builds the item decoder. Errors are already
// mapped to CoreErrors. (apply_limits is left to the common end.)
Result<std::unique_ptr<RasterDecoder>> open_avif_decoder(std::span<const uint8_t> data,
                                                         uint64_t max_bytes, AnimatedPolicy animated);

}  // namespace iw
