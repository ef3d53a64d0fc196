/*
 * Runs resize_image end to end: it picks a centred crop box and an output size from the targets,
 * the flags and the orientation, checks two memory limits, then resamples the box. The main table
 * predicts the box and the size, and it builds the expected pixels by calling resample on that box
 * directly. So what is really under test is the choice of box, the size and the layout. Other
 * tests cover handing back the untouched input, the limit errors with their exact messages, a
 * resampler failure and the abort on input wider than 8 bits.
 */
#include "core/ops/resize.h"

#include <gtest/gtest.h>

#include <random>

#include "core/ops/resampler.h"

namespace iw {
namespace {

// The seed depends only on the size, and each byte is the top 8 bits of one generator draw, so
// calls with the same size give identical pixels.
DecodedImage random_image(uint32_t w, uint32_t h, PixelLayout layout) {
  DecodedImage im;
  im.layout = layout;
  im.width = w;
  im.height = h;
  im.pixels = PixelBuffer::uninitialized(size_t{w} * h * layout_bytes_per_pixel(layout));
  std::mt19937 rng(w * 31 + h);
  for (size_t i = 0; i < im.pixels.size(); ++i) im.pixels.data()[i] = static_cast<uint8_t>(rng() >> 24);
  return im;
}

// Size only: the checks under test fail before any pixel is read.
DecodedImage sized(uint32_t w, uint32_t h, PixelLayout layout) {
  DecodedImage im;
  im.layout = layout;
  im.width = w;
  im.height = h;
  return im;
}

// The defaults give plain cover fitting with Lanczos3, so most rows only name the targets.
ResolvedResize targets(std::optional<uint32_t> w, std::optional<uint32_t> h, bool without_enlargement = false,
                       bool without_reduction = false, ResizeKernel kernel = ResizeKernel::Lanczos3) {
  ResolvedResize r;
  r.width = w;
  r.height = h;
  r.withoutEnlargement = without_enlargement;
  r.withoutReduction = without_reduction;
  r.kernel = kernel;
  return r;
}

TEST(ResizeImage, FitsCropsAndResamplesTheBox) {
  struct Case {
    const char* name;
    uint32_t w, h;
    ResolvedResize resize;
    D4Element orientation;
    uint32_t out_w, out_h;
    CropBox box;
  };
  // Worked rows: 10x5 to width 5 is scale 2, and the height of 2.5 becomes 3. For 5x4 under
  // withoutReduction the scale stays 1, and a 2-wide box centred at 1.5 is stored at 1. For 30x20
  // into 90x90 the scale is 2/9, giving a 20x20 box at x 5. For 41x23 to width 13 the height works
  // out to 7.29, so 7.
  const Case cases[] = {
      {"cover: crop the wider side", 400, 200, targets(100, 100), kIdentity, 100, 100, {100, 0, 200, 200}},
      {"half-way length rounds away from zero", 10, 5, targets(5, {}), kIdentity, 5, 3, {0, 0, 10, 5}},
      {"withoutReduction: centre crop at scale 1", 400, 200, targets(100, 100, false, true), kIdentity, 100, 100,
       {150, 50, 100, 100}},
      {"crop offset rounds down", 5, 4, targets(2, 4, false, true), kIdentity, 2, 4, {1, 0, 2, 4}},
      {"one target under withoutReduction crops that axis only", 400, 200, targets(100, {}, false, true),
       kIdentity, 100, 200, {150, 0, 100, 200}},
      {"axis scale capped at the source length", 3, 1000, targets({}, 10), kIdentity, 1, 10, {0, 0, 3, 1000}},
      {"one-pixel-wide source keeps width 1", 1, 50, targets({}, 20), kIdentity, 1, 20, {0, 0, 1, 50}},
      {"quarter turn: width constrains the height", 200, 400, targets(100, {}), d4_from_rotate(90), 50, 100,
       {0, 0, 200, 400}},
      {"half turn does not swap", 200, 400, targets(100, {}), d4_from_rotate(180), 100, 200, {0, 0, 200, 400}},
      {"withoutEnlargement: smaller side kept, other cropped", 100, 300, targets(200, 200, true), kIdentity, 100,
       200, {0, 50, 100, 200}},
      {"both flags act as withoutReduction", 400, 200, targets(100, 100, true, true), kIdentity, 100, 100,
       {150, 50, 100, 100}},
      {"enlarge with cover", 30, 20, targets(90, 90, false, false, ResizeKernel::Cubic), kIdentity, 90, 90,
       {5, 0, 20, 20}},
      {"nearest", 41, 23, targets(13, {}, false, false, ResizeKernel::Nearest), kIdentity, 13, 7,
       {0, 0, 41, 23}},
  };
  // Under a quarter turn the size stays in source axes: 200x400 with width 100 yields 50x100. For
  // 100x300 into 200x200 with withoutEnlargement, the scale of 0.5 is lifted to 1, so the width
  // stays 100 and a 200-row box starts at row 50.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (PixelLayout layout : {PixelLayout::L8, PixelLayout::Rgba8}) {
      DecodedImage src = random_image(c.w, c.h, layout);
      // What the resampler makes of the expected box is the expected output.
      std::vector<uint8_t> want(size_t{c.out_w} * c.out_h * layout_bytes_per_pixel(layout));
      const ResampleSource s{src.pixels.data(), src.pixels.size(), src.row_bytes(), c.w, c.h, layout};
      const ResampleDestination d{want.data(), want.size(), size_t{c.out_w} * layout_bytes_per_pixel(layout),
                                  c.out_w, c.out_h, layout};
      ASSERT_EQ(resample(s, d, c.box, c.resize.kernel, true), ResampleStatus::Ok);

      auto out = resize_image(std::move(src), c.resize, c.orientation, ResolvedLimits{});
      ASSERT_TRUE(out.ok()) << out.error().message;
      EXPECT_EQ(out->layout, layout);
      EXPECT_EQ(out->width, c.out_w);
      EXPECT_EQ(out->height, c.out_h);
      ASSERT_EQ(out->pixels.size(), want.size());
      EXPECT_TRUE(std::equal(want.begin(), want.end(), out->pixels.data()));
    }
  }
}

TEST(ResizeImage, PureCropIsTheSourceBox) {
  DecodedImage src = random_image(40, 30, PixelLayout::Rgb8);
  // The copy is taken first because src is moved into resize_image.
  const DecodedImage copy = [&] {
    DecodedImage c = sized(40, 30, PixelLayout::Rgb8);
    c.pixels = PixelBuffer::uninitialized(src.pixels.size());
    std::copy(src.pixels.data(), src.pixels.data() + src.pixels.size(), c.pixels.data());
    return c;
  }();
  // withoutReduction keeps the scale at 1, so the box is 10x6 at ((40 - 10) / 2, (30 - 6) / 2) =
  // (15, 12). The output must be exactly those source bytes, with no filtering.
  auto out = resize_image(std::move(src), targets(10, 6, false, true), kIdentity, ResolvedLimits{});
  ASSERT_TRUE(out.ok());
  ASSERT_EQ(out->width, 10u);
  ASSERT_EQ(out->height, 6u);
  // Box (15, 12, 10, 6).
  for (uint32_t y = 0; y < 6; ++y) {
    // Each output row holds 10 pixels of 3 bytes, 30 bytes, taken from source row 12 + y starting
    // at column 15.
    const uint8_t* from = copy.pixels.data() + ((12 + y) * 40 + 15) * 3;
    EXPECT_TRUE(std::equal(from, from + 30, out->pixels.data() + y * 30)) << "row " << y;
  }
}

TEST(ResizeImage, UnchangedImageIsReturnedItself) {
  struct Case {
    const char* name;
    ResolvedResize resize;
    uint64_t limit;
  };
  // The limit of 0 in the first row shows that the early return comes before every limit check.
  // The second row asks for 100 to 400, which is capped at scale 1.
  const Case cases[] = {
      {"no width or height: not even the memory checks run", targets({}, {}, true, true, ResizeKernel::Nearest), 0},
      {"withoutEnlargement stops an enlargement", targets(400, {}, true), 536870912},
      {"same size", targets(100, 50), 536870912},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedImage src = random_image(100, 50, PixelLayout::Rgb8);
    // Pointer equality shows that the very same buffer came back, not a copy.
    const uint8_t* pixels = src.pixels.data();
    ResolvedLimits limits;
    limits.limitAllocatorMemoryBytes = c.limit;
    auto out = resize_image(std::move(src), c.resize, kIdentity, limits);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->pixels.data(), pixels);
    EXPECT_EQ(out->width, 100u);
    EXPECT_EQ(out->height, 50u);
  }
}

TEST(ResizeImage, MemoryChecks) {
  struct Case {
    const char* name;
    DecodedImage image;
    ResolvedResize resize;
    uint64_t limit;
    const char* message;
  };
  // Halving passes the output check at 8000x8000x1 = 64000000 bytes and then fails on the working
  // buffer. The 20000x20000 Rgba8 output needs 1600000000 bytes. 100x50 Rgb8 needs 15000 bytes
  // even though nothing would change. A width of 3000000000 at scale 0.5 does not fit in 32 bits,
  // so it fails even under kUnlimited.
  Case cases[] = {
      {"halving 16000 x 16000 L8 passes the output check, not the working buffer",
       sized(16000, 16000, PixelLayout::L8), targets(8000, {}), 536870912,
       "processing requires a 2048000000 byte buffer, which exceeds the memory limit of 536870912 bytes"},
      {"20000 x 20000 from a small image", sized(64, 64, PixelLayout::Rgba8), targets(20000, 20000), 536870912,
       "output image would be 20000x20000, which exceeds the memory limit of 536870912 bytes"},
      {"output check runs even when nothing would change", sized(100, 50, PixelLayout::Rgb8), targets(100, {}),
       1000, "output image would be 100x50, which exceeds the memory limit of 1000 bytes"},
      {"a side past 32 bits fails under an unlimited limit", sized(3000000000u, 1, PixelLayout::L8),
       targets({}, 2), kUnlimited,
       "output image would be 6000000000x2, which exceeds the memory limit of 18446744073709551615 bytes"},
      {"working buffer equal to the limit passes, one byte more fails", sized(1000, 10, PixelLayout::L8),
       targets(500, {}), 1000 * 5 * 16 - 1,
       "processing requires a 80000 byte buffer, which exceeds the memory limit of 79999 bytes"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResolvedLimits limits;
    limits.limitAllocatorMemoryBytes = c.limit;
    auto out = resize_image(std::move(c.image), c.resize, kIdentity, limits);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind, ErrorKind::LimitExceeded);
    EXPECT_EQ(out.error().message, c.message);
  }
  // At the limit exactly both checks pass.
  ResolvedLimits limits;
  // 80000 is the figure the failing row reports. random_image supplies real pixels because this
  // call goes on to resample.
  limits.limitAllocatorMemoryBytes = 1000 * 5 * 16;
  EXPECT_TRUE(resize_image(random_image(1000, 10, PixelLayout::L8), targets(500, {}), kIdentity, limits).ok());
}

TEST(ResizeImage, ResamplerErrorIsInternal) {
  // Pixel data shorter than the size implies reaches the resampler's own check.
  DecodedImage src = sized(10, 10, PixelLayout::Rgb8);
  // Five bytes for a 10x10 Rgb8 image: the sizes pass the limit checks, and the resampler's
  // refusal comes back as Internal, with the resampler's own text after the prefix.
  src.pixels = PixelBuffer::zeroed(5);
  auto out = resize_image(std::move(src), targets(5, {}), kIdentity, ResolvedLimits{});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind, ErrorKind::Internal);
  EXPECT_EQ(out.error().message,
            "failed to resize image: Pixel type of source image does not match to destination image");
}

TEST(ResizeImageDeathTest, WiderThanEightBitsIsAProgramFault) {
  // The buffer holds the full 4x4x6 bytes, so only the 16-bit layout triggers the abort.
  EXPECT_DEATH(
      {
        DecodedImage src = sized(4, 4, PixelLayout::Rgb16);
        src.pixels = PixelBuffer::zeroed(4 * 4 * 6);
        (void)resize_image(std::move(src), targets(2, {}), kIdentity, ResolvedLimits{});
      },
      "images are normalized to 8 bits per channel after decoding");
}

}  // namespace
}  // namespace iw
