#include "core/encode/encode.h"

namespace iw {

Result<EncodedImage> encode_image(DecodedImage, const EncodeSettings&, const ResolvedLimits&) {
  return make_error(ErrorKind::Internal, "encoding is not available yet");
}

Result<void> check_output_bytes(const ResolvedLimits&, uint64_t) {
  return make_error(ErrorKind::Internal, "encoding is not available yet");
}

}  // namespace iw
