#pragma once
// Colour conversion of images that carried an embedded ICC profile.

#include <span>

#include "core/types.h"

namespace iw {

// Converts an 8-bit grey or RGB(A) image from its embedded profile to sRGB
// with the perceptual intent; alpha samples are copied unchanged. Any refusal
// (unreadable profile, a colour space that does not match the layout, a
// transform the engine will not build) returns the image itself, untouched.
// The profile is only read. On success the image's buffer is replaced by a new
// one of the same length; both exist side by side during the call.
DecodedImage convert_to_srgb(DecodedImage image, std::span<const uint8_t> profile);

}  // namespace iw
