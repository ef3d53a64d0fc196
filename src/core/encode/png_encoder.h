#pragma once
// The PNG writer for the 8-bit layouts: signature, IHDR, IDAT chunks of
// IDAT_CHUNK_LEN bytes, IEND and nothing else.

#include "core/protocol/core_error.h"
#include "core/protocol/resolve.h"
#include "core/types.h"

namespace iw {

// Encodes the image as 8-bit greyscale, greyscale+alpha, truecolour or
// truecolour+alpha. Reads the pixels only; the caller keeps and releases the
// image. Rows are filtered one at a time (adaptively, or None on every row)
// into one row buffer; the file grows in the returned vector. Writer errors
// are EncodeFailed.
Result<Bytes> encode_png(const DecodedImage& image, const PngSettings& settings);

}  // namespace iw
