#include "core/orientation/d4.h"

#include <cstdio>
#include <cstdlib>

namespace iw {

// Placeholder until orientation lands: only the identity is supported.
D4Element d4_from_exif(OrientationOp) { return D4Element{}; }
D4Element d4_from_rotate(int32_t) { return D4Element{}; }
D4Element d4_compose(D4Element first, D4Element) { return first; }
OrientationOp d4_to_orientation(D4Element) { return 0; }
bool d4_swaps_axes(D4Element) { return false; }
void apply_d4(DecodedImage&, D4Element) {}

}  // namespace iw
