#pragma once
// Value types shared by the stages: formats, pixel layouts and the image that
// moves from stage to stage.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace iw {

using Bytes = std::vector<uint8_t>;

enum class InputFormat : uint8_t { Jpeg, Png, Webp, Gif, Tiff, Avif, Svg };
enum class OutputFormat : uint8_t { Jpeg, Png, Webp, Gif };
enum class ResizeKernel : uint8_t { Nearest, Linear, Cubic, Lanczos3 };
enum class AnimatedPolicy : uint8_t { FirstFrame, Reject };

// Wire names ("jpeg", "png", ...).
std::string_view input_format_name(InputFormat f);
std::string_view output_format_name(OutputFormat f);

// Sample layouts; alpha is straight, never premultiplied.
enum class PixelLayout : uint8_t { L8, La8, Rgb8, Rgba8, L16, La16, Rgb16, Rgba16, Rgb32F, Rgba32F };

constexpr unsigned layout_channels(PixelLayout l) {
  switch (l) {
    case PixelLayout::L8: case PixelLayout::L16: return 1;
    case PixelLayout::La8: case PixelLayout::La16: return 2;
    case PixelLayout::Rgb8: case PixelLayout::Rgb16: case PixelLayout::Rgb32F: return 3;
    case PixelLayout::Rgba8: case PixelLayout::Rgba16: case PixelLayout::Rgba32F: return 4;
  }
  return 0;
}

// Bytes of one sample: 1, 2 or 4.
constexpr unsigned layout_sample_bytes(PixelLayout l) {
  switch (l) {
    case PixelLayout::L8: case PixelLayout::La8: case PixelLayout::Rgb8: case PixelLayout::Rgba8: return 1;
    case PixelLayout::L16: case PixelLayout::La16: case PixelLayout::Rgb16: case PixelLayout::Rgba16: return 2;
    case PixelLayout::Rgb32F: case PixelLayout::Rgba32F: return 4;
  }
  return 0;
}

constexpr unsigned layout_bytes_per_pixel(PixelLayout l) {
  return layout_channels(l) * layout_sample_bytes(l);
}

constexpr bool layout_has_alpha(PixelLayout l) {
  return l == PixelLayout::La8 || l == PixelLayout::Rgba8 || l == PixelLayout::La16 ||
         l == PixelLayout::Rgba16 || l == PixelLayout::Rgba32F;
}

constexpr bool layout_is_8bit(PixelLayout l) { return layout_sample_bytes(l) == 1; }

// A colour description carried with every image; always sRGB (1, 13, 1), never read.
struct ColorTag {
  uint8_t primaries = 1;
  uint8_t transfer = 13;
  uint8_t matrix = 1;
};

// An owned byte buffer whose contents start uninitialised (or zeroed on request):
// pixel buffers are written whole by their producer, so clearing them first is waste.
class PixelBuffer {
 public:
  PixelBuffer() = default;
  static PixelBuffer uninitialized(size_t size) {
    PixelBuffer b;
    if (size) b.data_.reset(new uint8_t[size]);
    b.size_ = size;
    return b;
  }
  static PixelBuffer zeroed(size_t size) {
    PixelBuffer b;
    if (size) b.data_.reset(new uint8_t[size]());
    b.size_ = size;
    return b;
  }
  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void reset() { data_.reset(); size_ = 0; }
  // Samples of a wider type; the buffer comes from operator new[] and is
  // aligned for any scalar.
  template <class T> T* as() { return reinterpret_cast<T*>(data_.get()); }
  template <class T> const T* as() const { return reinterpret_cast<const T*>(data_.get()); }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
};

// The pixel image handed from stage to stage: rows top to bottom, back to back,
// channels interleaved; 16-bit and float samples in machine byte order.
struct DecodedImage {
  PixelLayout layout = PixelLayout::Rgb8;
  PixelBuffer pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  ColorTag color;

  size_t row_bytes() const { return size_t{width} * layout_bytes_per_pixel(layout); }
};

// The result of encoding: the file and the facts of the reply.
struct EncodedImage {
  Bytes bytes;
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t channels = 0;
};

// Stored orientation of a decoded input: index 0 to 7 of the eight quarter-turn
// and mirror operations (identity, rotate 90 cw, 180, 270 cw, mirror left-right,
// mirror top-bottom, transpose, transverse).
using OrientationOp = uint8_t;

// OrientationOp to its EXIF orientation value.
inline constexpr uint8_t ORIENTATION_TO_EXIF[8] = {1, 6, 3, 8, 2, 4, 5, 7};

}  // namespace iw
