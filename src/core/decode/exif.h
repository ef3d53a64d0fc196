#pragma once
// The stored orientation of an EXIF block (TIFF layout), shared by the
// decoders that find EXIF data in their containers.

#include <cstdint>
#include <span>

#include "core/types.h"

namespace iw {

// Reads tag 274 (type SHORT, count 1) of the first image directory of `tiff`
// (a block that starts with "II" or "MM") and returns its OrientationOp. No such
// entry, a malformed block or a value outside 1 to 8 gives 0. Allocates nothing.
OrientationOp orientation_from_exif(std::span<const uint8_t> tiff);

// The same for an EXIF block stored on its own in a container (WebP's EXIF
// chunk, PNG's eXIf chunk): some writers put JPEG's "Exif\0\0" prefix in front
// of the TIFF header there, so the block may start with it or without it.
OrientationOp orientation_from_exif_chunk(std::span<const uint8_t> block);

// An EXIF (or TIFF Orientation tag) value to its OrientationOp; values outside
// 1 to 8 give 0.
OrientationOp orientation_from_exif_value(uint32_t value);

// The same for a JPEG APP1 payload, which puts "Exif\0\0" before the block;
// any other payload gives 0.
OrientationOp orientation_from_jpeg_app1(std::span<const uint8_t> payload);

// Whether a JPEG APP1 payload is an EXIF block.
bool is_exif_app1(std::span<const uint8_t> payload);

}  // namespace iw
