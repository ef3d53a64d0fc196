/*
 * Represents each orientation as a 2x2 integer matrix, packed one signed byte per entry into a
 * 32-bit word, and builds one from an EXIF orientation code or a rotation angle through lookup
 * tables. Two orientations combine by matrix product. d4_to_orientation maps a matrix back to an
 * operation code by table search, and apply_d4 uses that code to rearrange the pixels: in place
 * when the size is kept, otherwise into a new buffer with width and height exchanged.
 */
#include "core/orientation/d4.h"

#include <cstdio>
#include <cstdlib>

#include "core/orientation/pixel_ops.h"

namespace iw {

namespace {

// The cast to int8_t sign-extends the byte, so an entry stored as -1 reads back negative.
int entry(D4Element e, int index) { return static_cast<int8_t>(e.word >> (8 * index)); }

uint32_t pack(int m00, int m01, int m10, int m11) {
  return uint32_t{static_cast<uint8_t>(m00)} | uint32_t{static_cast<uint8_t>(m01)} << 8 |
         uint32_t{static_cast<uint8_t>(m10)} << 16 | uint32_t{static_cast<uint8_t>(m11)} << 24;
}

}  // namespace

// op & 7 keeps the index in 0..7; the EXIF value is 1-based, hence the -1.
D4Element d4_from_exif(OrientationOp op) { return D4Element{EXIF_TO_D4[ORIENTATION_TO_EXIF[op & 7] - 1]}; }

D4Element d4_from_rotate(int32_t degrees) {
  // Brings negative angles into 0..359: -90 % 360 is -90, plus 360 gives 270. Any other remainder,
  // such as 45, gives the identity.
  const int32_t r = ((degrees % 360) + 360) % 360;
  switch (r) {
    case 90: return D4Element{EXIF_TO_D4[5]};   // QuarterTurnCw
    case 180: return D4Element{EXIF_TO_D4[2]};  // HalfTurn
    case 270: return D4Element{EXIF_TO_D4[7]};  // QuarterTurnCcw
    default: return kIdentity;
  }
}

D4Element d4_compose(D4Element first, D4Element then) {
  const int a00 = entry(first, 0), a01 = entry(first, 1), a10 = entry(first, 2), a11 = entry(first, 3);
  const int b00 = entry(then, 0), b01 = entry(then, 1), b10 = entry(then, 2), b11 = entry(then, 3);
  // The product is `then` times `first`, so a vector is moved by `first` before `then`.
  return D4Element{pack(b00 * a00 + b01 * a10, b00 * a01 + b01 * a11, b10 * a00 + b11 * a10,
                        b10 * a01 + b11 * a11)};
}

OrientationOp d4_to_orientation(D4Element e) {
  // EXIF value - 1 of each element, then its OrientationOp.
  static constexpr OrientationOp kExifToOp[8] = {0, 4, 2, 5, 6, 1, 7, 3};
  for (int i = 0; i < 8; ++i) {
    if (EXIF_TO_D4[i] == e.word) return kExifToOp[i];
  }
  std::fputs("D4 is closed under composition\n", stderr);
  std::abort();
}

bool d4_swaps_axes(D4Element e) { return entry(e, 0) == 0; }

void apply_d4(DecodedImage& image, D4Element e) {
  const OrientationOp op = d4_to_orientation(e);
  if (op == 0) return;
  const size_t pixel_bytes = layout_bytes_per_pixel(image.layout);
  const uint32_t w = image.width, h = image.height;
  // The pixel routines assume rows packed with no padding.
  if (image.pixels.size() != size_t{w} * h * pixel_bytes) {
    std::fputs("DecodedImage holds width x height pixels\n", stderr);
    std::abort();
  }
  uint8_t* pixels = image.pixels.data();
  AxisSwap swap;
  switch (op) {
    // The three operations that keep the size move pixels inside the buffer.
    case 2: half_turn(pixels, w, h, pixel_bytes); return;
    case 4: flip_left_right(pixels, w, h, pixel_bytes); return;
    case 5: flip_top_bottom(pixels, w, h, pixel_bytes); return;
    case 1: swap = AxisSwap::QuarterTurnCw; break;
    case 3: swap = AxisSwap::QuarterTurnCcw; break;
    case 6: swap = AxisSwap::Transpose; break;
    default: swap = AxisSwap::Transverse; break;
  }
  // The others write one new buffer of the same byte size, which replaces the
  // old one.
  PixelBuffer turned = PixelBuffer::uninitialized(image.pixels.size());
  swap_axes(pixels, turned.data(), w, h, pixel_bytes, swap);
  image.pixels = std::move(turned);
  image.width = h;
  image.height = w;
}

}  // namespace iw
