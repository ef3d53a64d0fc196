#include "core/orientation/pixel_ops.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace iw {

namespace {

// A pixel as one value, so that a move is a single load and store for the
// common sizes and the loops below are written once for every size.
template <size_t N>
struct Pixel {
  std::array<uint8_t, N> b;
};

// Source tiles of kTile x kTile pixels keep both the rows read and the columns
// written within the cache while the axes are exchanged.
constexpr uint32_t kTile = 32;

template <size_t N>
void flip_rows_t(uint8_t* pixels, uint32_t width, uint32_t height) {
  for (uint32_t y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<Pixel<N>*>(pixels + size_t{y} * width * N);
    std::reverse(row, row + width);
  }
}

template <size_t N>
void half_turn_t(uint8_t* pixels, uint32_t width, uint32_t height) {
  auto* all = reinterpret_cast<Pixel<N>*>(pixels);
  std::reverse(all, all + size_t{width} * height);
}

// dst pixel index = base + x * dx + y * dy for the source pixel (x, y).
template <size_t N>
void swap_axes_t(const uint8_t* src_bytes, uint8_t* dst_bytes, uint32_t width, uint32_t height,
                 ptrdiff_t base, ptrdiff_t dx, ptrdiff_t dy) {
  const auto* src = reinterpret_cast<const Pixel<N>*>(src_bytes);
  auto* dst = reinterpret_cast<Pixel<N>*>(dst_bytes);
  for (uint32_t ty = 0; ty < height; ty += kTile) {
    const uint32_t y_end = std::min(height, ty + kTile);
    for (uint32_t tx = 0; tx < width; tx += kTile) {
      const uint32_t x_end = std::min(width, tx + kTile);
      for (uint32_t y = ty; y < y_end; ++y) {
        const Pixel<N>* s = src + size_t{y} * width;
        Pixel<N>* d = dst + base + static_cast<ptrdiff_t>(y) * dy;
        for (uint32_t x = tx; x < x_end; ++x) d[static_cast<ptrdiff_t>(x) * dx] = s[x];
      }
    }
  }
}

[[noreturn]] void bad_pixel_size() {
  std::fputs("pixels are 1, 2, 3, 4, 6, 8, 12 or 16 bytes\n", stderr);
  std::abort();
}

// Calls f.template operator()<N>() for the pixel size at hand.
template <class F>
void by_pixel_size(size_t pixel_bytes, F&& f) {
  switch (pixel_bytes) {
    case 1: return f.template operator()<1>();
    case 2: return f.template operator()<2>();
    case 3: return f.template operator()<3>();
    case 4: return f.template operator()<4>();
    case 6: return f.template operator()<6>();
    case 8: return f.template operator()<8>();
    case 12: return f.template operator()<12>();
    case 16: return f.template operator()<16>();
    default: bad_pixel_size();
  }
}

}  // namespace

void flip_left_right(uint8_t* pixels, uint32_t width, uint32_t height, size_t pixel_bytes) {
  by_pixel_size(pixel_bytes, [&]<size_t N>() { flip_rows_t<N>(pixels, width, height); });
}

void flip_top_bottom(uint8_t* pixels, uint32_t width, uint32_t height, size_t pixel_bytes) {
  const size_t row = size_t{width} * pixel_bytes;
  for (uint32_t top = 0, bottom = height; top + 1 < bottom; ++top) {
    --bottom;
    std::swap_ranges(pixels + top * row, pixels + (top + 1) * row, pixels + size_t{bottom} * row);
  }
}

void half_turn(uint8_t* pixels, uint32_t width, uint32_t height, size_t pixel_bytes) {
  by_pixel_size(pixel_bytes, [&]<size_t N>() { half_turn_t<N>(pixels, width, height); });
}

void swap_axes(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, size_t pixel_bytes,
               AxisSwap op) {
  // The output is H pixels wide: the source pixel (x, y) lands at row r,
  // column c, that is at index r * H + c.
  const ptrdiff_t w = width, h = height;
  ptrdiff_t base = 0, dx = 0, dy = 0;
  switch (op) {
    case AxisSwap::Transpose: base = 0, dx = h, dy = 1; break;                        // r = x, c = y
    case AxisSwap::QuarterTurnCw: base = h - 1, dx = h, dy = -1; break;              // r = x, c = H-1-y
    case AxisSwap::Transverse: base = (w - 1) * h + (h - 1), dx = -h, dy = -1; break;  // r = W-1-x, c = H-1-y
    case AxisSwap::QuarterTurnCcw: base = (w - 1) * h, dx = -h, dy = 1; break;         // r = W-1-x, c = y
  }
  by_pixel_size(pixel_bytes, [&]<size_t N>() { swap_axes_t<N>(src, dst, width, height, base, dx, dy); });
}

}  // namespace iw
