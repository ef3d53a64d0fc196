#pragma once
// Encode dispatch and the output-size limit.

#include "core/protocol/core_error.h"
#include "core/protocol/resolve.h"
#include "core/types.h"

namespace iw {

// Encodes the image (consumed; its pixels are released before returning).
Result<EncodedImage> encode_image(DecodedImage image, const EncodeSettings& settings,
                                  const ResolvedLimits& limits);

Result<void> check_output_bytes(const ResolvedLimits& limits, uint64_t encoded_length);

}  // namespace iw
