// From premultiplied ARGB32 to straight RGBA with the required arithmetic.

#include "core/decode/svg/straight_alpha.h"

#include <gtest/gtest.h>

#include <cstring>

namespace iw {
namespace {

TEST(StraightAlpha, FollowsTheDoublePrecisionFormulaNotExactRounding) {
  EXPECT_EQ(unpremultiply_sample(33, 66), 127);  // exact rounding of 127.5 would give 128
  EXPECT_EQ(unpremultiply_sample(0, 0), 0);
  EXPECT_EQ(unpremultiply_sample(1, 2), 128);
  EXPECT_EQ(unpremultiply_sample(200, 100), 255);  // not a valid premultiplied pair: clamped
  // Against exact rounding half up of c x 255 / alpha, the formula differs in
  // exactly 38 of the valid pairs with alpha below 255.
  int differing = 0;
  for (int a = 1; a < 255; ++a) {
    for (int c = 0; c <= a; ++c) {
      const int exact = (c * 255 * 2 + a) / (2 * a);
      const int got = unpremultiply_sample(static_cast<uint8_t>(c), static_cast<uint8_t>(a));
      EXPECT_LE(std::abs(got - exact), 1);
      differing += got != exact;
    }
  }
  EXPECT_EQ(differing, 38);
}

TEST(StraightAlpha, RewritesArgbWordsAsRgbaBytes) {
  const uint32_t words[] = {0xFF102030, 0x00000000, 0x42212100, 0x80402010};
  uint8_t data[sizeof words];
  std::memcpy(data, words, sizeof words);
  argb32_to_straight_rgba(data, 4);
  const uint8_t expected[] = {
      0x10, 0x20, 0x30, 0xFF,  // opaque: colour unchanged
      0, 0, 0, 0,              // transparent stays all zero
      unpremultiply_sample(0x21, 0x42), unpremultiply_sample(0x21, 0x42), 0, 0x42,
      unpremultiply_sample(0x40, 0x80), unpremultiply_sample(0x20, 0x80), unpremultiply_sample(0x10, 0x80), 0x80,
  };
  EXPECT_EQ(0, std::memcmp(data, expected, sizeof expected));
  EXPECT_EQ(data[8], 127);
}

}  // namespace
}  // namespace iw
