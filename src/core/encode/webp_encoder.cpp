#include "core/encode/webp_encoder.h"

namespace iw {

Result<Bytes> encode_webp(DecodedImage, const WebpSettings&) {
  return make_error(ErrorKind::Internal, "WebP output is not available yet");
}

}  // namespace iw
