#include "core/ops/to_8bit.h"

#include <cstdio>
#include <cstdlib>

namespace iw {

namespace {

// Samples are converted in blocks of a fixed count so that the compiler
// vectorises the inner loop even under its cheapest cost model; the tail is
// done by the same expression one sample at a time.
constexpr size_t kBlock = 32;

// (v + 128) div 257 without a division: with x = v + 128 <= 65663,
// x * 0xFF01 / 2^24 exceeds x / 257 by x / (257 * 2^24) < 1/257, which never
// carries it past the next whole number, and the product fits 32 bits.
inline uint8_t from16(uint16_t v) { return static_cast<uint8_t>(((uint32_t{v} + 128) * 0xFF01u) >> 24); }

inline uint8_t from_float(float f) {
  // NaN fails every comparison, so it takes the 255 branch with +1.0 and above.
  if (!(f < 1.0f)) return 255;
  const float product = (f > 0.0f ? f : 0.0f) * 255.0f;  // single precision, in [0, 255)
  // The float is exact in double and so is the added half; truncating a
  // non-negative value rounds it half away from zero. (Adding 0.5f in single
  // precision would round 0.49999997 up to 1.)
  return static_cast<uint8_t>(static_cast<int>(static_cast<double>(product) + 0.5));
}

void convert16(const uint16_t* __restrict in, uint8_t* __restrict out, size_t count) {
  size_t i = 0;
  for (; i + kBlock <= count; i += kBlock) {
    for (size_t k = 0; k < kBlock; ++k) out[i + k] = from16(in[i + k]);
  }
  for (; i < count; ++i) out[i] = from16(in[i]);
}

void convert_float(const float* __restrict in, uint8_t* __restrict out, size_t count) {
  size_t i = 0;
  for (; i + kBlock <= count; i += kBlock) {
    for (size_t k = 0; k < kBlock; ++k) out[i + k] = from_float(in[i + k]);
  }
  for (; i < count; ++i) out[i] = from_float(in[i]);
}

PixelLayout eight_bit_layout(PixelLayout l) {
  switch (layout_channels(l)) {
    case 1: return PixelLayout::L8;
    case 2: return PixelLayout::La8;
    case 3: return PixelLayout::Rgb8;
    default: return PixelLayout::Rgba8;
  }
}

}  // namespace

DecodedImage convert_to_8bit(DecodedImage image) {
  if (layout_is_8bit(image.layout)) return image;

  // width and height are 32-bit, so the sample count fits 64 bits with room
  // to spare for the byte size of the input.
  const size_t samples = size_t{image.width} * image.height * layout_channels(image.layout);
  if (image.pixels.size() != samples * layout_sample_bytes(image.layout)) {
    // Every producer of a DecodedImage fills exactly this many samples; a
    // mismatch is a bug in this program, not a property of the input.
    std::fputs("DecodedImage holds width x height x channels samples\n", stderr);
    std::abort();
  }

  DecodedImage out;
  out.layout = eight_bit_layout(image.layout);
  out.width = image.width;
  out.height = image.height;
  out.color = image.color;
  out.pixels = PixelBuffer::uninitialized(samples);
  if (layout_sample_bytes(image.layout) == 2) {
    convert16(image.pixels.as<uint16_t>(), out.pixels.data(), samples);
  } else {
    convert_float(image.pixels.as<float>(), out.pixels.data(), samples);
  }
  image.pixels.reset();
  return out;
}

}  // namespace iw
