#pragma once
// Decoder construction by format, with the animated-input policy and the
// request's memory budget.

#include <memory>
#include <span>

#include "core/decode/raster_decoder.h"
#include "core/protocol/core_error.h"
#include "core/types.h"

namespace iw {

// Builds the decoder for `data` (borrowed: it must outlive the decoder) of a
// raster `format` (never Svg), refuses animated input under Reject ("input is
// an animated PNG", ...), and hands the decoder `max_bytes` through
// apply_limits. Errors are already mapped to CoreErrors.
Result<std::unique_ptr<RasterDecoder>> open_decoder(std::span<const uint8_t> data, InputFormat format,
                                                    uint64_t max_bytes, AnimatedPolicy animated);

}  // namespace iw
