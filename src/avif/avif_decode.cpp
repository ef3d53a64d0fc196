/*
 * Turns the items of an AVIF request into packed pixels in the caller's buffer. probe_avif_layout
 * reads only the AV1 sequence headers to fix the width, the height and an output layout.
 * decode_avif_into probes again, checks the buffer size, decodes the primary frame through one
 * Av1Decoder and converts it with the color_convert routines. Only after that does it decode the
 * alpha frame and merge it into the RGBA samples already written. The probed layout decides which
 * conversion convert_primary may pick, so a frame whose pixel kind disagrees with its sequence
 * header is refused rather than converted.
 */
#include "avif/avif_decode.h"

#include <utility>

#include "avif/alpha_merge.h"
#include "avif/av1_decoder.h"
#include "avif/av1_sequence_header.h"
#include "avif/color_convert.h"
#include "avif/picture_planes.h"

namespace iw {

namespace {

// The 16-bit paths reinterpret the byte buffer as uint16_t, which needs a 2-byte aligned start and
// a whole number of samples; a 7-byte buffer, or one starting at an odd address, is refused here
// instead of being read misaligned.
bool even_address_and_length(std::span<uint8_t> out) {
  return (reinterpret_cast<uintptr_t>(out.data()) & 1) == 0 && out.size() % 2 == 0;
}

// Swapping with an empty vector frees the storage, which clear() would keep; this is what lets
// each item's bytes go as soon as its frame is decoded.
void release(Bytes& bytes) { Bytes().swap(bytes); }

// Picks the conversion by frame kind and probed layout: 8-bit colour needs Rgb8 or Rgba8, and
// monochrome needs Gray or the RGBA layout a monochrome primary gets when it has alpha; the 16-bit
// kinds follow the same pattern. Any other pairing, such as Yuv16 planes under an Rgb8 probe, is
// reported as unsupported.
AvifStatus convert_primary(const PicturePlanes& planes, const ColorInfo& color, AvifPixelLayout layout,
                           std::span<uint8_t> out, bool with_alpha) {
  using Kind = PicturePlanes::Kind;
  const bool rgb8 = layout == AvifPixelLayout::Rgb8 || layout == AvifPixelLayout::Rgba8;
  const bool rgb16 = layout == AvifPixelLayout::Rgb16 || layout == AvifPixelLayout::Rgba16;
  if (planes.kind == Kind::Yuv8 && rgb8) {
    return yuv8_to_rgb(color, planes.y, planes.u, planes.v, planes.subsampling, out.data(), out.size(), with_alpha);
  }
  if (planes.kind == Kind::Mono8 && (layout == AvifPixelLayout::Rgba8 || layout == AvifPixelLayout::Gray8)) {
    return gray8_to_output(color, planes.y, out.data(), out.size(), with_alpha);
  }
  if (planes.kind == Kind::Yuv16 && rgb16) {
    if (!even_address_and_length(out)) return AvifError::usage("output buffer alignment");
    return yuv16_to_rgb(color, planes.y, planes.u, planes.v, planes.subsampling, planes.bit_depth,
                        reinterpret_cast<uint16_t*>(out.data()), out.size() / 2, with_alpha);
  }
  if (planes.kind == Kind::Mono16 && (layout == AvifPixelLayout::Rgba16 || layout == AvifPixelLayout::Gray16)) {
    if (!even_address_and_length(out)) return AvifError::usage("output buffer alignment");
    return gray16_to_output(color, planes.y, planes.bit_depth, reinterpret_cast<uint16_t*>(out.data()),
                            out.size() / 2, with_alpha);
  }
  return AvifError::unsupported("frame pixel format doesn't match the sequence header");
}

}  // namespace

unsigned avif_bytes_per_pixel(AvifPixelLayout layout) {
  switch (layout) {
    case AvifPixelLayout::Rgb8: return 3;
    case AvifPixelLayout::Rgb16: return 6;
    case AvifPixelLayout::Rgba8: return 4;
    case AvifPixelLayout::Rgba16: return 8;
    case AvifPixelLayout::Gray8: return 1;
    case AvifPixelLayout::Gray16: return 2;
  }
  // Reached only for a value outside the six enumerators.
  return 1;
}

PixelLayout pixel_layout_of(AvifPixelLayout layout) {
  switch (layout) {
    case AvifPixelLayout::Rgb8: return PixelLayout::Rgb8;
    case AvifPixelLayout::Rgb16: return PixelLayout::Rgb16;
    case AvifPixelLayout::Rgba8: return PixelLayout::Rgba8;
    case AvifPixelLayout::Rgba16: return PixelLayout::Rgba16;
    case AvifPixelLayout::Gray8: return PixelLayout::L8;
    case AvifPixelLayout::Gray16: return PixelLayout::L16;
  }
  return PixelLayout::Rgb8;
}

AvifResult<AvifProbe> probe_avif_layout(const AvifDecodeRequest& request) {
  const auto primary = read_av1_sequence_header(request.primary_item);
  if (!primary) return AvifError::from_container(primary.error());
  AvifProbe probe{primary->max_frame_width, primary->max_frame_height, AvifPixelLayout::Rgb8};
  // The depth comes from the primary alone; any depth above 8 selects a 16-bit layout, with or
  // without alpha.
  const bool deep = primary->bit_depth > 8;
  if (!request.alpha_item) {
    if (primary->monochrome) {
      probe.layout = deep ? AvifPixelLayout::Gray16 : AvifPixelLayout::Gray8;
    } else {
      probe.layout = deep ? AvifPixelLayout::Rgb16 : AvifPixelLayout::Rgb8;
    }
    return probe;
  }
  const auto alpha = read_av1_sequence_header(*request.alpha_item);
  if (!alpha) return AvifError::from_container(alpha.error());
  // The alpha item must share the primary's maximum frame size, because the merge indexes both by
  // the same pixel count; a 640x480 primary with a 320x240 alpha, for example, is refused.
  if (alpha->max_frame_width != primary->max_frame_width || alpha->max_frame_height != primary->max_frame_height) {
    return AvifError::unsupported("alpha image size doesn't match the primary image");
  }
  // A monochrome primary with alpha is written as RGBA too; the alpha item's
  // own depth does not matter here.
  probe.layout = deep ? AvifPixelLayout::Rgba16 : AvifPixelLayout::Rgba8;
  return probe;
}

AvifStatus decode_avif_into(AvifDecodeRequest request, std::span<uint8_t> out) {
  const auto probe = probe_avif_layout(request);
  if (!probe) return probe.error();
  const uint32_t w = probe->width, h = probe->height;
  const AvifPixelLayout layout = probe->layout;
  // The product is taken in 64 bits so that a 65536 x 65536 Rgba16 probe (2^35 bytes) cannot wrap;
  // 100 x 50 Rgba16, for example, needs exactly 40000 bytes, and any other size is a usage error.
  if (out.size() != uint64_t{w} * h * avif_bytes_per_pixel(layout)) return AvifError::usage("output buffer size");

  auto decoder = Av1Decoder::open(request.thread_count);
  if (!decoder) return decoder.error();
  // Passed to the conversions so they write a fourth channel per pixel, which the alpha merge
  // fills later.
  const bool with_alpha = request.alpha_item.has_value();

  // Kept outside the primary picture's scope so the alpha frame's matrix can still be checked
  // against it after the primary is released.
  uint8_t primary_class = 0;
  {
    auto picture = decode_av1_frame(*decoder, request.primary_item);
    // The item bytes are freed right after decoding, before the result is even checked, so a
    // failed decode frees them too.
    release(request.primary_item);
    if (!picture) return picture.error();
    const PictureFacts& facts = picture->facts();
    // The frame must match the probed size exactly, because `out` was sized from the sequence
    // header and not from the frame.
    if (facts.width != w || facts.height != h) {
      return AvifError::unsupported("frame size doesn't match the sequence header");
    }
    const auto planes = picture_planes(facts);
    if (!planes) return planes.error();
    const ColorInfo color{facts.matrix_coefficients, facts.full_range};
    const AvifStatus converted = convert_primary(*planes, color, layout, out, with_alpha);
    if (!converted) return converted.error();
    primary_class = primary_matrix_class(facts.matrix_coefficients);
  }  // the primary picture is released before the alpha item is decoded
  if (!with_alpha) return {};

  auto alpha = decode_av1_frame(*decoder, *request.alpha_item);
  release(*request.alpha_item);
  if (!alpha) return alpha.error();
  const PictureFacts& facts = alpha->facts();
  if (facts.width != w || facts.height != h) {
    return AvifError::unsupported("alpha frame size doesn't match the sequence header");
  }
  const AvifStatus color_check = check_alpha_color(primary_class, facts.matrix_coefficients);
  if (!color_check) return color_check;

  // Only the RGBA layouts have a fourth channel to merge into. The 16-bit target needs the
  // even-address check again before the cast. pixels is the buffer length over the bytes per
  // pixel, e.g. 40000 / 8 = 5000 for 100 x 50.
  AlphaTarget target;
  if (layout == AvifPixelLayout::Rgba8) {
    target.rgba8 = out.data();
    target.pixels = out.size() / 4;
  } else if (layout == AvifPixelLayout::Rgba16) {
    if (!even_address_and_length(out)) return AvifError::usage("output buffer alignment");
    target.rgba16 = reinterpret_cast<uint16_t*>(out.data());
    target.pixels = out.size() / 8;
  } else {
    return AvifError::usage("alpha without an alpha channel");
  }
  const auto planes = picture_planes(facts);
  if (!planes) return planes.error();
  using Kind = PicturePlanes::Kind;
  // Only the luma plane of the alpha frame is used; 8-bit frames, colour or monochrome, go through
  // merge_alpha8, and deeper ones go through merge_alpha16 with their bit depth.
  if (planes->kind == Kind::Yuv8 || planes->kind == Kind::Mono8) {
    return merge_alpha8(target, w, planes->y, facts.full_range, request.premultiplied_alpha);
  }
  return merge_alpha16(target, w, planes->y, planes->bit_depth, facts.full_range, request.premultiplied_alpha);
}

}  // namespace iw
