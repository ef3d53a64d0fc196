#pragma once
// The quarter-turn and mirror operations on an interleaved pixel buffer. Whole
// pixels move; the samples inside a pixel keep their order. Pixels are 1 to 16
// bytes (every PixelLayout).

#include <cstddef>
#include <cstdint>

namespace iw {

// In place: mirrors every row (x -> W-1-x).
void flip_left_right(uint8_t* pixels, uint32_t width, uint32_t height, size_t pixel_bytes);
// In place: exchanges row y with row H-1-y.
void flip_top_bottom(uint8_t* pixels, uint32_t width, uint32_t height, size_t pixel_bytes);
// In place: turns the picture half round ((x, y) -> (W-1-x, H-1-y)).
void half_turn(uint8_t* pixels, uint32_t width, uint32_t height, size_t pixel_bytes);

// The four operations that exchange width and height.
enum class AxisSwap : uint8_t {
  Transpose,       // (x, y) -> (y, x)
  QuarterTurnCw,   // (x, y) -> (H-1-y, x)
  Transverse,      // (x, y) -> (H-1-y, W-1-x)
  QuarterTurnCcw,  // (x, y) -> (y, W-1-x)
};

// Writes the W x H source, moved by `op`, into `dst`, an H x W image of the same
// byte size that does not overlap `src`.
void swap_axes(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, size_t pixel_bytes,
               AxisSwap op);

}  // namespace iw
