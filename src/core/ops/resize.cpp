#include "core/ops/resize.h"

namespace iw {

Result<DecodedImage> resize_image(DecodedImage, const ResolvedResize&, D4Element, const ResolvedLimits&) {
  return make_error(ErrorKind::Internal, "resize is not available yet");
}

}  // namespace iw
