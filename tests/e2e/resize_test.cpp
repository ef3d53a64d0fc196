// Resize through the real worker: the fits of every option with every kernel,
// targets swapped by rotate and autoOrient, pure crops and unchanged images
// kept byte for byte, the kernels against a plain convolution, alpha-weighted
// colour, and the two memory checks with their numbers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <numbers>
#include <string>
#include <vector>

#include "e2e_images.h"

namespace {

using iwtest::Bytes;
using iwtest::Image;
using iwtest::Session;
using iwtest::transform_reply;

const char* const kKernels[] = {"nearest", "linear", "cubic", "lanczos3"};

std::string resize(const std::string& fields) { return R"("resize":{)" + fields + "}"; }

std::string with_kernel(const std::string& fields, const std::string& kernel) {
  return fields + (fields.empty() ? "" : ",") + R"("kernel":")" + kernel + R"(")";
}

TEST(ResizeE2e, FitsGiveTheReportedSizesWithEveryKernel) {
  const Bytes wide = iwtest::encode_png(iwtest::photo_like(400, 200, 3));
  const Bytes tall = iwtest::encode_png(iwtest::photo_like(200, 400, 3));
  const Bytes small = iwtest::encode_png(iwtest::photo_like(100, 50, 3));
  const Bytes portrait = iwtest::encode_png(iwtest::photo_like(100, 300, 3));
  // Stored 40 x 30 with EXIF orientation 6 (a quarter turn clockwise to stand).
  const Bytes exif6 = iwtest::fixture("transform/exif6.jpg");
  struct Case {
    const char* name;
    Bytes image;
    std::string fields;  // of "resize"
    std::string more;    // further transform options
    uint32_t width, height;
  };
  const std::vector<Case> cases = {
      {"cover and crop", wide, R"("width":100,"height":100)", "", 100, 100},
      {"half-way height rounds up", iwtest::encode_png(iwtest::photo_like(10, 5, 3)), R"("width":5)", "", 5, 3},
      {"enlarge by height", iwtest::encode_png(iwtest::photo_like(10, 5, 3)), R"("height":20)", "", 40, 20},
      {"withoutReduction crops the box", wide, R"("width":100,"height":100,"withoutReduction":true)", "", 100, 100},
      {"withoutReduction with one target crops that axis", wide, R"("width":100,"withoutReduction":true)", "",
       100, 200},
      {"withoutEnlargement keeps a small image", small, R"("width":400,"withoutEnlargement":true)", "", 100, 50},
      {"withoutReduction wins over withoutEnlargement", small,
       R"("width":400,"withoutEnlargement":true,"withoutReduction":true)", "", 400, 200},
      {"both flags into a smaller box", wide,
       R"("width":100,"height":100,"withoutEnlargement":true,"withoutReduction":true)", "", 100, 100},
      {"withoutEnlargement never pads", portrait, R"("width":200,"height":200,"withoutEnlargement":true)", "", 100,
       200},
      {"no axis shrinks below one pixel", iwtest::encode_png(iwtest::photo_like(3, 1000, 3)), R"("height":10)", "",
       1, 10},
      {"one pixel wide stays one pixel wide", iwtest::encode_png(iwtest::photo_like(1, 50, 3)), R"("height":10)",
       "", 1, 10},
      {"quarter turn: width binds the height", tall, R"("width":100)", R"("rotate":90)", 100, 50},
      {"three quarter turn: both targets swap", wide, R"("width":50,"height":300)", R"("rotate":-90)", 50, 300},
      {"half turn does not swap", tall, R"("width":100)", R"("rotate":180)", 100, 200},
      {"stored orientation swaps with autoOrient", exif6, R"("width":15)", R"("autoOrient":true)", 15, 20},
      {"stored orientation ignored without autoOrient", exif6, R"("width":15)", "", 15, 11},
      {"stored turn undone by rotate", exif6, R"("width":15)", R"("autoOrient":true,"rotate":270)", 15, 11},
      {"no target: unchanged", wide, "", "", 400, 200},
  };
  Session s;
  for (const char* kernel : kKernels) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + kernel);
      const std::string options =
          resize(with_kernel(c.fields, kernel)) + (c.more.empty() ? "" : "," + c.more) + R"(,"format":"png")";
      const iwc::Frame reply = s.transform(c.image, options);
      ASSERT_EQ(reply.json, transform_reply("png", c.width, c.height, 3));
      const Image got = iwtest::decode_png(reply.payload);
      EXPECT_EQ(got.width, c.width);
      EXPECT_EQ(got.height, c.height);
    }
  }
}

// A pure crop (whole-number box of the output's size) and an unchanged fit
// hand the source bytes on as they are: no resampling, no premultiplication
// round trip of the translucent pixels.
TEST(ResizeE2e, PureCropsAndUnchangedFitsKeepEverySourceByte) {
  const Image wide = iwtest::photo_like(400, 200, 4);
  const Image five = iwtest::photo_like(5, 2, 4, 3);
  const Image small = iwtest::photo_like(100, 50, 4);
  struct Case {
    const char* name;
    const Image& source;
    std::string fields;
    uint32_t left, top, width, height;  // the source box that must come out
  };
  const std::vector<Case> cases = {
      {"centre box", wide, R"("width":100,"height":100,"withoutReduction":true)", 150, 50, 100, 100},
      {"one axis", wide, R"("width":100,"withoutReduction":true)", 150, 0, 100, 200},
      // (5 - 2) / 2 rounds down: the crop starts at column 1.
      {"offset rounds down", five, R"("width":2,"height":2,"withoutReduction":true)", 1, 0, 2, 2},
      {"withoutEnlargement", small, R"("width":400,"withoutEnlargement":true)", 0, 0, 100, 50},
      {"no target", wide, "", 0, 0, 400, 200},
  };
  Session s;
  for (const auto& c : cases) {
    const Bytes input = iwtest::encode_png(c.source);
    for (const char* kernel : kKernels) {
      SCOPED_TRACE(std::string(c.name) + ", " + kernel);
      const iwc::Frame reply = s.transform(input, resize(with_kernel(c.fields, kernel)));
      ASSERT_EQ(reply.json, transform_reply("png", c.width, c.height, 4));
      const Image got = iwtest::decode_png(reply.payload);
      ASSERT_EQ(got.channels, 4);
      ASSERT_EQ(got.width, c.width);
      ASSERT_EQ(got.height, c.height);
      for (uint32_t y = 0; y < c.height; ++y) {
        ASSERT_EQ(Bytes(got.at(0, y), got.at(0, y) + c.width * 4),
                  Bytes(c.source.at(c.left, c.top + y), c.source.at(c.left, c.top + y) + c.width * 4))
            << "row " << y;
      }
    }
  }
}

// ---- a plain convolution to compare with ----------------------------------

double kernel_value(const std::string& kernel, double x) {
  const double a = std::fabs(x);
  if (kernel == "linear") return a < 1 ? 1 - a : 0;
  if (kernel == "cubic") {
    if (a < 1) return (1.5 * a - 2.5) * a * a + 1;
    if (a < 2) return -0.5 * (((a - 5) * a + 8) * a - 4);
    return 0;
  }
  auto sinc = [](double v) { return v == 0 ? 1.0 : std::sin(std::numbers::pi * v) / (std::numbers::pi * v); };
  return a < 3 ? sinc(x) * sinc(x / 3) : 0;  // lanczos3
}

double kernel_support(const std::string& kernel) {
  return kernel == "linear" ? 1 : kernel == "cubic" ? 2 : 3;
}

// One output sample of `src` resampled from the box [offset, offset + crop)
// onto n samples, pixel i centred at offset + (i + 0.5) * crop / n; the kernel
// stretched by the reduction factor. Returns nothing when the kernel's window
// reaches past the source (edge treatment is the resampler's own choice).
std::optional<int> reference_sample(const std::vector<uint8_t>& src, const std::string& kernel, double offset,
                                    double crop, uint32_t n, uint32_t i) {
  const double scale = crop / n;
  const double centre = offset + (i + 0.5) * scale;
  if (kernel == "nearest") return src[static_cast<size_t>(std::floor(centre))];
  const double stretch = std::max(scale, 1.0);
  const double support = kernel_support(kernel) * stretch;
  if (centre - support < 0 || centre + support > static_cast<double>(src.size())) return std::nullopt;
  double sum = 0, weights = 0;
  for (int64_t j = static_cast<int64_t>(std::floor(centre - support)); j <= std::ceil(centre + support); ++j) {
    if (j < 0 || j >= static_cast<int64_t>(src.size())) continue;
    const double w = kernel_value(kernel, (j + 0.5 - centre) / stretch);
    sum += w * src[j];
    weights += w;
  }
  return static_cast<int>(std::lround(std::clamp(sum / weights, 0.0, 255.0)));
}

// Each kernel by name against the reference, on noise that varies along one
// axis only (so the other axis's pass must leave it alone), through both
// passes, enlarging, reducing and from a cropped box.
TEST(ResizeE2e, KernelsMatchAPlainConvolution) {
  struct Case {
    const char* name;
    bool along_x;  // the noise varies along x (else along y)
    uint32_t length, across;  // source length along and across the noise
    std::string fields;
    uint32_t out_length, out_across;
    double offset, crop;  // the source box along the noise
  };
  const std::vector<Case> cases = {
      {"enlarge x4 along x", true, 60, 9, R"("width":240)", 240, 36, 0, 60},
      {"reduce /3 along x", true, 60, 9, R"("width":20)", 20, 3, 0, 60},
      {"cover crop along x", true, 120, 60, R"("width":20,"height":20)", 20, 20, 30, 60},
      {"enlarge x4 along y", false, 60, 9, R"("height":240)", 240, 36, 0, 60},
      {"reduce /3 along y", false, 60, 9, R"("height":20)", 20, 3, 0, 60},
      {"cover crop along y", false, 120, 60, R"("width":20,"height":20)", 20, 20, 30, 60},
      {"reduce 7/3 along x", true, 70, 14, R"("width":30)", 30, 6, 0, 70},
  };
  Session s;
  for (const char* kernel : kKernels) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + kernel);
      iwtest::Noise noise(c.length * 31 + c.across);
      std::vector<uint8_t> line[3];
      for (auto& l : line) {
        for (uint32_t i = 0; i < c.length; ++i) l.push_back(noise.next());
      }
      const uint32_t w = c.along_x ? c.length : c.across, h = c.along_x ? c.across : c.length;
      Image src(w, h, 3);
      for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
          for (int k = 0; k < 3; ++k) src.at(x, y)[k] = line[k][c.along_x ? x : y];
        }
      }
      const uint32_t ow = c.along_x ? c.out_length : c.out_across, oh = c.along_x ? c.out_across : c.out_length;
      const iwc::Frame reply = s.transform(iwtest::encode_png(src), resize(with_kernel(c.fields, kernel)));
      ASSERT_EQ(reply.json, transform_reply("png", ow, oh, 3));
      const Image got = iwtest::decode_png(reply.payload);
      ASSERT_EQ(got.width, ow);
      ASSERT_EQ(got.height, oh);
      int compared = 0;
      for (uint32_t i = 0; i < c.out_length; ++i) {
        for (int k = 0; k < 3; ++k) {
          const std::optional<int> want = reference_sample(line[k], kernel, c.offset, c.crop, c.out_length, i);
          if (!want) continue;
          ++compared;
          for (uint32_t j = 0; j < c.out_across; ++j) {
            const uint8_t v = c.along_x ? got.at(i, j)[k] : got.at(j, i)[k];
            ASSERT_NEAR(v, *want, 1) << "output " << i << " across " << j << " channel " << k;
          }
        }
      }
      EXPECT_GE(compared, static_cast<int>(c.out_length));  // most of the line, every channel
    }
  }
}

// Colour is weighted by alpha: the colour of fully transparent pixels never
// reaches a visible output pixel. The opaque half is pure red (or black), the
// transparent half cyan (or white), so any leak shows in a channel that must
// stay exactly 0.
TEST(ResizeE2e, TransparentPixelsLendNoColour) {
  struct Case {
    int channels;
    const char* fields;
  };
  const std::vector<Case> cases = {
      {4, R"("width":13)"}, {4, R"("width":97)"}, {2, R"("width":13)"}, {2, R"("width":97)"}};
  Session s;
  for (const char* kernel : {"linear", "cubic", "lanczos3"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.fields) + " " + std::to_string(c.channels) + " channels, " + kernel);
      Image src(40, 10, c.channels);
      for (uint32_t y = 0; y < 10; ++y) {
        for (uint32_t x = 0; x < 40; ++x) {
          uint8_t* p = src.at(x, y);
          const bool opaque = x < 20;
          if (c.channels == 4) {
            p[0] = opaque ? 255 : 0, p[1] = opaque ? 0 : 255, p[2] = opaque ? 0 : 255, p[3] = opaque ? 255 : 0;
          } else {
            p[0] = opaque ? 0 : 255, p[1] = opaque ? 255 : 0;
          }
        }
      }
      const iwc::Frame reply = s.transform(iwtest::encode_png(src), resize(with_kernel(c.fields, kernel)));
      const Image got = iwtest::decode_png(reply.payload);
      ASSERT_EQ(got.channels, c.channels);
      int visible = 0, clear = 0;
      for (uint32_t y = 0; y < got.height; ++y) {
        for (uint32_t x = 0; x < got.width; ++x) {
          const uint8_t* p = got.at(x, y);
          const uint8_t alpha = p[c.channels - 1];
          if (alpha == 0) {
            ++clear;
            continue;
          }
          ++visible;
          if (c.channels == 4) {
            ASSERT_EQ(p[1], 0) << x << "," << y << " alpha " << int{alpha};
            ASSERT_EQ(p[2], 0) << x << "," << y << " alpha " << int{alpha};
            if (alpha >= 16) {
              ASSERT_GE(p[0], 248) << x << "," << y << " alpha " << int{alpha};
            }
          } else {
            ASSERT_EQ(p[0], 0) << x << "," << y << " alpha " << int{alpha};
          }
        }
      }
      EXPECT_GT(visible, 0);
      EXPECT_GT(clear, 0);
    }
  }
}

TEST(ResizeE2e, MemoryChecksRefuseWithTheirNumbers) {
  auto blank = [](uint32_t w, uint32_t h, int channels) { return iwtest::encode_png(Image(w, h, channels)); };
  const Bytes grey2000 = blank(2000, 2000, 1);
  struct Case {
    std::string name;
    Bytes image;
    std::string options;
    std::string reply;
  };
  auto limited = [](uint64_t limit) {
    return R"(,"limits":{"limitAllocatorMemoryBytes":)" + std::to_string(limit) + "}";
  };
  auto refused = [](const std::string& message) {
    return iwtest::error_json("ERR_LIMIT_EXCEEDED", "Limit exceeded: " + message);
  };
  std::vector<Case> cases = {
      // Output 1000 x 1000 x 1 passes the first check; the working buffer of
      // 2000 x 1000 x 16 bytes does not pass the second.
      {"working buffer one byte over", grey2000, resize(R"("width":1000)") + limited(31999999),
       refused("processing requires a 32000000 byte buffer, which exceeds the memory limit of 31999999 bytes")},
      {"working buffer at the limit", grey2000, resize(R"("width":1000)") + limited(32000000),
       transform_reply("png", 1000, 1000, 1)},
      {"a pure crop is checked too", grey2000,
       resize(R"("width":1000,"height":1000,"withoutReduction":true)") + limited(15999999),
       refused("processing requires a 16000000 byte buffer, which exceeds the memory limit of 15999999 bytes")},
      {"output over the default limit", blank(4, 4, 4), resize(R"("width":20000,"height":20000)"),
       refused("output image would be 20000x20000, which exceeds the memory limit of 536870912 bytes")},
      {"a side past 32 bits", blank(2, 1, 3), resize(R"("height":4294967295)"),
       refused("output image would be 8589934590x4294967295, which exceeds the memory limit of 536870912 bytes")},
      {"a side past 32 bits, memory unlimited", blank(2, 1, 3), resize(R"("height":4294967295)") + limited(0),
       refused("output image would be 8589934590x4294967295, which exceeds the memory limit of "
               "18446744073709551615 bytes")},
      // The message names the sides before the turn that follows resizing.
      {"sides before the quarter turn", blank(4, 2, 4), resize(R"("width":30000)") + R"(,"rotate":90)",
       refused("output image would be 60000x30000, which exceeds the memory limit of 536870912 bytes")},
  };
  // Bytes per pixel of the output check: a limit one byte below the output
  // refuses; half a byte per pixel above it passes the check and leaves room
  // for the request's other counted memory (about half a megabyte).
  for (int channels = 1; channels <= 4; ++channels) {
    const uint64_t bytes = 4000000ull * channels;
    const std::string name = std::to_string(channels) + " channels";
    cases.push_back({name, blank(2, 2, channels), resize(R"("width":2000)") + limited(bytes - 1),
                     refused("output image would be 2000x2000, which exceeds the memory limit of " +
                             std::to_string(bytes - 1) + " bytes")});
    cases.push_back({name, blank(2, 2, channels), resize(R"("width":2000)") + limited(bytes + 2000000),
                     transform_reply("png", 2000, 2000, channels)});
  }
  Session s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.options);
    EXPECT_EQ(s.transform(c.image, c.options).json, c.reply);
  }
}

}  // namespace
