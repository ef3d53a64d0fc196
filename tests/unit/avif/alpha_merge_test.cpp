/*
 * Checks the AVIF alpha helpers against worked numbers. merge_alpha8 and merge_alpha16 scale an
 * alpha plane's samples, by depth and range, into the alpha byte or word of an RGBA target, and
 * unpremultiply the colour when the last argument is true. The unpremultiply functions are also
 * tested on their own, as are plane sizes that disagree with the target and check_alpha_color's
 * verdicts by matrix class.
 */
#include "avif/alpha_merge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace iw {
namespace {

// The view borrows the vector's data, so the vector must outlive every use of the view.
template <class T>
PlaneView plane(const std::vector<T>& samples, uint32_t w, uint32_t h, uint32_t stride) {
  return PlaneView{samples.data(), samples.size(), stride, w, h};
}

TEST(AlphaMerge, ScalesEachSampleToTheTarget) {
  struct Case {
    const char* name;
    unsigned depth;  // of the alpha plane
    bool full;
    uint16_t sample;
    uint8_t a8;
    uint16_t a16;
  };
  // Limited range maps 16..235 (256..3760 at 12 bits) onto the full scale, clamps outside it and
  // rounds to nearest. For 8-bit 128: 112 * 255 / 219 = 130.4 gives 130, and 112 * 65535 / 219 =
  // 33515.6 gives 33516. For 10-bit full 512: 127.6 gives 128 and 32799.5 gives 32800.
  const Case cases[] = {
      {"8-bit full keeps its value", 8, true, 77, 77, 77 * 257},
      {"8-bit full 128", 8, true, 128, 128, 32896},
      {"8-bit limited 16", 8, false, 16, 0, 0},
      {"8-bit limited below 16", 8, false, 3, 0, 0},
      {"8-bit limited 235", 8, false, 235, 255, 65535},
      {"8-bit limited above 235", 8, false, 250, 255, 65535},
      {"8-bit limited 128", 8, false, 128, 130, 33516},
      {"10-bit full 1023", 10, true, 1023, 255, 65535},
      {"10-bit full 512", 10, true, 512, 128, 32800},
      {"12-bit limited 256", 12, false, 256, 0, 0},
      {"12-bit limited 3760", 12, false, 3760, 255, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> rgba8 = {1, 2, 3, 99, 4, 5, 6, 99};
    std::vector<uint16_t> rgba16 = {1, 2, 3, 99, 4, 5, 6, 99};
    // Each pass points the target at only one buffer, so after both passes rgba8 and rgba16 each
    // hold one result. The colour samples must come through unchanged, and the trailing 0xEE,
    // which sits in the stride padding beyond width 2, must never appear.
    for (bool wide_target : {false, true}) {
      AlphaTarget t;
      if (wide_target) t.rgba16 = rgba16.data();
      else t.rgba8 = rgba8.data();
      t.pixels = 2;
      AvifStatus s;
      if (c.depth == 8) {
        const std::vector<uint8_t> a = {static_cast<uint8_t>(c.sample), static_cast<uint8_t>(c.sample), 0xEE};
        s = merge_alpha8(t, 2, plane(a, 2, 1, 3), c.full, false);
      } else {
        const std::vector<uint16_t> a = {c.sample, c.sample, 0xEE};
        s = merge_alpha16(t, 2, plane(a, 2, 1, 3), static_cast<uint8_t>(c.depth), c.full, false);
      }
      ASSERT_TRUE(s.ok());
    }
    EXPECT_EQ(rgba8, (std::vector<uint8_t>{1, 2, 3, c.a8, 4, 5, 6, c.a8}));
    EXPECT_EQ(rgba16, (std::vector<uint16_t>{1, 2, 3, c.a16, 4, 5, 6, c.a16}));
  }
}

TEST(AlphaMerge, UnpremultipliesRowByRow) {
  // Two rows of two pixels; the alpha plane's stride is 3.
  std::vector<uint8_t> rgba = {100, 50, 0, 0,  200, 10, 10, 0,  7, 8, 9, 0,  30, 20, 10, 0};
  const std::vector<uint8_t> a = {128, 100, 0, 0, 255, 0};
  AlphaTarget t{rgba.data(), nullptr, 4};
  ASSERT_TRUE(merge_alpha8(t, 2, plane(a, 2, 2, 3), true, true).ok());
  // Unpremultiplying floors c * 255 / a and clamps the result. 100 at alpha 128 gives 199.2, so
  // 199; 200 at alpha 100 gives 510, so 255. Alpha 0 leaves the colour as it was, and alpha 255
  // keeps it.
  EXPECT_EQ(rgba, (std::vector<uint8_t>{199, 99, 0, 128, 255, 25, 25, 100, 7, 8, 9, 0, 30, 20, 10, 255}));

  std::vector<uint16_t> rgba16 = {16384, 0, 65535, 0};
  const std::vector<uint16_t> a16 = {2048};  // 12-bit full range: 32776
  // The 12-bit sample 2048 first becomes 32776. Then 16384 * 65535 / 32776 = 32759.75 is floored
  // to 32759, and 65535 is clamped where it stays.
  ASSERT_TRUE(merge_alpha16({nullptr, rgba16.data(), 1}, 1, plane(a16, 1, 1, 1), 12, true, true).ok());
  EXPECT_EQ(rgba16, (std::vector<uint16_t>{32759, 0, 65535, 32776}));
}

TEST(Unpremultiply, EdgeValues) {
  std::vector<uint8_t> px8 = {100, 50, 0, 128, 200, 10, 10, 100, 9, 8, 7, 0, 9, 8, 7, 255, 1, 1, 0, 1};
  unpremultiply_rgba8(px8.data(), 5);
  EXPECT_EQ(px8, (std::vector<uint8_t>{199, 99, 0, 128, 255, 25, 25, 100, 9, 8, 7, 0, 9, 8, 7, 255, 255, 255, 0, 1}));
  std::vector<uint16_t> px16 = {16384, 1, 0, 32768, 5, 6, 7, 0, 5, 6, 7, 65535, 40000, 2, 3, 30000};
  unpremultiply_rgba16(px16.data(), 4);
  EXPECT_EQ(px16, (std::vector<uint16_t>{32767, 1, 0, 32768, 5, 6, 7, 0, 5, 6, 7, 65535, 65535, 4, 6, 30000}));
}

TEST(Unpremultiply, EightBitMatchesPlainDivision) {
  // The 8-bit path divides through a reciprocal table; check every pair.
  for (uint32_t a = 1; a < 255; ++a) {
    for (uint32_t c = 0; c < 256; ++c) {
      uint8_t px[4] = {static_cast<uint8_t>(c), 0, 0, static_cast<uint8_t>(a)};
      unpremultiply_rgba8(px, 1);
      ASSERT_EQ(px[0], std::min<uint32_t>(c * 255 / a, 255)) << c << " / " << a;
    }
  }
}

TEST(AlphaMerge, SizesThatDoNotAgree) {
  const std::vector<uint8_t> a(16, 200);
  struct Case {
    const char* name;
    size_t pixels;
    uint32_t width;  // of the image
    PlaneView alpha;
    bool ok;
    size_t written;  // leading pixels whose alpha became 200
  };
  // The merge writes the smaller of the target's whole rows and the alpha rows. A plane of zero
  // width or height passes and writes nothing. A different width is refused unless the target is
  // shorter than one row. For example, 8 pixels at width 3 make two whole rows, so the third alpha
  // row is dropped.
  const Case cases[] = {
      {"same size", 6, 3, plane(a, 3, 2, 3), true, 6},
      {"alpha of width 0", 6, 3, plane(a, 0, 2, 3), true, 0},
      {"alpha of height 0", 6, 3, plane(a, 3, 0, 3), true, 0},
      {"other width", 6, 3, plane(a, 2, 2, 3), false, 0},
      {"other width, not one whole row", 2, 3, plane(a, 2, 2, 3), true, 0},
      {"fewer alpha rows", 9, 3, plane(a, 3, 2, 3), true, 6},
      {"a partial last row is left alone", 8, 3, plane(a, 3, 3, 3), true, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> rgba(c.pixels * 4, 0);
    const AvifStatus s = merge_alpha8({rgba.data(), nullptr, c.pixels}, c.width, c.alpha, true, false);
    EXPECT_EQ(s.ok(), c.ok);
    if (!s.ok()) {
      EXPECT_EQ(avif_error_text(s.error()), "invalid alpha size");
    }
    for (size_t p = 0; p < c.pixels; ++p) EXPECT_EQ(rgba[4 * p + 3], p < c.written ? 200 : 0) << p;
  }
}

TEST(AlphaColorCheck, ByMatrixClass) {
  struct Case {
    uint8_t primary, alpha;
    bool ok;
  };
  // Whether a pair passes depends on the class primary_matrix_class gives the primary code, with
  // the alpha code checked against that class. Every refusal is an Unsupported error with the same
  // text.
  const Case cases[] = {
      {1, 1, true},  {2, 1, false}, {0, 1, false}, {1, 2, true},  {9, 0, true},   {9, 3, true},
      {5, 6, true},  {6, 5, true},  {9, 10, true}, {10, 9, true}, {1, 6, false},  {6, 9, false},
      {8, 8, true},  {7, 4, false}, {2, 2, true},  {3, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.primary) << " / " << int(c.alpha));
    const AvifStatus s = check_alpha_color(primary_matrix_class(c.primary), c.alpha);
    EXPECT_EQ(s.ok(), c.ok);
    if (!s.ok()) {
      EXPECT_EQ(s.error().kind, AvifError::Kind::Unsupported);
      EXPECT_EQ(avif_error_text(s.error()), "alpha image has color info");
    }
  }
}

}  // namespace
}  // namespace iw
