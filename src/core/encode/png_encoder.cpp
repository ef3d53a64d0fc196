#include "core/encode/png_encoder.h"

namespace iw {

Result<Bytes> encode_png(DecodedImage, const PngSettings&) {
  return make_error(ErrorKind::Internal, "PNG output is not available yet");
}

}  // namespace iw
