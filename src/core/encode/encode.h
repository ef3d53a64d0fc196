#pragma once
// Encode dispatch: the two checks made before any encoder runs, the choice of
// encoder, the reply's channel count, and the output-size limit.

#include "core/protocol/core_error.h"
#include "core/protocol/resolve.h"
#include "core/types.h"

namespace iw {

// Encodes the image (consumed; its pixels are released before returning, on
// every path) with the encoder of the settings' variant, after
// check_encode_memory and then check_encode_dimensions. Encoder errors come
// back unchanged. A layout other than the four 8-bit ones is an Internal error.
Result<EncodedImage> encode_image(DecodedImage image, const EncodeSettings& settings,
                                  const ResolvedLimits& limits);

// Bytes per pixel of working memory that the encoder takes outside the
// counting allocator (mozjpeg and libwebp); 0 for the encoders it counts.
uint32_t encode_memory_factor(const EncodeSettings& settings, PixelLayout layout);

// LimitExceeded when width x height x factor (saturating at 2^64 - 1) is
// greater than the whole memory limit.
Result<void> check_encode_memory(uint32_t width, uint32_t height, PixelLayout layout,
                                 const EncodeSettings& settings, const ResolvedLimits& limits);

// LimitExceeded when a side passes the format's largest (JPEG 65500, WebP
// 16383, GIF 65535; PNG has none).
Result<void> check_encode_dimensions(uint32_t width, uint32_t height, const EncodeSettings& settings);

// The "channels" of the reply for the format and the layout entering the encoder.
uint8_t encoded_channels(const EncodeSettings& settings, PixelLayout layout);

// LimitExceeded when the encoded file is longer than limitOutputBytes.
Result<void> check_output_bytes(const ResolvedLimits& limits, uint64_t encoded_length);

}  // namespace iw
