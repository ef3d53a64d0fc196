#include "core/encode/gif/gif_encoder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/encode/gif/color_map_search.h"
#include "core/encode/gif/exact_palette.h"
#include "core/encode/gif/gif_writer.h"
#include "core/encode/gif/neuquant.h"

namespace iw {

namespace {

[[noreturn]] void pixel_data_fault() {
  std::fputs("Too much or too little pixel data for the given width and height to create a GIF Frame\n",
             stderr);
  std::abort();
}

// The image as 4 bytes per pixel; Rgba8 keeps its own buffer.
PixelBuffer to_rgba(DecodedImage& image) {
  if (image.layout == PixelLayout::Rgba8) return std::move(image.pixels);
  const size_t pixels = size_t{image.width} * image.height;
  PixelBuffer out = PixelBuffer::uninitialized(pixels * 4);
  const uint8_t* s = image.pixels.data();
  uint8_t* d = out.data();
  switch (image.layout) {
    case PixelLayout::L8:
      for (size_t i = 0; i < pixels; ++i, d += 4) d[0] = d[1] = d[2] = s[i], d[3] = 255;
      break;
    case PixelLayout::La8:
      for (size_t i = 0; i < pixels; ++i, s += 2, d += 4) d[0] = d[1] = d[2] = s[0], d[3] = s[1];
      break;
    default:  // Rgb8
      for (size_t i = 0; i < pixels; ++i, s += 3, d += 4) d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
      break;
  }
  image.pixels.reset();
  return out;
}

// Every pixel becomes opaque (alpha other than 0) or exactly the first fully
// transparent pixel's colour with alpha 0; returns that colour when there is one.
std::optional<std::array<uint8_t, 3>> normalise_alpha(uint8_t* rgba, size_t pixels) {
  std::optional<std::array<uint8_t, 3>> transparent;
  for (size_t i = 0; i < pixels; ++i, rgba += 4) {
    if (rgba[3] != 0) {
      rgba[3] = 255;
    } else if (transparent) {
      rgba[0] = (*transparent)[0];
      rgba[1] = (*transparent)[1];
      rgba[2] = (*transparent)[2];
    } else {
      transparent = std::array<uint8_t, 3>{rgba[0], rgba[1], rgba[2]};
    }
  }
  return transparent;
}

}  // namespace

int gif_speed(uint8_t effort) {
  const int e = std::clamp<int>(effort, 1, 10);
  return 1 + 3 * (10 - e);
}

Result<Bytes> encode_gif(DecodedImage image, const GifSettings& settings) {
  const PixelLayout layout = image.layout;
  if (!layout_is_8bit(layout)) {
    return make_error(ErrorKind::Internal, "GIF output takes 8-bit pixels");
  }
  const size_t pixels = size_t{image.width} * image.height;
  if (image.pixels.size() != pixels * layout_channels(layout)) pixel_data_fault();
  const int speed = gif_speed(settings.effort);

  PixelBuffer rgba = to_rgba(image);
  const auto transparent = normalise_alpha(rgba.data(), pixels);
  const std::span<const uint8_t> rgba_view(rgba.data(), rgba.size());

  PixelBuffer indices = PixelBuffer::uninitialized(pixels);
  std::span<uint8_t> index_view(indices.data(), indices.size());
  std::vector<uint8_t> palette;
  std::optional<uint8_t> transparent_index;
  if (auto exact = exact_palette(rgba_view, index_view)) {
    palette.reserve(exact->size() * 3);
    for (size_t i = 0; i < exact->size(); ++i) {
      const PackedRgba c = (*exact)[i];
      palette.insert(palette.end(), {static_cast<uint8_t>(c >> 24), static_cast<uint8_t>(c >> 16),
                                     static_cast<uint8_t>(c >> 8)});
      // The transparent value has alpha 0; an opaque pixel of the same colour
      // keeps its own entry (alpha 255 sorts after it).
      if (transparent && (c & 0xFF) == 0) transparent_index = static_cast<uint8_t>(i);
    }
  } else {
    const NeuQuant quant(rgba_view, speed);
    palette.reserve(NeuQuant::kNetSize * 3);
    for (const auto& c : quant.colors()) palette.insert(palette.end(), {c[0], c[1], c[2]});
    ColorMapSearch search(quant.colors());
    if (transparent) {
      const uint8_t t[4] = {(*transparent)[0], (*transparent)[1], (*transparent)[2], 0};
      transparent_index = search.nearest(t);
    }
    // The transparent index is the entry nearest to the transparent value, and
    // when few pixels are transparent no entry has learnt alpha 0: it is then
    // an opaque colour that other pixels are nearest to as well. Those opaque
    // pixels take the nearest other entry, or they would be drawn transparent.
    const int reserved = transparent_index ? *transparent_index : -1;
    const uint8_t* p = rgba.data();
    uint32_t previous = 0;
    uint8_t previous_index = 0;
    for (size_t i = 0; i < pixels; ++i, p += 4) {
      uint32_t value;
      std::memcpy(&value, p, 4);
      // Runs of one colour skip the search.
      if (i == 0 || value != previous) {
        previous = value;
        previous_index = search.nearest(p);
        if (previous_index == reserved && p[3] != 0) {
          previous_index = search.nearest_excluding(p, previous_index);
        }
      }
      index_view[i] = previous_index;
    }
  }
  rgba.reset();

  return write_gif(GifFrame{image.width, image.height, palette, index_view, transparent_index});
}

}  // namespace iw
