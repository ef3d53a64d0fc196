#pragma once
// The palette of an image with at most 256 distinct RGBA values, taken as it is.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace iw {

// Distinct values packed as R << 24 | G << 16 | B << 8 | A, so numeric order is
// the order by red, then green, blue and alpha.
using PackedRgba = uint32_t;

// Counts the distinct RGBA values of `rgba` (4 bytes per pixel), stopping at the
// 257th. With at most 256, returns them sorted ascending and writes each
// pixel's position in that list to `indices` (one byte per pixel, as long as
// the pixel count); otherwise returns nothing, with `indices` partly written.
std::optional<std::vector<PackedRgba>> exact_palette(std::span<const uint8_t> rgba,
                                                     std::span<uint8_t> indices);

}  // namespace iw
