/*
 * Checks the forward DCT-and-quantise kernel on 206 blocks of 8x8 samples. Each zigzag coefficient
 * from fdct_quantize_row must land within one quantisation step of a double-precision reference,
 * stay within ±1023, and have its bit in the nonzero mask set exactly when it is nonzero. A second
 * test lays the same blocks side by side in one strided strip and requires the AVX2 and scalar
 * kernels to give identical coefficients and masks.
 */
#include "core/encode/jpeg_dct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace iw {
namespace {

// Blocks that matter: flat extremes, the strongest patterns, noise.
std::vector<std::vector<uint8_t>> test_blocks() {
  std::vector<std::vector<uint8_t>> blocks;
  blocks.push_back(std::vector<uint8_t>(64, 0));
  blocks.push_back(std::vector<uint8_t>(64, 255));
  blocks.push_back(std::vector<uint8_t>(64, 128));
  std::vector<uint8_t> checker(64), stripes(64), ramp(64);
  for (int i = 0; i < 64; ++i) {
    // (row + column) & 1 alternates at every sample, so block (1,1) is 0 and (0,1) is 255, the
    // highest-frequency pattern in both directions.
    checker[i] = ((i / 8 + i % 8) & 1) ? 255 : 0;
    stripes[i] = (i % 8) < 4 ? 0 : 255;
    // 63 * 4 = 252, so the ramp never wraps past 255.
    ramp[i] = static_cast<uint8_t>(i * 4);
  }
  blocks.push_back(checker);
  blocks.push_back(stripes);
  blocks.push_back(ramp);
  // A fixed seed gives the same 200 noise blocks on every run, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (int n = 0; n < 200; ++n) {
    std::vector<uint8_t> b(64);
    // The cast keeps the low 8 bits of each 32-bit draw.
    for (auto& v : b) v = static_cast<uint8_t>(rng());
    blocks.push_back(b);
  }
  return blocks;
}

// The textbook DCT-II of T.81 A.3.3 in double precision.
double reference_coefficient(const std::vector<uint8_t>& block, int v, int u) {
  const double pi = std::acos(-1.0);
  double sum = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      sum += (block[y * 8 + x] - 128.0) * std::cos((2 * x + 1) * u * pi / 16) * std::cos((2 * y + 1) * v * pi / 16);
  // DC terms get 1/sqrt(2) per axis; a flat 255 block sums 64 * 127 = 8128, giving 0.25 * 0.5 *
  // 8128 = 1016, the largest DC value.
  const double cu = u == 0 ? std::sqrt(0.5) : 1.0, cv = v == 0 ? std::sqrt(0.5) : 1.0;
  return 0.25 * cu * cv * sum;
}

TEST(JpegDct, MatchesTheTextbookTransformWithinOneStep) {
  QuantTable ones;
  // All divisors 1, so the kernel's raw DCT is checked after rounding alone.
  ones.fill(1);
  // Scale 40 is what quality 80 maps to, a realistic table with divisors well above 1.
  const QuantTable typical = scale_quant_table(kAnnexKLuminance, 40);
  // The cast gives the braced list one element type, const QuantTable*.
  for (const QuantTable* table : {static_cast<const QuantTable*>(&ones), &typical}) {
    const QuantDivisors d = make_quant_divisors(*table);
    for (const auto& block : test_blocks()) {
      int16_t coefs[64];
      uint64_t mask = 0;
      // Stride 8 and one block: the 64 samples are read as 8 contiguous rows.
      fdct_quantize_row(block.data(), 8, 1, d, coefs, &mask);
      for (int k = 0; k < 64; ++k) {
        // kJpegNaturalOrder turns zigzag index k into row-major index n; n / 8 is the vertical
        // frequency v and n % 8 the horizontal u.
        const int n = kJpegNaturalOrder[k];
        const double want = reference_coefficient(block, n / 8, n % 8) / (*table)[n];
        // One step covers rounding to the nearest integer plus the kernel's own arithmetic error;
        // 1e-9 absorbs the reference's double rounding.
        ASSERT_LE(std::abs(coefs[k] - want), 1.0 + 1e-9) << "zigzag " << k;
        ASSERT_LE(std::abs(coefs[k]), 1023);
        // Mask bit k follows zigzag position k, not row-major order.
        ASSERT_EQ((mask >> k) & 1, coefs[k] != 0 ? 1u : 0u) << "mask bit " << k;
      }
    }
  }
}

TEST(JpegDct, Avx2AndScalarKernelsAgreeBitForBit) {
  if (!jpeg_detail::cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  // Scale 100 leaves the chrominance table at its base values, since (base * 100 + 50) / 100 is
  // base.
  const QuantDivisors d = make_quant_divisors(scale_quant_table(kAnnexKChrominance, 100));
  // A row of blocks read with a stride, as the encoder does.
  const auto blocks = test_blocks();
  // The 206 blocks sit side by side, so one strip row holds 206 * 8 = 1648 bytes and the stride is
  // that width.
  const size_t n = blocks.size(), stride = n * 8;
  std::vector<uint8_t> strip(stride * 8);
  for (size_t b = 0; b < n; ++b)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) strip[y * stride + b * 8 + x] = blocks[b][y * 8 + x];
  // Each block gets its own 64 coefficients and its own mask word.
  std::vector<int16_t> a(n * 64), s(n * 64);
  std::vector<uint64_t> ma(n), ms(n);
  jpeg_detail::fdct_quantize_row_avx2(strip.data(), stride, n, d, a.data(), ma.data());
  jpeg_detail::fdct_quantize_row_scalar(strip.data(), stride, n, d, s.data(), ms.data());
  EXPECT_EQ(a, s);
  EXPECT_EQ(ma, ms);
}

}  // namespace
}  // namespace iw
