#include "core/encode/png_encoder.h"

#include <string>

#include "core/encode/png_chunks.h"
#include "core/encode/png_filter.h"
#include "core/encode/zlib_stream.h"

namespace iw {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// PNG stores each side in 31 bits.
constexpr uint32_t kMaxSide = 0x7FFFFFFF;

uint8_t colour_type(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::L8: return 0;
    case PixelLayout::La8: return 4;
    case PixelLayout::Rgb8: return 2;
    default: return 6;  // Rgba8
  }
}

CoreError writer_error(std::string text) { return make_error(ErrorKind::EncodeFailed, std::move(text)); }

}  // namespace

Result<Bytes> encode_png(const DecodedImage& image, const PngSettings& settings) {
  const uint32_t width = image.width, height = image.height;
  if (!layout_is_8bit(image.layout)) return writer_error("PNG writer takes 8-bit samples only");
  if (width == 0 || height == 0) return writer_error("PNG image cannot be empty");
  if (width > kMaxSide || height > kMaxSide) {
    return writer_error("PNG image is " + std::to_string(width) + "x" + std::to_string(height) +
                        ", but each side can be at most 2147483647");
  }
  const size_t unit = layout_channels(image.layout);
  const size_t row_bytes = size_t{width} * unit;
  if (image.pixels.size() != row_bytes * height) return writer_error("pixel buffer does not match the image size");
  if (settings.compressionLevel > 9) return writer_error("zlib level must be 0 to 9");

  // The filtered data: one filter-type byte and one filtered row per row.
  const uint64_t stream_in = uint64_t{height} * (1 + row_bytes);

  Bytes out(kSignature, kSignature + 8);
  uint8_t ihdr[13] = {
      static_cast<uint8_t>(width >> 24), static_cast<uint8_t>(width >> 16), static_cast<uint8_t>(width >> 8),
      static_cast<uint8_t>(width), static_cast<uint8_t>(height >> 24), static_cast<uint8_t>(height >> 16),
      static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
      8, colour_type(image.layout), 0, 0, 0,  // depth, colour type, deflate, filter method 0, no interlace
  };
  append_png_chunk(out, "IHDR", ihdr, sizeof ihdr);

  IdatWriter idat(out);
  ZlibCompressor zlib;
  if (auto started = zlib.start(settings.compressionLevel, stream_in); !started) return std::move(started).error();

  const uint8_t* pixels = image.pixels.data();
  if (!settings.adaptiveFiltering) {
    // None on every row: the rows go to the compressor straight from the image.
    const uint8_t none = 0;
    for (uint32_t y = 0; y < height; ++y) {
      if (auto r = zlib.write(&none, 1, idat); !r) return std::move(r).error();
      if (auto r = zlib.write(pixels + y * row_bytes, row_bytes, idat); !r) return std::move(r).error();
    }
  } else {
    // The unfiltered rows are read where they lie in the image; the row above
    // the first is a row of zeros. Only the filtered row (with its type byte
    // in front, so that each row goes to the compressor in one piece) is made
    // here, and the filtered image is never held whole.
    PixelBuffer zero_row = PixelBuffer::zeroed(row_bytes);
    PixelBuffer filtered = PixelBuffer::uninitialized(1 + row_bytes);
    for (uint32_t y = 0; y < height; ++y) {
      const uint8_t* row = pixels + y * row_bytes;
      const uint8_t* prev = y == 0 ? zero_row.data() : row - row_bytes;
      const PngFilter filter = choose_png_filter(row, prev, row_bytes, unit);
      filtered.data()[0] = static_cast<uint8_t>(filter);
      png_filter_row(filter, row, prev, filtered.data() + 1, row_bytes, unit);
      if (auto r = zlib.write(filtered.data(), 1 + row_bytes, idat); !r) return std::move(r).error();
    }
  }
  if (auto r = zlib.finish(idat); !r) return std::move(r).error();
  idat.flush();
  append_png_chunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace iw
