/*
 * Tests the RGB to YCbCr 4:2:0 row conversion against integer formulas written out plainly,
 * including edge repetition and the chroma rounding bias, and checks that the AVX2 and scalar
 * kernels for a group of 16 pixels produce identical output.
 */
#include "core/encode/jpeg_color.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/encode/jpeg_dct.h"

namespace iw {
namespace {

// The conversion written out plainly, with floor division.
int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
// Luma in 16-bit fixed point, where the weights sum to 65536 and adding 32767 rounds to nearest
// with halves going down; for example, white gives (65536 * 255 + 32767) / 65536 = 255.
int ref_y(int r, int g, int b) { return static_cast<int>(floor_div(19595LL * r + 38470LL * g + 7471LL * b + 32767, 65536)); }
int ref_cb(int r, int g, int b) {
  // Chroma adds an offset of 128 (scaled by 65536) before rounding, so a grey input lands on 128.
  return static_cast<int>(floor_div(-11059LL * r - 21709LL * g + 32768LL * b + 128 * 65536 + 32767, 65536));
}
int ref_cr(int r, int g, int b) {
  return static_cast<int>(floor_div(32768LL * r - 27439LL * g - 5329LL * b + 128 * 65536 + 32767, 65536));
}

struct Rows {
  std::vector<uint8_t> row0, row1;
};

Rows random_rows(uint32_t width, uint32_t seed) {
  std::mt19937 rng(seed);
  Rows r{std::vector<uint8_t>(width * 3), std::vector<uint8_t>(width * 3)};
  for (auto* v : {&r.row0, &r.row1})
    for (auto& s : *v) {
      const uint32_t x = rng();
      s = (x & 7) == 0 ? 0 : (x & 7) == 1 ? 255 : static_cast<uint8_t>(x >> 8);  // extremes are common
    }
  return r;
}

TEST(JpegColor, MatchesTheFormulasWithEdgeRepetitionAndAlternatingBias) {
  for (uint32_t width : {1u, 2u, 15u, 16u, 17u, 33u, 64u}) {
    SCOPED_TRACE(testing::Message() << "width " << width);
    const Rows in = random_rows(width, width);
    // Outputs cover a multiple of 16 pixels, and columns past the width repeat the last input
    // pixel; for example, width 17 gives 32 outputs, and x from 17 to 31 use pixel 16.
    const uint32_t padded = (width + 15) / 16 * 16;
    std::vector<uint8_t> y0(padded), y1(padded), cb(padded / 2), cr(padded / 2);
    rgb_to_ycc420_rows(in.row0.data(), in.row1.data(), width, y0.data(), y1.data(), cb.data(), cr.data());
    auto px = [&](const std::vector<uint8_t>& row, uint32_t x) { return &row[std::min(x, width - 1) * 3]; };
    for (uint32_t x = 0; x < padded; ++x) {
      const uint8_t* p = px(in.row0, x);
      const uint8_t* q = px(in.row1, x);
      ASSERT_EQ(y0[x], ref_y(p[0], p[1], p[2])) << "x " << x;
      ASSERT_EQ(y1[x], ref_y(q[0], q[1], q[2])) << "x " << x;
    }
    for (uint32_t i = 0; i < padded / 2; ++i) {
      int sb = 0, sr = 0;
      for (const auto* row : {&in.row0, &in.row1})
        for (uint32_t x : {2 * i, 2 * i + 1}) {
          const uint8_t* p = px(*row, x);
          sb += ref_cb(p[0], p[1], p[2]);
          sr += ref_cr(p[0], p[1], p[2]);
        }
      // Each chroma sample is the 2x2 sum of full-resolution values plus a bias, divided by 4,
      // with bias 1 in even columns and 2 in odd ones: a sum of 6 gives 1 in an even column and 2
      // in an odd one.
      const int bias = i % 2 == 0 ? 1 : 2;
      ASSERT_EQ(cb[i], (sb + bias) / 4) << "i " << i;
      ASSERT_EQ(cr[i], (sr + bias) / 4) << "i " << i;
    }
  }
}

TEST(JpegColor, Avx2AndScalarKernelsAgree) {
  // The test is skipped, not failed, on processors without AVX2.
  if (!jpeg_detail::cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  for (uint32_t seed = 0; seed < 64; ++seed) {
    const Rows in = random_rows(16, seed + 100);
    // The first two planes are compared over 16 samples and the last two over 8, the horizontally
    // halved chroma of one 16x2 group.
    uint8_t a[4][16] = {}, s[4][16] = {};
    jpeg_detail::ycc420_group_avx2(in.row0.data(), in.row1.data(), a[0], a[1], a[2], a[3]);
    jpeg_detail::ycc420_group_scalar(in.row0.data(), in.row1.data(), s[0], s[1], s[2], s[3]);
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < (k < 2 ? 16 : 8); ++i) ASSERT_EQ(a[k][i], s[k][i]) << "plane " << k << " index " << i;
  }
}

}  // namespace
}  // namespace iw
