#pragma once
// The pixel decode of an AVIF input: probing the layout from the sequence
// headers, then the primary and alpha items through one AV1 decoder into the
// caller's buffer.

#include <cstdint>
#include <optional>
#include <span>

#include "avif/avif_error.h"
#include "core/types.h"

namespace iw {

// The layout decode_avif_into writes; 16-bit layouts use the full 0 to 65535
// range whatever the coded depth, in machine byte order.
enum class AvifPixelLayout : uint8_t { Rgb8 = 0, Rgb16 = 1, Rgba8 = 2, Rgba16 = 3, Gray8 = 4, Gray16 = 5 };

// 3, 6, 4, 8, 1, 2.
unsigned avif_bytes_per_pixel(AvifPixelLayout layout);
// Rgb8, Rgb16, Rgba8, Rgba16, L8, L16.
PixelLayout pixel_layout_of(AvifPixelLayout layout);

struct AvifDecodeRequest {
  std::optional<uint32_t> thread_count;  // AV1 decoder threads; absent means 1
  Bytes primary_item;                     // the primary item's AV1 OBUs
  std::optional<Bytes> alpha_item;        // the alpha item's, when there is one
  bool premultiplied_alpha = false;
};

struct AvifProbe {
  uint32_t width = 0;  // the primary's maximum frame width, 1 to 65536
  uint32_t height = 0;
  AvifPixelLayout layout = AvifPixelLayout::Rgb8;
};

// Reads only the sequence headers of the items: size and output layout.
AvifResult<AvifProbe> probe_avif_layout(const AvifDecodeRequest& request);

// Decodes the request's items into `out`, which must hold exactly width x
// height x bytes per pixel of the probed layout. Releases each item buffer as
// soon as its frame is decoded.
AvifStatus decode_avif_into(AvifDecodeRequest request, std::span<uint8_t> out);

}  // namespace iw
