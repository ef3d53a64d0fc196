#pragma once
// Orientation as the dihedral group D4: the stored orientation and the requested
// rotation folded into one element and applied to the pixels once.

#include <cstdint>

#include "core/types.h"

namespace iw {

// A 2x2 matrix with entries -1, 0, 1, packed as four signed bytes
// (m00, m01, m10, m11, least significant first), acting on pixel coordinates
// with x to the right and y downward.
struct D4Element {
  uint32_t word = 0;
  friend bool operator==(D4Element, D4Element) = default;
};

inline constexpr D4Element kIdentity{0x01000001};

// Elements by EXIF orientation - 1.
inline constexpr uint32_t EXIF_TO_D4[8] = {0x01000001, 0x010000FF, 0xFF0000FF, 0xFF000001,
                                           0x00010100, 0x0001FF00, 0x00FFFF00, 0x00FF0100};

D4Element d4_from_exif(OrientationOp op);
D4Element d4_from_rotate(int32_t degrees);
// The element that applies `first`, then `then`.
D4Element d4_compose(D4Element first, D4Element then);
// A word outside the eight elements is a program fault.
OrientationOp d4_to_orientation(D4Element e);
// True when the element swaps width and height (m00 is 0).
bool d4_swaps_axes(D4Element e);

// Moves the pixels by `e`. Identity does nothing; the half turn and the two
// mirrors work inside the existing buffer; the four elements that swap width
// and height write one new buffer of the same size, which replaces the old one.
// layout and color are unchanged.
void apply_d4(DecodedImage& image, D4Element e);

}  // namespace iw
