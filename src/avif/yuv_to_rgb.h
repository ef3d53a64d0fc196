#pragma once
// Our YUV-to-RGB converter: the H.273 matrices (from their Kr and Kb), YCgCo
// and identity (GBR), limited or full range, 4:2:0, 4:2:2 and 4:4:4, 8, 10 and
// 12 bits, writing packed RGB or RGBA rows straight into the caller's buffer.
//
// Chroma of 4:2:0 and 4:2:2 is upsampled bilinearly with the chroma samples
// centred between their luma samples (weights 3/4 and 1/4 per direction,
// edges repeated). Arithmetic is fixed point with gains in steps of 2^-13,
// the result rounded to the nearest value and clamped (yuv_kernels.h); rows
// go through AVX2 when the processor has it, with identical results.

#include <cstddef>
#include <cstdint>

#include "avif/avif_error.h"

namespace iw {

enum class YuvMatrix : uint8_t { Bt601, Bt709, Bt2020, Smpte240, Fcc };
enum class YuvFamily : uint8_t { Matrix, YCgCo, Identity };
enum class YuvChroma : uint8_t { S420, S422, S444 };

struct YuvFormat {
  YuvFamily family = YuvFamily::Matrix;
  YuvMatrix matrix = YuvMatrix::Bt601;  // for YuvFamily::Matrix
  YuvChroma chroma = YuvChroma::S420;
  bool full_range = true;
  uint8_t bit_depth = 8;  // 8 for the 8-bit entry, 10 or 12 for the 16-bit one
  bool alpha = false;     // RGBA output; the alpha sample is written opaque
};

// A plane of samples of type T; rows `stride` samples apart.
template <class T>
struct YuvPlane {
  const T* data = nullptr;
  size_t stride = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct YuvConverterError {
  const char* text;
};
using YuvStatus = Status<YuvConverterError>;

// 8-bit planes to 8-bit RGB(A). `out` holds height rows of `out_stride` bytes.
YuvStatus convert_yuv8(const YuvPlane<uint8_t>& y, const YuvPlane<uint8_t>& u, const YuvPlane<uint8_t>& v,
                       const YuvFormat& format, uint8_t* out, size_t out_stride);

// 10- or 12-bit planes to RGB(A) samples widened to the full 16-bit range by
// repeating their top bits, (s << (16 - d)) | (s >> (2d - 16)). `out_stride` is
// in samples. Input samples above 2^d - 1 are read as 2^d - 1.
YuvStatus convert_yuv16(const YuvPlane<uint16_t>& y, const YuvPlane<uint16_t>& u, const YuvPlane<uint16_t>& v,
                        const YuvFormat& format, uint16_t* out, size_t out_stride);

// The in-place widening of one d-bit sample (d = 10 or 12) to 16 bits.
constexpr uint16_t widen_to_16(uint32_t s, unsigned d) {
  return static_cast<uint16_t>((s << (16 - d)) | (s >> (2 * d - 16)));
}

}  // namespace iw
