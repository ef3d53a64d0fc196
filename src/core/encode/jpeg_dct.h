#pragma once
// Forward DCT and quantisation of 8 x 8 sample blocks for the baseline JPEG
// encoder: a float AAN transform with the quantisation folded into one multiply
// per coefficient. An AVX2 kernel and a scalar one give bit-identical results
// (same operations in the same order, no fused multiply-add).

#include <cstddef>
#include <cstdint>

#include "core/encode/jpeg_tables.h"

namespace iw {

// Per-coefficient multipliers for one quantisation table, in the kernel's own
// order: 1 / (q * aan_row * aan_column * 8).
struct QuantDivisors {
  alignas(32) float v[64];
};

QuantDivisors make_quant_divisors(const QuantTable& table);

// Transforms `blocks` horizontally adjacent 8 x 8 blocks whose top-left sample
// is `src` (rows `stride` bytes apart): level shift by -128, forward DCT,
// quantisation rounded to nearest and clamped to -1023..1023 (what baseline
// Huffman coding can carry). Writes 64 coefficients per block in zigzag order
// to `coefs` and, per block, a mask whose bit k is set when zigzag coefficient k
// is non-zero to `masks`.
void fdct_quantize_row(const uint8_t* src, size_t stride, size_t blocks,
                       const QuantDivisors& divisors, int16_t* coefs, uint64_t* masks);

namespace jpeg_detail {
// The two kernels behind fdct_quantize_row, for tests comparing them.
void fdct_quantize_row_scalar(const uint8_t* src, size_t stride, size_t blocks,
                              const QuantDivisors& divisors, int16_t* coefs, uint64_t* masks);
void fdct_quantize_row_avx2(const uint8_t* src, size_t stride, size_t blocks,
                            const QuantDivisors& divisors, int16_t* coefs, uint64_t* masks);
bool cpu_has_avx2();
}  // namespace jpeg_detail

}  // namespace iw
