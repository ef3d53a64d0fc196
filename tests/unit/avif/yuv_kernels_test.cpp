/*
 * Checks that the AVX2 row kernels for YUV-to-RGB conversion and for horizontal chroma blending
 * give exactly the same output as the portable kernels. Each AVX2 call returns how far it got, and
 * the test finishes the row from that index with the portable kernel. This means every tested
 * width, including those just around 16 and 32, runs both the vector body and the scalar tail.
 * Guard elements after each output row catch any store past its end. Both tests skip when
 * have_avx2 reports no support.
 */
#include "avif/yuv_kernels.h"

#include <gtest/gtest.h>

#include <vector>

#include "avif/yuv_to_rgb.h"

namespace iw::yuv {
namespace {

// Fixed pseudo-random samples over [0, 2^bits), with extremes mixed in.
template <class T>
std::vector<T> samples(size_t n, unsigned bits, uint32_t seed) {
  // The same seed always gives the same sequence, so any failure can be reproduced exactly.
  std::vector<T> out(n);
  // All-ones mask for the sample depth: bits 10 gives 1023, and bits + 3 = 15 gives 32767. bits
  // must stay below 32 for the shift.
  const uint32_t max = (1u << bits) - 1;
  for (size_t i = 0; i < n; ++i) {
    // Linear congruential step. Its low bits repeat with short periods, so the next line drops the
    // low 8 bits before masking.
    seed = seed * 1664525u + 1013904223u;
    uint32_t v = (seed >> 8) & max;
    // Index 0 is a multiple of both 7 and 9, and the later assignment wins, so out[0] (and
    // out[63]) is 0, not max.
    if (i % 7 == 0) v = max;
    if (i % 9 == 0) v = 0;
    out[i] = static_cast<T>(v);
  }
  return out;
}

// Filled past the end of each row. The check casts it to T, so for uint16_t rows the guard reads
// as 0x00AB.
constexpr uint8_t kGuard = 0xAB;

// Runs the AVX2 and the portable row kernels on the same input and compares
// their outputs, and that the AVX2 form wrote nothing past the row.
template <class T, int kChannels>
void compare_rows(const YuvFormat& format, size_t width) {
  const Coeffs k = coefficients_for(format);
  const unsigned bits = format.bit_depth;
  // Separate seeds keep the Y, U and V planes from being identical, which would hide a swapped
  // plane.
  const std::vector<T> y = samples<T>(width, bits, 1), u = samples<T>(width, bits, 2), v = samples<T>(width, bits, 3);
  // Blended rows hold up to 8 times a sample; 16 times with the vertical blend.
  const std::vector<uint16_t> h[4] = {samples<uint16_t>(width, bits + 3, 4), samples<uint16_t>(width, bits + 3, 5),
                                      samples<uint16_t>(width, bits + 3, 6), samples<uint16_t>(width, bits + 3, 7)};
  // Interleaved output length: for example, width 17 with 4 channels gives 68 elements.
  const size_t n = width * kChannels;
  // Both buffers carry 8 guard elements. Since the portable result must equal the vector one in
  // full, the portable kernel's tail is held to the guard too.
  std::vector<T> portable(n + 8, kGuard), vector(n + 8, kGuard);
  if (format.chroma == YuvChroma::S444) {
    convert_row_444<T, kChannels>(y.data(), u.data(), v.data(), portable.data(), 0, width, k);
    // Returns the number of pixels the AVX2 form converted. The portable call below converts
    // [done, width) into the same buffer, so together they cover the row once.
    const size_t done = convert_row_444_avx2<T, kChannels>(y.data(), u.data(), v.data(), vector.data(), width, k);
    convert_row_444<T, kChannels>(y.data(), u.data(), v.data(), vector.data(), done, width, k);
  } else {
    // The subsampled form reads four blended chroma rows instead of U and V planes. The rows here
    // are random, since only agreement between the two forms is tested.
    convert_row_sub<T, kChannels>(y.data(), h[0].data(), h[1].data(), h[2].data(), h[3].data(), portable.data(), 0,
                                  width, k);
    const size_t done = convert_row_sub_avx2<T, kChannels>(y.data(), h[0].data(), h[1].data(), h[2].data(),
                                                           h[3].data(), vector.data(), width, k);
    convert_row_sub<T, kChannels>(y.data(), h[0].data(), h[1].data(), h[2].data(), h[3].data(), vector.data(), done,
                                  width, k);
  }
  // Compares the whole buffer, guard elements included.
  ASSERT_EQ(vector, portable);
  // Repeats the guard check element by element, so the failure names the overrun.
  for (size_t i = n; i < n + 8; ++i) ASSERT_EQ(vector[i], static_cast<T>(kGuard)) << "written past the row";
}

TEST(YuvKernels, VectorAndPortableFormsAgree) {
  if (!have_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  // Widths around 16 and 32 hit every short tail length near the vector step. 1920 covers a long
  // row.
  const size_t widths[] = {15, 16, 17, 18, 19, 31, 32, 33, 34, 47, 50, 1920};
  for (unsigned depth : {8u, 10u, 12u}) {
    for (YuvChroma chroma : {YuvChroma::S420, YuvChroma::S422, YuvChroma::S444}) {
      for (YuvFamily family : {YuvFamily::Matrix, YuvFamily::YCgCo}) {
        for (bool full : {false, true}) {
          // Fields in declaration order: family, matrix, chroma, full range, bit depth, then a
          // flag left false throughout.
          const YuvFormat f{family, YuvMatrix::Bt2020, chroma, full, static_cast<uint8_t>(depth), false};
          for (size_t w : widths) {
            SCOPED_TRACE(testing::Message() << depth << "-bit chroma " << int(chroma) << " family " << int(family)
                                            << (full ? " full " : " limited ") << w);
            // 8-bit formats use byte samples; 10- and 12-bit use 16-bit ones. Both 3- and
            // 4-channel output are checked.
            if (depth == 8) {
              compare_rows<uint8_t, 3>(f, w);
              compare_rows<uint8_t, 4>(f, w);
            } else {
              compare_rows<uint16_t, 3>(f, w);
              compare_rows<uint16_t, 4>(f, w);
            }
          }
        }
      }
    }
  }
}

TEST(YuvKernels, HorizontalBlendFormsAgree) {
  if (!have_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  const YuvFormat f{YuvFamily::Matrix, YuvMatrix::Bt709, YuvChroma::S420, true, 12, false};
  const Coeffs k = coefficients_for(f);
  // Chroma widths 1 and 2 leave no room for a vector step, so the AVX2 form must hand almost
  // everything to the portable tail.
  for (size_t cw : {1u, 2u, 16u, 17u, 18u, 19u, 35u, 960u}) {
    SCOPED_TRACE(cw);
    // Samples above 2^d - 1 are read as 2^d - 1 by both forms.
    const std::vector<uint16_t> src = samples<uint16_t>(cw, 13, 9);
    // Each chroma sample yields two blended outputs, so the output is twice the chroma width.
    std::vector<uint16_t> portable(2 * cw), vector(2 * cw);
    blend_horizontal(src.data(), portable.data(), 0, cw, cw, k);
    // The AVX2 form returns where it stopped. The portable form then fills chroma sample 0 and the
    // range [end, cw), and the equality check requires the AVX2 form to have produced everything
    // in between.
    const size_t end = blend_horizontal_avx2(src.data(), vector.data(), cw, k);
    blend_horizontal(src.data(), vector.data(), 0, 1, cw, k);
    blend_horizontal(src.data(), vector.data(), end, cw, cw, k);
    EXPECT_EQ(vector, portable);
    // The edges repeat their sample: 4 times it.
    EXPECT_EQ(portable[0], 4 * std::min<uint16_t>(src[0], 4095));
    EXPECT_EQ(portable[2 * cw - 1], 4 * std::min<uint16_t>(src[cw - 1], 4095));
  }
}

}  // namespace
}  // namespace iw::yuv
