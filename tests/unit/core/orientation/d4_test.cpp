/*
 * Tests the eight-element orientation group. Each element is a packed word, tied to an EXIF value
 * and an OrientationOp, and it can be built from a rotation, composed with another element and
 * applied to an image's pixels. The Element table gives, for each element, where pixel (x, y) of a
 * W x H image lands. reference_apply copies pixels by that rule and is the oracle for both
 * composition and apply_d4. Words outside the group must abort.
 */
#include "core/orientation/d4.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace iw {
namespace {

// These are the expected words, compared for exact equality with the library's tables and
// functions.
constexpr uint32_t kIdentityW = 0x01000001, kFlipLeftRight = 0x010000FF, kHalfTurn = 0xFF0000FF,
                   kFlipTopBottom = 0xFF000001, kTranspose = 0x00010100, kQuarterTurnCw = 0x0001FF00,
                   kTransverse = 0x00FFFF00, kQuarterTurnCcw = 0x00FF0100;

struct Where {
  uint32_t x, y;
};

// One row per element: its word, EXIF value, OrientationOp, and where the input
// pixel (x, y) of a W x H image lands.
struct Element {
  const char* name;
  uint32_t word;
  int exif;
  // The OrientationOp numbers follow a different order from the EXIF values: QuarterTurnCw is op 1
  // but EXIF 6.
  OrientationOp op;
  bool swaps;
  // The lambda takes the input size because flips and turns count from the far edge: for
  // QuarterTurnCw, (x, y) lands at (H - 1 - y, x).
  std::function<Where(uint32_t w, uint32_t h, uint32_t x, uint32_t y)> lands;
};

const std::vector<Element>& elements() {
  static const std::vector<Element> table = {
      {"Identity", kIdentityW, 1, 0, false, [](uint32_t, uint32_t, uint32_t x, uint32_t y) { return Where{x, y}; }},
      {"FlipLeftRight", kFlipLeftRight, 2, 4, false,
       [](uint32_t w, uint32_t, uint32_t x, uint32_t y) { return Where{w - 1 - x, y}; }},
      {"HalfTurn", kHalfTurn, 3, 2, false,
       [](uint32_t w, uint32_t h, uint32_t x, uint32_t y) { return Where{w - 1 - x, h - 1 - y}; }},
      {"FlipTopBottom", kFlipTopBottom, 4, 5, false,
       [](uint32_t, uint32_t h, uint32_t x, uint32_t y) { return Where{x, h - 1 - y}; }},
      {"Transpose", kTranspose, 5, 6, true, [](uint32_t, uint32_t, uint32_t x, uint32_t y) { return Where{y, x}; }},
      {"QuarterTurnCw", kQuarterTurnCw, 6, 1, true,
       [](uint32_t, uint32_t h, uint32_t x, uint32_t y) { return Where{h - 1 - y, x}; }},
      {"Transverse", kTransverse, 7, 7, true,
       [](uint32_t w, uint32_t h, uint32_t x, uint32_t y) { return Where{h - 1 - y, w - 1 - x}; }},
      {"QuarterTurnCcw", kQuarterTurnCcw, 8, 3, true,
       [](uint32_t w, uint32_t, uint32_t x, uint32_t y) { return Where{y, w - 1 - x}; }},
  };
  return table;
}

// A linear search. An unknown word records a failure and falls back to the first row, so the
// calling test can keep running.
const Element& element_of_word(uint32_t word) {
  for (const auto& e : elements()) {
    if (e.word == word) return e;
  }
  ADD_FAILURE() << "no element with word " << std::hex << word;
  return elements()[0];
}

// An image whose every pixel is different, bytes of one pixel included.
DecodedImage labelled(PixelLayout layout, uint32_t width, uint32_t height) {
  DecodedImage image;
  image.layout = layout;
  image.width = width;
  image.height = height;
  image.color = ColorTag{5, 6, 7};
  image.pixels = PixelBuffer::uninitialized(image.row_bytes() * height);
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels.data()[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return image;
}

// The plain reference: every pixel copied to where the table says it lands.
DecodedImage reference_apply(const DecodedImage& in, const Element& e) {
  // Rows are taken as packed, so a pixel's offset is its index times the bytes per pixel. A
  // swapped output has the same pixel count, so the buffer keeps its size.
  const size_t n = layout_bytes_per_pixel(in.layout);
  DecodedImage out;
  out.layout = in.layout;
  out.color = in.color;
  out.width = e.swaps ? in.height : in.width;
  out.height = e.swaps ? in.width : in.height;
  out.pixels = PixelBuffer::uninitialized(in.pixels.size());
  for (uint32_t y = 0; y < in.height; ++y) {
    for (uint32_t x = 0; x < in.width; ++x) {
      const Where to = e.lands(in.width, in.height, x, y);
      std::memcpy(out.pixels.data() + (size_t{to.y} * out.width + to.x) * n,
                  in.pixels.data() + (size_t{y} * in.width + x) * n, n);
    }
  }
  return out;
}

// A deep copy lets apply_d4 change one image while the other stays as the input for the reference.
DecodedImage copy_of(const DecodedImage& in) {
  DecodedImage out;
  out.layout = in.layout;
  out.width = in.width;
  out.height = in.height;
  out.color = in.color;
  out.pixels = PixelBuffer::uninitialized(in.pixels.size());
  std::memcpy(out.pixels.data(), in.pixels.data(), in.pixels.size());
  return out;
}

void expect_same(const DecodedImage& got, const DecodedImage& want) {
  EXPECT_EQ(got.layout, want.layout);
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  EXPECT_EQ(got.color.primaries, want.color.primaries);
  EXPECT_EQ(got.color.transfer, want.color.transfer);
  EXPECT_EQ(got.color.matrix, want.color.matrix);
  // Asserting the size first keeps memcmp within both buffers.
  ASSERT_EQ(got.pixels.size(), want.pixels.size());
  EXPECT_EQ(std::memcmp(got.pixels.data(), want.pixels.data(), got.pixels.size()), 0);
}

TEST(D4, TablesAgreeForEveryElement) {
  for (const auto& e : elements()) {
    SCOPED_TRACE(e.name);
    // EXIF values run from 1, while the table index runs from 0.
    EXPECT_EQ(EXIF_TO_D4[e.exif - 1], e.word);
    EXPECT_EQ(ORIENTATION_TO_EXIF[e.op], e.exif);
    EXPECT_EQ(d4_from_exif(e.op).word, e.word);
    EXPECT_EQ(d4_to_orientation(D4Element{e.word}), e.op);
    EXPECT_EQ(d4_swaps_axes(D4Element{e.word}), e.swaps);
  }
}

TEST(D4, FromRotate) {
  struct Case {
    int32_t degrees;
    uint32_t want;
  };
  // Degrees reduce modulo 360, with negatives wrapped. -3510 + 3600 = 90 gives QuarterTurnCw, 3510
  // - 3240 = 270 gives QuarterTurnCcw, and 450 gives 90. Angles that are not a whole quarter turn,
  // such as 45, give Identity.
  const std::vector<Case> cases = {
      {0, kIdentityW},      {90, kQuarterTurnCw},   {180, kHalfTurn},        {270, kQuarterTurnCcw},
      {-90, kQuarterTurnCcw}, {-270, kQuarterTurnCw}, {450, kQuarterTurnCw}, {-180, kHalfTurn},
      {-3600, kIdentityW},  {3600, kIdentityW},     {-3510, kQuarterTurnCw}, {3510, kQuarterTurnCcw},
      {45, kIdentityW},     {INT32_MIN, kIdentityW},  // remainder 232, not a quarter turn
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.degrees);
    EXPECT_EQ(d4_from_rotate(c.degrees).word, c.want);
  }
}

// The stored orientation first, then the requested rotation.
TEST(D4, ComposeExamples) {
  struct Case {
    int exif;
    int32_t rotate;
    uint32_t want;
  };
  // Worked row: EXIF 2 sends (x, y) to (W - 1 - x, y). A clockwise quarter turn then sends that to
  // (H - 1 - y, W - 1 - x), which is Transverse.
  const std::vector<Case> cases = {
      {6, 0, kQuarterTurnCw}, {6, 90, kHalfTurn},     {8, 90, kIdentityW},      {2, 90, kTransverse},
      {7, 90, kFlipTopBottom}, {4, 270, kTransverse}, {6, 90 + 360, kHalfTurn}, {1, -90, kQuarterTurnCcw},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.exif) + " then " + std::to_string(c.rotate));
    const D4Element stored{EXIF_TO_D4[c.exif - 1]};
    EXPECT_EQ(d4_compose(stored, d4_from_rotate(c.rotate)).word, c.want);
  }
  EXPECT_EQ(d4_compose(D4Element{kQuarterTurnCw}, D4Element{kQuarterTurnCw}).word, kHalfTurn);
}

// For all 64 pairs, the composed element moves pixels exactly as the two pixel
// operations done one after the other.
TEST(D4, ComposeMatchesDoingBothPixelOperations) {
  // A 3x2 image is not square, so a wrong swap of axes changes the size and fails. La8 puts two
  // distinct bytes in each pixel, so their order within a pixel is checked too.
  const DecodedImage image = labelled(PixelLayout::La8, 3, 2);
  for (const auto& first : elements()) {
    for (const auto& then : elements()) {
      SCOPED_TRACE(std::string(first.name) + " then " + then.name);
      const D4Element composed = d4_compose(D4Element{first.word}, D4Element{then.word});
      const DecodedImage both = reference_apply(reference_apply(image, first), then);
      // The composed element must move pixels as first and then did together, and Identity must
      // leave the other element unchanged on either side.
      expect_same(reference_apply(image, element_of_word(composed.word)), both);
      if (first.word == kIdentityW) {
        EXPECT_EQ(composed.word, then.word);
      }
      if (then.word == kIdentityW) {
        EXPECT_EQ(composed.word, first.word);
      }
    }
  }
}

TEST(D4, ApplyMovesPixelsWhereTheTableSays) {
  struct Size {
    PixelLayout layout;
    uint32_t width, height;
  };
  // Sizes range from 1x1 and single rows or columns to uneven sizes such as 70x33, with 16-bit and
  // float layouts, since the reference moves whole pixels of any byte width.
  const std::vector<Size> sizes = {
      {PixelLayout::Rgb8, 3, 2},   {PixelLayout::L8, 1, 1},      {PixelLayout::Rgba8, 5, 1},
      {PixelLayout::La8, 1, 4},    {PixelLayout::L8, 70, 33},    {PixelLayout::Rgb8, 33, 65},
      {PixelLayout::Rgba8, 64, 31}, {PixelLayout::Rgb16, 4, 3},  {PixelLayout::Rgba32F, 3, 5},
  };
  for (const auto& s : sizes) {
    for (const auto& e : elements()) {
      SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + " " +
                   std::to_string(layout_bytes_per_pixel(s.layout)) + " bytes/px, " + e.name);
      const DecodedImage in = labelled(s.layout, s.width, s.height);
      DecodedImage image = copy_of(in);
      const uint8_t* before = image.pixels.data();
      apply_d4(image, D4Element{e.word});
      expect_same(image, reference_apply(in, e));
      // The size-keeping operations work inside the existing buffer.
      if (!e.swaps) {
        EXPECT_EQ(image.pixels.data(), before);
      }
    }
  }
}

TEST(D4, QuarterTurnOfOneRowKeepsItsOrderTopToBottom) {
  DecodedImage image = labelled(PixelLayout::L8, 4, 1);
  const std::vector<uint8_t> row(image.pixels.data(), image.pixels.data() + 4);
  // A clockwise quarter turn sends (x, 0) of a 4x1 image to (0, x), so the first pixel ends up at
  // the top of the 1x4 result.
  apply_d4(image, D4Element{kQuarterTurnCw});
  EXPECT_EQ(image.width, 1u);
  EXPECT_EQ(image.height, 4u);
  EXPECT_EQ(std::vector<uint8_t>(image.pixels.data(), image.pixels.data() + 4), row);
}

TEST(D4DeathTest, WordOutsideTheGroupIsAFault) {
  // 0 and 0x01010101 are not among the eight words, and d4_to_orientation aborts rather than
  // returning a value.
  EXPECT_DEATH(d4_to_orientation(D4Element{0}), "D4 is closed under composition");
  EXPECT_DEATH(d4_to_orientation(D4Element{0x01010101}), "D4 is closed under composition");
}

}  // namespace
}  // namespace iw
