/*
 * Decodes raster input in a fixed order: open a decoder, read its size, refuse zero or too many
 * pixels, read orientation and embedded ICC, and only then, if asked, decode the pixels. A fully
 * opaque GIF then loses its alpha channel.
 */
#include "core/decode/decode_image.h"

#include <string>
#include <tuple>

#include "core/decode/open_decoder.h"
#include "core/decode/raster_decoder.h"

namespace iw {

Result<void> check_input_pixels(const ResolvedLimits& limits, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) {
    return make_error(ErrorKind::DecodeFailed, "image has zero width or height");
  }
  const uint64_t pixels = uint64_t{width} * height;  // two 32-bit sides cannot overflow
  // Exactly limitInputPixels pixels passes.
  if (pixels > limits.limitInputPixels) {
    return make_error(ErrorKind::LimitExceeded,
                      "input image is " + std::to_string(width) + "x" + std::to_string(height) + " (" +
                          std::to_string(pixels) + " pixels), which exceeds the limit of " +
                          std::to_string(limits.limitInputPixels) + " pixels");
  }
  return {};
}

DecodedImage drop_opaque_gif_alpha(InputFormat format, DecodedImage image) {
  if (format != InputFormat::Gif || image.layout != PixelLayout::Rgba8) return image;
  const size_t pixels = size_t{image.width} * image.height;
  const uint8_t* src = image.pixels.data();
  for (size_t i = 0; i < pixels; ++i) {
    // The first pixel with alpha below 255 returns the image unchanged, so the copy below runs
    // only when every pixel is opaque.
    if (src[i * 4 + 3] != 255) return image;
  }
  // Each of the 3 x pixels bytes is written by the loop below, so the buffer is not cleared.
  PixelBuffer rgb = PixelBuffer::uninitialized(pixels * 3);
  uint8_t* dst = rgb.data();
  for (size_t i = 0; i < pixels; ++i, src += 4, dst += 3) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
  }
  image.pixels = std::move(rgb);
  image.layout = PixelLayout::Rgb8;
  return image;
}

Result<DecodedInput> decode_image(std::span<const uint8_t> data, InputFormat format,
                                  const ResolvedLimits& limits, bool with_pixels) {
  auto opened = open_decoder(data, format, limits.limitAllocatorMemoryBytes, limits.animated);
  if (!opened) return std::move(opened).error();
  std::unique_ptr<RasterDecoder> decoder = std::move(*opened);

  DecodedInput input;
  std::tie(input.width, input.height) = decoder->size();
  auto checked = check_input_pixels(limits, input.width, input.height);
  if (!checked) return std::move(checked).error();
  input.has_alpha = layout_has_alpha(decoder->layout());
  input.format = format;

  auto orientation = decoder->stored_orientation();
  // Codec errors are converted to core errors, while `open_decoder` and the pixel check already
  // return core errors.
  if (!orientation) return core_error_from_codec_error(std::move(orientation).error());
  input.orientation = *orientation;
  auto icc = decoder->embedded_icc();
  if (!icc) return core_error_from_codec_error(std::move(icc).error());
  input.icc_profile = std::move(*icc);

  // The header-only path returns without an image, and `decoder` is released here.
  if (!with_pixels) return input;

  auto image = read_decoded_image(std::move(decoder));
  if (!image) return core_error_from_codec_error(std::move(image).error());
  input.image = drop_opaque_gif_alpha(format, std::move(*image));
  return input;
}

}  // namespace iw
