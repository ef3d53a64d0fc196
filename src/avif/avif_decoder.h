#pragma once
// AVIF input: the animated check, the container, and the AvifItemDecoder.

#include <memory>
#include <span>

#include "avif/avif_decode.h"
#include "avif/avif_error.h"
#include "core/decode/raster_decoder.h"
#include "core/protocol/core_error.h"

namespace iw {

// The AVIF branch of decoder construction: under Reject refuses animated AVIF,
// then parses the container and builds the item decoder. Errors are already
// mapped to CoreErrors. (apply_limits is left to the common end.)
Result<std::unique_ptr<RasterDecoder>> open_avif_decoder(std::span<const uint8_t> data,
                                                         uint64_t max_bytes, AnimatedPolicy animated);

// The decoding layer's error for an AvifError (codec format Avif): the
// unsupported texts become NotSupported features, the container's OOM a memory
// limit, everything else BadData with the error's text as detail.
CodecError avif_error_to_codec_error(AvifError error);

// The RasterDecoder of one AVIF input: the items and what probing found. No
// frame is decoded before read_pixels.
class AvifItemDecoder final : public RasterDecoder {
 public:
  AvifItemDecoder(AvifDecodeRequest request, uint32_t width, uint32_t height, AvifPixelLayout layout);

  std::pair<uint32_t, uint32_t> size() const override { return {width_, height_}; }
  PixelLayout layout() const override { return pixel_layout_of(layout_); }
  // Width and height are bounded by max_width / max_height when given;
  // max_bytes is ignored.
  CodecStatus apply_limits(const DecoderLimits& limits) override;
  // The conversions write every sample, the alpha merge every alpha sample.
  bool writes_every_byte() const override { return true; }
  // Decodes both items into `out`; consumes the request and its buffers.
  CodecStatus read_pixels(std::span<uint8_t> out) override;

 private:
  AvifDecodeRequest request_;
  uint32_t width_;
  uint32_t height_;
  AvifPixelLayout layout_;
  bool consumed_ = false;
};

}  // namespace iw
