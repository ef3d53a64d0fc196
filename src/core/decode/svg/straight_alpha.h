#pragma once
// From the renderer's premultiplied pixels to the straight alpha every stage
// after decoding expects.

#include <cstddef>
#include <cstdint>

namespace iw {

// The colour sample `c` premultiplied by `alpha` (below 255) made straight:
// c / (alpha / 255) + 0.5 in double precision, clamped to 0..255 and truncated.
// This exact arithmetic is required; it differs by one from exact rounding of
// c x 255 / alpha for a few pairs (33 over 66 gives 127). Alpha 0 gives 0.
uint8_t unpremultiply_sample(uint8_t c, uint8_t alpha);

// Rewrites `pixels` cairo ARGB32 words (native-endian, alpha in the top byte,
// colour premultiplied) in place as R, G, B, A bytes with straight alpha.
// Opaque pixels keep their colour.
void argb32_to_straight_rgba(uint8_t* data, size_t pixels);

}  // namespace iw
