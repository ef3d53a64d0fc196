#include "core/ops/resize.h"

namespace iw {

std::optional<ResizeFactor> resize_factor(double, double, const ResolvedResize&, D4Element) {
  return std::nullopt;
}

Result<DecodedImage> resize_image(DecodedImage, const ResolvedResize&, D4Element, const ResolvedLimits&) {
  return make_error(ErrorKind::Internal, "resize is not available yet");
}

}  // namespace iw
