#pragma once
// Fitting the image to the requested size.

#include <optional>

#include "core/orientation/d4.h"
#include "core/protocol/core_error.h"
#include "core/protocol/resolve.h"
#include "core/types.h"

namespace iw {

// The scale rule shared by resize and SVG rendering: s counts source pixels per
// output pixel; tx and ty are the targets of the x and y axes after the
// orientation's swap (absent when the request does not give them). nullopt
// when the request gives neither width nor height.
struct ResizeFactor {
  double scale = 1.0;
  std::optional<double> tx;
  std::optional<double> ty;
};
std::optional<ResizeFactor> resize_factor(double width, double height, const ResolvedResize& resize,
                                          D4Element orientation);

Result<DecodedImage> resize_image(DecodedImage image, const ResolvedResize& resize,
                                  D4Element orientation, const ResolvedLimits& limits);

}  // namespace iw
