#include "core/encode/mozjpeg_encoder.h"

namespace iw {

Result<Bytes> encode_mozjpeg(DecodedImage, const JpegSettings&) {
  return make_error(ErrorKind::Internal, "mozjpeg output is not available yet");
}

}  // namespace iw
