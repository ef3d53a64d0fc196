#include "core/encode/gif/gif_encoder.h"

namespace iw {

Result<Bytes> encode_gif(DecodedImage, const GifSettings&) {
  return make_error(ErrorKind::Internal, "GIF output is not available yet");
}

}  // namespace iw
