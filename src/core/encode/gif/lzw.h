#pragma once
// GIF's variable-width LZW compression of an index image.

#include <cstdint>
#include <span>

#include "core/types.h"

namespace iw {

// The minimum code size for indices up to `max_index`: the bits the largest
// index needs, at least 2 (0-3 give 2, 4-7 give 3, ..., 128-255 give 8).
unsigned lzw_min_code_size(uint8_t max_index);

// Compresses `indices` (each below 2^min_code_size; min_code_size 2 to 8) into
// the code stream of a GIF image: a clear code first, codes packed least
// significant bit first, widths growing from min_code_size + 1 to 12, a clear
// code whenever the 4096-entry table overflows, the end code last and the final
// byte padded with zero bits. The returned buffer starts with a capacity of a
// quarter of the input (at least 8 bytes).
Bytes lzw_encode(std::span<const uint8_t> indices, unsigned min_code_size);

}  // namespace iw
