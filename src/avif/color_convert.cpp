/*
 * Converts decoded AV1 planes into the packed output layouts. The YUV paths check the matrix code,
 * the buffer size and the subsampling, then build a YuvFormat for convert_yuv8 or convert_yuv16,
 * whose failures come back as ColorConversion errors. The grey paths need no matrix and instead
 * expand each luma code through a lookup table built from gray_to_16. 16-bit planes that start at
 * an odd address are first copied into local vectors, which must stay alive until the conversion
 * returns.
 */
#include "avif/color_convert.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace iw {

namespace {

// Monochrome and Yuv444 both land on S444; both YUV paths reject monochrome before the format is
// used.
YuvChroma chroma_of(ChromaSubsampling s) {
  switch (s) {
    case ChromaSubsampling::Yuv420: return YuvChroma::S420;
    case ChromaSubsampling::Yuv422: return YuvChroma::S422;
    default: return YuvChroma::S444;
  }
}

template <class T>
YuvPlane<T> plane_of(const PlaneView& v, const T* data) {
  return YuvPlane<T>{data, v.stride, v.width, v.height};
}

// A 16-bit view's samples, copied into `copy` first when they start at an odd
// address (reading them in place would be misaligned).
const uint16_t* aligned_samples(const PlaneView& v, std::vector<uint16_t>& copy) {
  if ((reinterpret_cast<uintptr_t>(v.samples) & 1) == 0) return static_cast<const uint16_t*>(v.samples);
  // The returned pointer points into `copy`, so the caller's vector must outlive its use.
  copy.resize(v.count);
  std::memcpy(copy.data(), v.samples, v.count * sizeof(uint16_t));
  return copy.data();
}

struct GrayRange {
  uint32_t max;     // M
  uint32_t offset;
};

// Full range spans 0 to 2^d - 1. Limited range scales the 8-bit offset 16 and span 219 by 2^(d-8),
// e.g. d = 10 gives offset 64 and max 876.
GrayRange gray_range(unsigned d, bool full_range) {
  if (full_range) return {(1u << d) - 1, 0};
  return {219u << (d - 8), 16u << (d - 8)};
}

}  // namespace

// Codes not listed give nullopt, which both YUV paths report as unsupported matrix coefficients;
// codes 0 and 3 select the Identity family.
std::optional<ColorConversion> conversion_for_matrix(uint8_t code) {
  switch (code) {
    case 0:
    case 3: return ColorConversion{YuvFamily::Identity, YuvMatrix::Bt601};
    case 1: return ColorConversion{YuvFamily::Matrix, YuvMatrix::Bt709};
    case 2:
    case 5:
    case 6: return ColorConversion{YuvFamily::Matrix, YuvMatrix::Bt601};
    case 4: return ColorConversion{YuvFamily::Matrix, YuvMatrix::Fcc};
    case 7: return ColorConversion{YuvFamily::Matrix, YuvMatrix::Smpte240};
    case 8: return ColorConversion{YuvFamily::YCgCo, YuvMatrix::Bt601};
    case 9:
    case 10: return ColorConversion{YuvFamily::Matrix, YuvMatrix::Bt2020};
    default: return std::nullopt;
  }
}

// Subtracts the offset, clamps to the span, then rescales with rounding. For 10-bit limited range,
// 64 maps to 0, 502 to (438 * 65535 + 438) / 876 = 32768, and 940 or above to 65535; for 8-bit
// full range, 128 gives 32896.
uint16_t gray_to_16(uint32_t sample, unsigned bit_depth, bool full_range) {
  const GrayRange r = gray_range(bit_depth, full_range);
  const uint32_t v = sample <= r.offset ? 0 : std::min(sample - r.offset, r.max);
  // At most 4095 * 65535 + 2047: fits 32 bits.
  return static_cast<uint16_t>((v * 65535u + (r.max >> 1)) / r.max);
}

AvifStatus yuv8_to_rgb(const ColorInfo& color, const PlaneView& y, const PlaneView& u, const PlaneView& v,
                       ChromaSubsampling subsampling, uint8_t* out, size_t out_len, bool with_alpha) {
  const auto conversion = conversion_for_matrix(color.matrix_coefficients);
  if (!conversion) return AvifError::unsupported("matrix coefficients");
  const size_t channels = with_alpha ? 4 : 3;
  if (out_len != size_t{y.width} * y.height * channels) return AvifError::usage("output buffer size");
  // Identity needs chroma at every pixel; this check also turns away monochrome for Identity, so
  // the next check only has the other families left.
  if (conversion->family == YuvFamily::Identity && subsampling != ChromaSubsampling::Yuv444) {
    return AvifError::unsupported("identity matrix with chroma subsampling");
  }
  if (conversion->family != YuvFamily::Identity && subsampling == ChromaSubsampling::Monochrome) {
    return AvifError::usage("monochrome in a color conversion");
  }
  const YuvFormat format{conversion->family, conversion->matrix, chroma_of(subsampling), color.full_range, 8,
                         with_alpha};
  // The output row stride is width x channels, so rows are packed without padding, which matches
  // the size check above.
  const YuvStatus s = convert_yuv8(plane_of(y, static_cast<const uint8_t*>(y.samples)),
                                   plane_of(u, static_cast<const uint8_t*>(u.samples)),
                                   plane_of(v, static_cast<const uint8_t*>(v.samples)), format, out,
                                   size_t{y.width} * channels);
  if (!s) return AvifError::color_conversion(s.error().text);
  return {};
}

AvifStatus yuv16_to_rgb(const ColorInfo& color, const PlaneView& y, const PlaneView& u, const PlaneView& v,
                        ChromaSubsampling subsampling, uint8_t bit_depth, uint16_t* out, size_t out_count,
                        bool with_alpha) {
  const auto conversion = conversion_for_matrix(color.matrix_coefficients);
  if (!conversion) return AvifError::unsupported("matrix coefficients");
  const size_t channels = with_alpha ? 4 : 3;
  if (out_count != size_t{y.width} * y.height * channels) return AvifError::usage("output buffer size");
  if (conversion->family == YuvFamily::Identity && subsampling != ChromaSubsampling::Yuv444) {
    return AvifError::unsupported("identity matrix with chroma subsampling");
  }
  // YCgCo is accepted only at 10 or 12 bits here, and the next line refuses monochrome for every
  // family on this path.
  if (conversion->family == YuvFamily::YCgCo &&
      (subsampling == ChromaSubsampling::Monochrome || (bit_depth != 10 && bit_depth != 12))) {
    return AvifError::unsupported("YCgCo at this depth");
  }
  if (subsampling == ChromaSubsampling::Monochrome) return AvifError::usage("monochrome in a color conversion");
  // These vectors hold any realigned copy and must live until convert_yuv16 returns.
  std::vector<uint16_t> y_copy, u_copy, v_copy;
  const uint16_t* ys = aligned_samples(y, y_copy);
  const uint16_t* us = aligned_samples(u, u_copy);
  const uint16_t* vs = aligned_samples(v, v_copy);
  const YuvFormat format{conversion->family, conversion->matrix, chroma_of(subsampling), color.full_range,
                         bit_depth, with_alpha};
  // The converter writes the samples already widened to 16 bits.
  const YuvStatus s = convert_yuv16(plane_of(y, ys), plane_of(u, us), plane_of(v, vs), format, out,
                                    size_t{y.width} * channels);
  if (!s) return AvifError::color_conversion(s.error().text);
  return {};
}

AvifStatus gray8_to_output(const ColorInfo& color, const PlaneView& y, uint8_t* out, size_t out_len,
                           bool with_alpha) {
  const size_t channels = with_alpha ? 4 : 1;
  if (out_len != size_t{y.width} * y.height * channels) return AvifError::usage("output buffer size");
  // Both tables are built once per call from the top byte of gray_to_16: full range keeps each
  // code (128 -> 32896 -> 128), and limited range stretches 16..235 to 0..255.
  uint8_t table[256];
  uint32_t pixel[256];  // R = G = B = g, A = 0, as the four bytes in memory order
  for (uint32_t s = 0; s < 256; ++s) {
    table[s] = static_cast<uint8_t>(gray_to_16(s, 8, color.full_range) >> 8);
    // Packing by bytes and copying with memcpy writes R, G, B, A in that order whatever the
    // machine's endianness; alpha stays 0 until the merge fills it.
    const uint8_t bytes[4] = {table[s], table[s], table[s], 0};
    std::memcpy(&pixel[s], bytes, 4);
  }
  for (uint32_t row = 0; row < y.height; ++row) {
    const uint8_t* in = y.row8(row);
    uint8_t* o = out + size_t{row} * y.width * channels;
    if (with_alpha) {
      for (uint32_t x = 0; x < y.width; ++x) std::memcpy(o + 4 * size_t{x}, &pixel[in[x]], 4);
    } else {
      for (uint32_t x = 0; x < y.width; ++x) o[x] = table[in[x]];
    }
  }
  return {};
}

AvifStatus gray16_to_output(const ColorInfo& color, const PlaneView& y, uint8_t bit_depth, uint16_t* out,
                            size_t out_count, bool with_alpha) {
  const size_t channels = with_alpha ? 4 : 1;
  if (out_count != size_t{y.width} * y.height * channels) return AvifError::usage("output buffer size");
  // This also limits the lookup table to 1024 or 4096 entries.
  if (bit_depth != 10 && bit_depth != 12) return AvifError::usage("bit depth");
  std::vector<uint16_t> copy;
  const uint16_t* samples = aligned_samples(y, copy);
  // One entry per d-bit code; a sample above 2^d - 1 (which a conforming
  // decoder never gives) maps like 2^d - 1, as the formula's clamp would.
  const uint32_t codes = 1u << bit_depth;
  std::unique_ptr<uint16_t[]> table(new uint16_t[codes]);
  for (uint32_t s = 0; s < codes; ++s) table[s] = gray_to_16(s, bit_depth, color.full_range);
  const uint32_t mask = codes - 1;
  for (uint32_t row = 0; row < y.height; ++row) {
    const uint16_t* in = samples + size_t{row} * y.stride;
    uint16_t* o = out + size_t{row} * y.width * channels;
    if (with_alpha) {
      for (uint32_t x = 0; x < y.width; ++x) {
        // The mask clamps rather than wraps: with d = 10 it is 1023, and std::min sends a sample
        // of 2000 to entry 1023.
        const uint16_t g = table[std::min<uint32_t>(in[x], mask)];
        o[4 * x] = o[4 * x + 1] = o[4 * x + 2] = g;
        // A zero placeholder, overwritten when decode_avif_into merges the alpha item.
        o[4 * x + 3] = 0;
      }
    } else {
      for (uint32_t x = 0; x < y.width; ++x) o[x] = table[std::min<uint32_t>(in[x], mask)];
    }
  }
  return {};
}

}  // namespace iw
