#pragma once
// The byte layout of a single-frame GIF89a file.

#include <cstdint>
#include <optional>
#include <span>

#include "core/protocol/core_error.h"
#include "core/types.h"

namespace iw {

struct GifFrame {
  uint32_t width = 0;   // 1 to 65535
  uint32_t height = 0;  // 1 to 65535
  std::span<const uint8_t> palette;  // RGB triplets, 1 to 256 entries
  std::span<const uint8_t> indices;  // one palette index per pixel, row by row
  std::optional<uint8_t> transparent;
};

// Writes the whole file: header, a 2-entry global table that nothing uses, a
// graphic control extension (disposal 1, delay 0, the transparent index), the
// image descriptor with a local table of the next power of two of at least 2
// entries, and the LZW data in sub-blocks. Refuses (EncodeFailed) a palette
// that is empty, longer than 256 entries or not whole triplets, fewer indices
// than pixels, and a side of 0 or above 65535.
Result<Bytes> write_gif(const GifFrame& frame);

// Appends `data` as GIF data sub-blocks (255-byte blocks, then one shorter
// block with what remains) and the zero-length terminator.
void append_sub_blocks(Bytes& out, std::span<const uint8_t> data);

}  // namespace iw
