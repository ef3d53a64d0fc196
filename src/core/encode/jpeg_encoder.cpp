#include "core/encode/jpeg_encoder.h"

namespace iw {

DecodedImage flatten_alpha(DecodedImage image) { return image; }

Result<Bytes> encode_jpeg(DecodedImage, const JpegSettings&) {
  return make_error(ErrorKind::Internal, "JPEG output is not available yet");
}

}  // namespace iw
