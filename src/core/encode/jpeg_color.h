#pragma once
// RGB to YCbCr for the baseline JPEG encoder, with 2 x 2 chroma averaging.

#include <cstddef>
#include <cstdint>

namespace iw {

// Converts two RGB rows of `width` pixels (row0 above row1; they may be the
// same row at the bottom edge) to two luma rows and one row each of Cb and Cr
// at half width. The rows are extended to P, `width` rounded up to a multiple
// of 16, by repeating their last pixel; y0 and y1 receive P samples, cb and cr
// P / 2.
//
// Y  = (19595 R + 38470 G + 7471 B + 32767) >> 16
// Cb = (-11059 R - 21709 G + 32768 B + 128 * 65536 + 32767) >> 16
// Cr = (32768 R - 27439 G - 5329 B + 128 * 65536 + 32767) >> 16
// and each chroma output is (sum of its 2 x 2 inputs + bias) >> 2, the bias
// alternating 1, 2, 1, 2 ... along the output row.
void rgb_to_ycc420_rows(const uint8_t* row0, const uint8_t* row1, uint32_t width, uint8_t* y0, uint8_t* y1, uint8_t* cb, uint8_t* cr);

namespace jpeg_detail {
// The kernels behind rgb_to_ycc420_rows: 16 pixels of both rows (48 bytes each).
void ycc420_group_scalar(const uint8_t* rgb0, const uint8_t* rgb1, uint8_t* y0, uint8_t* y1, uint8_t* cb,
                         uint8_t* cr);
void ycc420_group_avx2(const uint8_t* rgb0, const uint8_t* rgb1, uint8_t* y0, uint8_t* y1, uint8_t* cb,
                       uint8_t* cr);
}  // namespace jpeg_detail

}  // namespace iw
