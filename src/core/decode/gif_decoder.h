#pragma once
// Our GIF decoder: the first frame on a transparent canvas of the logical
// screen, and the animation pre-scan.

#include <memory>
#include <span>
#include <string>

#include "core/decode/raster_decoder.h"
#include "core/protocol/core_error.h"

namespace iw {

enum class GifErrorKind : uint8_t {
  OutOfMemory,
  MemoryLimit,      // a frame buffer above the decoder's own limit
  DecoderNotFound,
  EndCodeNotFound,
  UnexpectedEof,    // the input ends inside a structure
  InvalidCode,      // an LZW code beyond the table
  Format,           // `text` says what is malformed
  Io,               // `text` is the I/O error's text
};

struct GifError {
  GifErrorKind kind = GifErrorKind::Format;
  std::string text;
};

// The GIF decoder's own text for the error ("Unexpected End of File", ...).
std::string gif_error_text(const GifError& error);

// DecodeFailed with the GIF decoder's own text, for the pre-scan's errors.
CoreError decode_error_from_gif(GifError error);

// The animation pre-scan over `data`: opens the stream, reads the first frame's
// description (an error there is the result), then looks for a second one
// (any error there counts as no second frame). True when a second frame exists.
Result<bool> gif_has_second_frame(std::span<const uint8_t> data);

// Builds the GIF decoder over `data` (borrowed: it must outlive the decoder)
// and reads the header and the blocks before the first image. Always Rgba8 at
// the logical screen's size; ICC from an ICC application extension before the
// first image. Errors are BadData naming Gif with the decoder's own text.
CodecResult<std::unique_ptr<RasterDecoder>> open_gif_decoder(std::span<const uint8_t> data);

}  // namespace iw
