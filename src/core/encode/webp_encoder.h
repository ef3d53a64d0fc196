#pragma once
// WebP output through libwebp (8-bit layouts).

#include "core/protocol/core_error.h"
#include "core/protocol/resolve.h"
#include "core/types.h"

namespace iw {

// Encodes an L8, La8, Rgb8 or Rgba8 image (consumed) as a WebP file: grey is
// widened to RGB, alpha kept. The pixels handed to libwebp are released as soon
// as libwebp holds its own copy. libwebp's allocations are not counted against
// the request's memory limit (the dispatcher's pre-check stands in for them);
// the returned bytes are. Failures are EncodeFailed "libwebp: ...".
Result<Bytes> encode_webp(DecodedImage image, const WebpSettings& settings);

// The configuration fields encode_webp sets, read back from libwebp's config
// after set-up and validation (for tests of the settings mapping).
struct WebpConfigFields {
  float quality;
  int method;
  int alpha_quality;
  int use_sharp_yuv;
  int lossless;
  int near_lossless;
  int thread_level;
};
Result<WebpConfigFields> webp_config_fields(const WebpSettings& settings);

}  // namespace iw
