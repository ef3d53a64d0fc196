#pragma once
// The planes of a decoded picture to the output buffer: colour pictures
// through the YUV converter with the matrix and range their sequence header
// declares, grey pictures with our own integer formulas.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "avif/avif_error.h"
#include "avif/picture_planes.h"
#include "avif/yuv_to_rgb.h"

namespace iw {

// The two facts of a sequence header the conversion reads.
struct ColorInfo {
  uint8_t matrix_coefficients = 2;  // H.273 code
  bool full_range = false;
};

// The conversion a matrix coefficients code asks for; nullopt for the codes
// we refuse (11 and above).
struct ColorConversion {
  YuvFamily family = YuvFamily::Matrix;
  YuvMatrix matrix = YuvMatrix::Bt601;
};
std::optional<ColorConversion> conversion_for_matrix(uint8_t matrix_coefficients);

// 8-bit colour planes to RGB (or RGBA with `with_alpha`) bytes; `out_len`
// must be width x height x channels.
AvifStatus yuv8_to_rgb(const ColorInfo& color, const PlaneView& y, const PlaneView& u, const PlaneView& v,
                       ChromaSubsampling subsampling, uint8_t* out, size_t out_len, bool with_alpha);

// 10- or 12-bit colour planes to 16-bit RGB(A) samples over the full range;
// `out_count` in samples. Planes at odd addresses are first copied aligned.
AvifStatus yuv16_to_rgb(const ColorInfo& color, const PlaneView& y, const PlaneView& u, const PlaneView& v,
                        ChromaSubsampling subsampling, uint8_t bit_depth, uint16_t* out, size_t out_count,
                        bool with_alpha);

// 8-bit grey: g16 = (v' * 65535 + (M >> 1)) / M with v' the sample less the
// range's offset, clamped to [0, M]; the output is g16 >> 8, as grey or as
// R = G = B with A = 0.
AvifStatus gray8_to_output(const ColorInfo& color, const PlaneView& y, uint8_t* out, size_t out_len,
                           bool with_alpha);

// 10- or 12-bit grey with the same formula, writing g16.
AvifStatus gray16_to_output(const ColorInfo& color, const PlaneView& y, uint8_t bit_depth, uint16_t* out,
                            size_t out_count, bool with_alpha);

// The grey (and alpha) value of one d-bit sample: g16 of the formula above.
uint16_t gray_to_16(uint32_t sample, unsigned bit_depth, bool full_range);

}  // namespace iw
