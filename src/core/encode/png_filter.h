#pragma once
// PNG row filters (filter method 0) and the adaptive choice between them.

#include <cstddef>
#include <cstdint>

namespace iw {

enum class PngFilter : uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// Writes `row` filtered by `filter` into `out` (n bytes each). `prev` is the
// unfiltered row above (all zeros above the first row); `unit` is the filter
// unit, the bytes of one pixel (1 to 4). `out` must not overlap the inputs.
void png_filter_row(PngFilter filter, const uint8_t* row, const uint8_t* prev, uint8_t* out, size_t n,
                    size_t unit);

// The sum over the filtered bytes of their magnitude as signed 8-bit values
// (min(b, 256 - b)). Once the running sum passes `bound` it stops early and
// returns that partial sum, which is then still greater than `bound`.
uint64_t png_filter_score(PngFilter filter, const uint8_t* row, const uint8_t* prev, size_t n, size_t unit,
                          uint64_t bound);

// The adaptive choice: Up, Sub, Average and Paeth in this order; a candidate
// scoring at most the best so far replaces it (ties go to the later one), and
// one scoring 0 is taken at once. Never None.
PngFilter choose_png_filter(const uint8_t* row, const uint8_t* prev, size_t n, size_t unit);

}  // namespace iw
