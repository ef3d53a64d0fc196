#pragma once
// The PNG decoder over libpng, with our own reading of the chunks whose
// handling in libpng does not suit us: the animation control chunk, the ICC
// profile (iCCP) and the EXIF block (eXIf).

#include <memory>
#include <span>

#include "core/decode/raster_decoder.h"

namespace iw {

struct PngOpened {
  std::unique_ptr<RasterDecoder> decoder;
  // A valid "acTL" came before the first "IDAT" (see has_animation_control).
  bool animation_control = false;
};

// Builds a PNG decoder over `data` (borrowed: it must outlive the decoder) and
// reads every chunk before the first IDAT. Everything libpng allocates counts
// against `max_bytes`; a refusal is OverLimit / MemoryLimit. Palette and
// low-depth images are expanded to 8 bits and tRNS to an alpha channel. A
// header with a zero width or height gives a decoder of that size (which the
// pixel check refuses) without libpng reading it. The ICC profile is inflated
// from the first intact iCCP chunk when it is asked for, and refused with
// OverLimit / MemoryLimit when it would be larger than `max_bytes`.
CodecResult<PngOpened> open_png_decoder(std::span<const uint8_t> data, uint64_t max_bytes);

// Whether the chunks before the first IDAT hold an "acTL" whose frame count is
// 1 to 2^31 - 1 and whose play count is below 2^31 (an intact chunk of 8 bytes).
// A malformed chunk sequence ends the scan; decoding reports it.
bool has_animation_control(std::span<const uint8_t> data);

}  // namespace iw
