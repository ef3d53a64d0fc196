/*
 * Checks the resampler against a plain double-precision reference built here. Across kernels,
 * layouts, all five tunings, and a range of reductions, enlargements and fractional crop boxes,
 * every sample must lie within 1 of the rounded reference. Further tests cover one-pixel sources
 * and sub-pixel boxes, and that fully transparent pixels lend no colour. Others check that a
 * whole-number box of the destination's size is copied exactly, which pixel Nearest samples, and
 * the status text for bad boxes and mismatched images. Destinations are prefilled with a fixed
 * byte, so a sample the resampler never writes shows as a difference.
 */
#include "core/ops/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace iw {
namespace {

// Test image with tightly packed rows: the stride is width times channels, with no padding.
struct Image {
  uint32_t width = 0, height = 0;
  PixelLayout layout = PixelLayout::Rgb8;
  std::vector<uint8_t> px;
  unsigned channels() const { return layout_channels(layout); }
  size_t stride() const { return size_t{width} * channels(); }
};

ResampleSource source_of(const Image& im) {
  // Passes the vector's full size as the buffer size; tests that need a short buffer lower it
  // afterwards.
  return {im.px.data(), im.px.size(), im.stride(), im.width, im.height, im.layout};
}

Image blank(uint32_t w, uint32_t h, PixelLayout layout) {
  Image im{w, h, layout, {}};
  // Prefills with 0xCD, so samples the resampler leaves untouched stand out.
  im.px.assign(size_t{w} * h * layout_channels(layout), 0xCD);
  return im;
}

// Wraps dst with the same packed stride and forwards to resample; tuning defaults to
// ResampleTuning{}.
ResampleStatus run(const Image& src, Image& dst, CropBox box, ResizeKernel kernel, ResampleTuning tuning = {}) {
  const ResampleDestination d{dst.px.data(), dst.px.size(), dst.stride(), dst.width, dst.height, dst.layout};
  return resample(source_of(src), d, box, kernel, true, tuning);
}

Image random_image(uint32_t w, uint32_t h, PixelLayout layout, uint32_t seed) {
  Image im = blank(w, h, layout);
  std::mt19937 rng(seed);
  // Takes the top 8 bits of each 32-bit draw.
  for (uint8_t& v : im.px) v = static_cast<uint8_t>(rng() >> 24);
  return im;
}

// The rose photograph, turned into the wanted layout; the alpha layouts get a
// soft-edged disc that is fully transparent outside and opaque inside, with
// its own fine texture on the ramp.
Image photo_image(PixelLayout layout) {
  // Reads a binary PPM: magic, width, height and maxval as text, one whitespace byte (the get()
  // below), then packed RGB.
  std::ifstream f(std::string(IW_FIXTURES_DIR) + "/resize/rose.ppm", std::ios::binary);
  std::string magic;
  uint32_t w = 0, h = 0, maxval = 0;
  f >> magic >> w >> h >> maxval;
  f.get();
  std::vector<uint8_t> rgb((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(magic, "P6");
  EXPECT_EQ(rgb.size(), size_t{w} * h * 3);
  // The resize keeps later indexing in range even if the fixture is short; the EXPECT above
  // reports it.
  rgb.resize(size_t{w} * h * 3);
  Image im = blank(w, h, layout);
  const unsigned c = im.channels();
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = &rgb[(size_t{y} * w + x) * 3];
      uint8_t* q = &im.px[(size_t{y} * w + x) * c];
      // r is the distance from the centre in half-heights, with y stretched by 1.5, so the disc is
      // an ellipse whose edge is r = 1.
      const double r = std::hypot(x - w / 2.0, (y - h / 2.0) * 1.5) / (h / 2.0);
      // ramp is 1 for r <= 0.75, falls linearly to 0 at r = 1 and stays 0 beyond; e.g. r = 0.9
      // gives 0.4.
      const double ramp = std::clamp((1.0 - r) * 4.0, 0.0, 1.0);
      // The factor is 0.8, 0.85, 0.9, 0.95 or 1.0, picked by (x * 7 + y * 3) % 5, which gives the
      // ramp its texture.
      const uint8_t alpha = static_cast<uint8_t>(std::lround(ramp * 255.0 * (0.8 + 0.2 * ((x * 7 + y * 3) % 5) / 4.0)));
      if (c <= 2) {
        // Grey is R, G and B weighted by 77, 150 and 29, which add to 256, rounded by +128 before
        // the shift.
        q[0] = static_cast<uint8_t>((p[0] * 77 + p[1] * 150 + p[2] * 29 + 128) >> 8);
      } else {
        q[0] = p[0], q[1] = p[1], q[2] = p[2];
      }
      if (c == 2 || c == 4) q[c - 1] = alpha;
    }
  }
  return im;
}

// Straightforward double-precision resampling: every output sample sums over
// every source pixel inside the kernel's reach, weights normalised, colour
// premultiplied by alpha. Returns unrounded samples (colour already divided
// by alpha).
double kernel_at(ResizeKernel k, double x) {
  x = std::fabs(x);
  auto sinc = [](double t) { return t == 0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t); };
  switch (k) {
    // Tent, reaching 1 pixel.
    case ResizeKernel::Linear: return x < 1 ? 1 - x : 0;
    case ResizeKernel::Cubic:
      // Cubic convolution with a = -0.5, reaching 2 pixels: 1 at 0 and 0 at 1 and 2.
      return x < 1 ? (1.5 * x - 2.5) * x * x + 1 : x < 2 ? -0.5 * (((x - 5) * x + 8) * x - 4) : 0;
    // Three-lobe Lanczos, reaching 3 pixels.
    case ResizeKernel::Lanczos3: return x < 3 ? sinc(x) * sinc(x / 3) : 0;
    // Nearest has no weights here; the reference is only called for the three filtering kernels.
    case ResizeKernel::Nearest: break;
  }
  return 0;
}

std::vector<std::vector<double>> reference_weights(ResizeKernel k, double offset, double len, uint32_t out,
                                                   uint32_t src) {
  const double support = k == ResizeKernel::Linear ? 1 : k == ResizeKernel::Cubic ? 2 : 3;
  // scale is source pixels per output pixel; when reducing, the kernel is stretched by it, so e.g.
  // 70 to 14 gives scale 5 and Linear reaches 5 source pixels each side.
  const double scale = len / out, stretch = std::max(scale, 1.0);
  std::vector<std::vector<double>> w(out, std::vector<double>(src, 0.0));
  for (uint32_t i = 0; i < out; ++i) {
    // Output pixel i's centre maps to offset + (i + 0.5) * scale in source coordinates, where
    // source pixel j's centre is j + 0.5.
    const double centre = offset + (i + 0.5) * scale;
    double sum = 0;
    for (uint32_t j = 0; j < src; ++j) {
      const double d = (j + 0.5 - centre) / stretch;
      if (std::fabs(d) < support) sum += w[i][j] = kernel_at(k, d);
    }
    // Pixels beyond the image have no weight, so dividing by sum renormalises windows clipped at
    // the edges.
    for (double& v : w[i]) v /= sum;
  }
  return w;
}

std::vector<double> reference(const Image& src, uint32_t out_w, uint32_t out_h, CropBox box, ResizeKernel k) {
  const auto wx = reference_weights(k, box.left, box.width, out_w, src.width);
  const auto wy = reference_weights(k, box.top, box.height, out_h, src.height);
  const unsigned c = src.channels();
  const bool alpha = layout_has_alpha(src.layout);
  std::vector<double> out(size_t{out_w} * out_h * c);
  for (uint32_t y = 0; y < out_h; ++y) {
    for (uint32_t x = 0; x < out_w; ++x) {
      double acc[4] = {0, 0, 0, 0};
      for (uint32_t j = 0; j < src.height; ++j) {
        // Zero weights cover most of the image and are skipped.
        if (wy[y][j] == 0) continue;
        for (uint32_t i = 0; i < src.width; ++i) {
          const double w = wy[y][j] * wx[x][i];
          if (w == 0) continue;
          const uint8_t* p = &src.px[(size_t{j} * src.width + i) * c];
          const double a = alpha ? p[c - 1] : 1.0;
          for (unsigned ch = 0; ch < c; ++ch) {
            const bool is_alpha = alpha && ch == c - 1;
            // Colour is weighted by alpha as well as by the kernel; alpha by the kernel alone.
            acc[ch] += w * (is_alpha ? p[ch] : p[ch] * a);
          }
        }
      }
      double* o = &out[(size_t{y} * out_w + x) * c];
      const double a = alpha ? acc[c - 1] : 1.0;
      for (unsigned ch = 0; ch < c; ++ch) {
        const bool is_alpha = alpha && ch == c - 1;
        // Dividing by the summed alpha undoes the premultiply; with no alpha at all the colour is
        // set to 0, which the comparison ignores.
        o[ch] = is_alpha ? acc[ch] : (a > 0 ? acc[ch] / a : 0.0);
      }
    }
  }
  return out;
}

// Clamps to 0..255, then rounds halves away from zero.
uint8_t to_byte(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

using Order = ResampleTuning::Order;
// Each resampled case runs under all five tunings, and each must meet the same tolerance.
const std::pair<ResampleTuning, const char*> kTunings[] = {
    {{false, Order::Auto}, "best"},
    {{false, Order::VerticalFirst}, "best, vertical first"},
    {{false, Order::HorizontalFirst}, "best, horizontal first"},
    {{true, Order::VerticalFirst}, "portable, vertical first"},
    {{true, Order::HorizontalFirst}, "portable, horizontal first"},
};

// Every sample within 1 of the rounded reference; colour is not compared
// under output pixels whose alpha rounds to 0, where it carries no meaning.
void expect_close_to_reference(const Image& src, uint32_t out_w, uint32_t out_h, CropBox box,
                               ResizeKernel kernel, ResampleTuning tuning, const std::vector<double>& want) {
  Image dst = blank(out_w, out_h, src.layout);
  ASSERT_EQ(run(src, dst, box, kernel, tuning), ResampleStatus::Ok);
  const unsigned c = src.channels();
  const bool alpha = layout_has_alpha(src.layout);
  int worst = 0;
  size_t worst_at = 0;
  for (size_t i = 0; i < dst.px.size(); ++i) {
    const bool is_alpha = alpha && i % c == c - 1;
    // i - i % c + c - 1 is the alpha sample of the pixel holding i; e.g. c = 4 and i = 9 give 11.
    if (alpha && !is_alpha && to_byte(want[i - i % c + c - 1]) == 0) continue;
    const int diff = std::abs(int(dst.px[i]) - int(to_byte(want[i])));
    // Keeps only the largest difference and where it is, so a failure prints one message with the
    // worst sample.
    if (diff > worst) worst = diff, worst_at = i;
  }
  EXPECT_LE(worst, 1) << "sample " << worst_at << ": got " << int(dst.px[worst_at]) << ", want "
                      << want[worst_at];
}

TEST(Resampler, MatchesDoublePrecisionReference) {
  struct Fit {
    const char* name;
    uint32_t out_w, out_h;
    CropBox box;  // width 0 means the whole source
  };
  // Source images are 70 x 46 (the photograph) and 67 x 45 (random).
  const Fit fits[] = {
      {"reduce by about 5", 14, 9, {}},
      {"reduce by about 2", 33, 23, {}},
      {"reduce by 1.3", 51, 34, {}},
      {"enlarge by about 2.3", 150, 101, {}},
      {"enlarge by about 4", 270, 180, {}},
      {"narrower and taller", 20, 90, {}},
      {"fractional box, reduced", 21, 17, {3.25, 2.5, 50.5, 40.0}},
      {"fractional box, enlarged", 90, 70, {10.75, 5.5, 30.0, 20.25}},
      {"one column", 1, 30, {}},
  };
  const ResizeKernel kernels[] = {ResizeKernel::Linear, ResizeKernel::Cubic, ResizeKernel::Lanczos3};
  const PixelLayout layouts[] = {PixelLayout::L8, PixelLayout::La8, PixelLayout::Rgb8, PixelLayout::Rgba8};
  for (PixelLayout layout : layouts) {
    // The random image's seed depends on the layout, so each layout gets different noise.
    const Image images[] = {photo_image(layout), random_image(67, 45, layout, 7 + unsigned(layout))};
    for (const Image& src : images) {
      for (const Fit& fit : fits) {
        CropBox box = fit.box;
        // A zero-width box stands for the whole source, so each of the two sources uses its own
        // size.
        if (box.width == 0) box = {0, 0, double(src.width), double(src.height)};
        for (ResizeKernel kernel : kernels) {
          // The reference is computed once per fit and kernel and shared by all five tunings.
          const std::vector<double> want = reference(src, fit.out_w, fit.out_h, box, kernel);
          for (const auto& [tuning, tuning_name] : kTunings) {
            SCOPED_TRACE(::testing::Message() << fit.name << ", layout " << int(layout) << ", kernel "
                                              << int(kernel) << ", " << tuning_name << ", source "
                                              << src.width << "x" << src.height);
            expect_close_to_reference(src, fit.out_w, fit.out_h, box, kernel, tuning, want);
          }
        }
      }
    }
  }
}

TEST(Resampler, TinyGeometriesMatchTheReference) {
  // One-pixel sources, windows clipped at both edges, boxes smaller than a pixel.
  for (PixelLayout layout : {PixelLayout::L8, PixelLayout::La8, PixelLayout::Rgb8, PixelLayout::Rgba8}) {
    for (uint32_t sw : {1u, 2u, 3u, 5u}) {
      for (uint32_t sh : {1u, 2u, 4u}) {
        const Image src = random_image(sw, sh, layout, sw * 7 + sh);
        for (uint32_t ow : {1u, 2u, 3u, 7u}) {
          for (uint32_t oh : {1u, 3u, 6u}) {
            // The second box is smaller than a pixel on small sources; e.g. sw = 1, sh = 1 gives
            // left 0.333, top 0.25, width 0.5, height 0.333.
            for (CropBox box : {CropBox{0, 0, double(sw), double(sh)}, CropBox{sw / 3.0, sh / 4.0, sw / 2.0, sh / 3.0}}) {
              for (ResizeKernel kernel : {ResizeKernel::Linear, ResizeKernel::Cubic, ResizeKernel::Lanczos3}) {
                const std::vector<double> want = reference(src, ow, oh, box, kernel);
                for (const auto& [tuning, tuning_name] : kTunings) {
                  SCOPED_TRACE(::testing::Message() << sw << "x" << sh << " box (" << box.left << ", " << box.top
                                                    << ", " << box.width << ", " << box.height << ") to " << ow
                                                    << "x" << oh << ", layout " << int(layout) << ", kernel "
                                                    << int(kernel) << ", " << tuning_name);
                  expect_close_to_reference(src, ow, oh, box, kernel, tuning, want);
                }
              }
            }
          }
        }
      }
    }
  }
}

TEST(Resampler, TransparentPixelsLendNoColour) {
  // Left half: fully transparent green; right half: opaque red.
  for (PixelLayout layout : {PixelLayout::Rgba8, PixelLayout::La8}) {
    const unsigned c = layout_channels(layout);
    Image src = blank(16, 8, layout);
    for (uint32_t y = 0; y < 8; ++y) {
      for (uint32_t x = 0; x < 16; ++x) {
        uint8_t* p = &src.px[(y * 16 + x) * c];
        const bool opaque = x >= 8;
        if (c == 4) {
          // Transparent pixels carry a strong colour (green, or grey 255), so any leak of it into
          // visible output changes R, G or the grey value.
          p[0] = opaque ? 255 : 0, p[1] = opaque ? 0 : 255, p[2] = 0, p[3] = opaque ? 255 : 0;
        } else {
          p[0] = opaque ? 40 : 255, p[1] = opaque ? 255 : 0;
        }
      }
    }
    for (ResizeKernel kernel : {ResizeKernel::Linear, ResizeKernel::Cubic, ResizeKernel::Lanczos3}) {
      for (auto [w, h] : {std::pair{5u, 3u}, std::pair{37u, 19u}}) {
        for (ResampleTuning tuning : {ResampleTuning{true, ResampleTuning::Order::VerticalFirst},
                                      ResampleTuning{false, ResampleTuning::Order::VerticalFirst},
                                      ResampleTuning{true, ResampleTuning::Order::HorizontalFirst},
                                      ResampleTuning{false, ResampleTuning::Order::HorizontalFirst}}) {
          SCOPED_TRACE(::testing::Message() << "layout " << int(layout) << " kernel " << int(kernel) << " to "
                                            << w << "x" << h);
          Image dst = blank(w, h, layout);
          ASSERT_EQ(run(src, dst, {0, 0, 16, 8}, kernel, tuning), ResampleStatus::Ok);
          bool saw_edge = false;
          // Every output pixel with nonzero alpha must show exactly the opaque colour, because
          // transparent neighbours add colour weighted by an alpha of 0.
          for (size_t p = 0; p < dst.px.size(); p += c) {
            const uint8_t a = dst.px[p + c - 1];
            if (a == 0) continue;
            // At least one partly transparent pixel must appear, so the check covers the boundary
            // and not only solid areas.
            saw_edge |= a < 250;
            if (c == 4) {
              EXPECT_EQ(dst.px[p], 255) << "pixel " << p / c;
              EXPECT_EQ(dst.px[p + 1], 0) << "pixel " << p / c;
            } else {
              EXPECT_EQ(dst.px[p], 40) << "pixel " << p / c;
            }
          }
          EXPECT_TRUE(saw_edge);
        }
      }
    }
  }
}

// A box at whole-number position (6, 3) with the destination's exact size, 5 x 4, must reproduce
// the source pixels exactly with both Nearest and Lanczos3.
TEST(Resampler, WholeNumberBoxOfDestinationSizeIsCopied) {
  for (PixelLayout layout : {PixelLayout::L8, PixelLayout::La8, PixelLayout::Rgb8, PixelLayout::Rgba8}) {
    const Image src = random_image(13, 9, layout, 3);
    for (ResizeKernel kernel : {ResizeKernel::Nearest, ResizeKernel::Lanczos3}) {
      Image dst = blank(5, 4, layout);
      ASSERT_EQ(run(src, dst, {6, 3, 5, 4}, kernel), ResampleStatus::Ok);
      const unsigned c = src.channels();
      for (uint32_t y = 0; y < 4; ++y) {
        // Source row 3 + y, starting at column 6 of the 13-wide image.
        const uint8_t* from = &src.px[((3 + y) * 13 + 6) * c];
        EXPECT_TRUE(std::equal(from, from + 5 * c, &dst.px[y * 5 * c])) << "row " << y;
      }
    }
  }
}

TEST(Resampler, NearestPicksThePixelUnderEachOutputCentre) {
  // Pixel value = x + 16 * y identifies the source pixel.
  Image src = blank(16, 12, PixelLayout::L8);
  for (uint32_t y = 0; y < 12; ++y)
    for (uint32_t x = 0; x < 16; ++x) src.px[y * 16 + x] = uint8_t(x + 16 * y);
  struct Case {
    const char* name;
    CropBox box;
    uint32_t w, h;
    std::vector<uint8_t> want;
  };
  // Quarter: centres fall at x = 2, 6, 10, 14 and y = 3, 9, exactly on pixel edges, and the pixel
  // right or below is taken, so rows 3 and 9 add 48 and 144. Enlarged box: scale 0.5 puts centres
  // at 2.25, 2.75, 3.25, 3.75 in row 1, giving 18, 18, 19, 19. Fractional box: scale 2 puts
  // centres at 3.5 and 5.5 in row 0, giving 3 and 5.
  const Case cases[] = {
      {"quarter, centres on pixel edges round up", {0, 0, 16, 12}, 4, 2,
       {2 + 48, 6 + 48, 10 + 48, 14 + 48, 2 + 144, 6 + 144, 10 + 144, 14 + 144}},
      {"enlarge a box", {2, 1, 2, 1}, 4, 1, {18, 18, 19, 19}},
      {"fractional box", {2.5, 0, 4, 1}, 2, 1, {3, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image dst = blank(c.w, c.h, PixelLayout::L8);
    ASSERT_EQ(run(src, dst, c.box, ResizeKernel::Nearest), ResampleStatus::Ok);
    EXPECT_EQ(dst.px, c.want);
  }
}

TEST(Resampler, RefusesBadBoxesAndImages) {
  const Image src = random_image(10, 8, PixelLayout::Rgb8, 1);
  struct Case {
    const char* name;
    CropBox box;
    PixelLayout dst_layout;
    size_t src_size;
    const char* text;
  };
  const size_t full = src.px.size();
  // Each case breaks one input: e.g. 5 + 5.5 = 10.5 passes the width of 10, 1 + 8 = 9 passes the
  // height of 8, and the short source gives 239 of the 240 bytes.
  const Case cases[] = {
      {"left outside", {10.5, 0, 0, 1}, PixelLayout::Rgb8, full,
       "Source cropping option is invalid: Position of the crop box is out of the image boundaries"},
      {"negative top", {0, -1, 2, 2}, PixelLayout::Rgb8, full,
       "Source cropping option is invalid: Position of the crop box is out of the image boundaries"},
      {"NaN left", {NAN, 0, 2, 2}, PixelLayout::Rgb8, full,
       "Source cropping option is invalid: Position of the crop box is out of the image boundaries"},
      {"negative width", {1, 1, -2, 2}, PixelLayout::Rgb8, full,
       "Source cropping option is invalid: Width or height of the crop box is less than zero"},
      {"box past the right edge", {5, 0, 5.5, 2}, PixelLayout::Rgb8, full,
       "Source cropping option is invalid: Size of the crop box is out of the image boundaries"},
      {"box past the bottom", {0, 1, 2, 8}, PixelLayout::Rgb8, full,
       "Source cropping option is invalid: Size of the crop box is out of the image boundaries"},
      {"layouts differ", {0, 0, 10, 8}, PixelLayout::Rgba8, full,
       "Pixel type of source image does not match to destination image"},
      {"source data short", {0, 0, 10, 8}, PixelLayout::Rgb8, full - 1,
       "Pixel type of source image does not match to destination image"},
      {"16-bit destination", {0, 0, 10, 8}, PixelLayout::Rgb16, full,
       "Source or destination image is not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For the 16-bit case the buffer is allocated as Rgba8, while d declares Rgb16 with a stride
    // of four Rgb16 pixels.
    Image dst = blank(4, 3, c.dst_layout == PixelLayout::Rgb16 ? PixelLayout::Rgba8 : c.dst_layout);
    ResampleSource s = source_of(src);
    // Only the size field is lowered; the pointer and dimensions stay as they are.
    s.size = c.src_size;
    const ResampleDestination d{dst.px.data(), dst.px.size(), size_t{4} * layout_bytes_per_pixel(c.dst_layout),
                                4, 3, c.dst_layout};
    const ResampleStatus status = resample(s, d, c.box, ResizeKernel::Linear, true);
    EXPECT_EQ(resample_status_text(status), c.text);
  }
}

}  // namespace
}  // namespace iw
