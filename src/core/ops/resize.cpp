#include "core/ops/resize.h"

#include <algorithm>

namespace iw {

std::optional<ResizeFactor> resize_factor(double width, double height, const ResolvedResize& resize,
                                          D4Element orientation) {
  // The targets name the sides of the oriented output; the pixels are oriented
  // after resizing, so a swapping orientation exchanges them here.
  ResizeFactor f;
  const bool swap = d4_swaps_axes(orientation);
  const std::optional<uint32_t>& tx = swap ? resize.height : resize.width;
  const std::optional<uint32_t>& ty = swap ? resize.width : resize.height;
  if (tx) f.tx = *tx;
  if (ty) f.ty = *ty;
  if (!f.tx && !f.ty) return std::nullopt;

  if (f.tx && f.ty) {
    // The smaller ratio: the scaled image covers the target box on both sides.
    f.scale = std::min(width / *f.tx, height / *f.ty);
  } else if (f.tx) {
    f.scale = width / *f.tx;
  } else {
    f.scale = height / *f.ty;
  }
  if (resize.withoutReduction) {
    f.scale = std::min(f.scale, 1.0);
  } else if (resize.withoutEnlargement) {
    f.scale = std::max(f.scale, 1.0);
  }
  return f;
}

Result<DecodedImage> resize_image(DecodedImage, const ResolvedResize&, D4Element, const ResolvedLimits&) {
  return make_error(ErrorKind::Internal, "resize is not available yet");
}

}  // namespace iw
