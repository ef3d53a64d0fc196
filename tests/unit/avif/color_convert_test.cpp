/*
 * Checks the YUV-to-RGB and grey conversions against a floating-point reference built from the
 * matrix definitions, allowing a difference of one code for rounding. make_picture fills padded
 * planes from a fixed pseudo-random sequence. convert runs the conversion under test and returns
 * only the R, G, B values at the coded depth, so both sides compare sample for sample. Further
 * cases pin exact widened and grey values. They also show that matrix codes sharing coefficients
 * convert alike and that odd plane addresses change nothing. Finally, bad matrices, layouts or
 * buffer sizes must come back as the listed error kind and text.
 */
#include "avif/color_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace iw {
namespace {

// Planes of one picture with their storage; 16-bit samples can be placed at
// an odd address to exercise the aligned copy.
struct TestPicture {
  uint32_t width = 0, height = 0;
  unsigned depth = 8;
  ChromaSubsampling subsampling = ChromaSubsampling::Yuv444;
  // Owns the bytes the views point into; a monochrome picture leaves the last two vectors empty.
  std::vector<uint8_t> storage[3];
  PlaneView views[3];

  PlaneView& y() { return views[0]; }
  PlaneView& u() { return views[1]; }
  PlaneView& v() { return views[2]; }
  // Reads one sample by column and row. The stride counts samples, so for 16 bits the byte offset
  // is doubled. memcpy reads the two bytes wherever they sit, including at an odd address.
  uint32_t sample(int plane, uint32_t x, uint32_t y) const {
    const PlaneView& p = views[plane];
    if (depth == 8) return static_cast<const uint8_t*>(p.samples)[size_t{y} * p.stride + x];
    uint16_t s;
    std::memcpy(&s, static_cast<const uint8_t*>(p.samples) + 2 * (size_t{y} * p.stride + x), 2);
    return s;
  }
};

// Samples from a fixed pseudo-random sequence over the whole d-bit range,
// with the extremes every so often; rows padded by three samples.
TestPicture make_picture(uint32_t w, uint32_t h, unsigned depth, ChromaSubsampling s, bool odd_address = false,
                         uint32_t seed = 1) {
  TestPicture p;
  p.width = w;
  p.height = h;
  p.depth = depth;
  p.subsampling = s;
  // max is the largest d-bit code, e.g. 1023 at 10 bits; bytes is the size of one stored sample.
  const uint32_t max = (1u << depth) - 1;
  const unsigned bytes = depth == 8 ? 1 : 2;
  for (int plane = 0; plane < (s == ChromaSubsampling::Monochrome ? 1 : 3); ++plane) {
    const bool chroma = plane > 0;
    // Chroma sizes round up. A 7x5 picture gets 4x3 chroma planes in 4:2:0 and 4x5 in 4:2:2.
    const uint32_t pw = chroma && s != ChromaSubsampling::Yuv444 ? (w + 1) / 2 : w;
    const uint32_t ph = chroma && s == ChromaSubsampling::Yuv420 ? (h + 1) / 2 : h;
    // Three padding samples per row make the stride differ from the width, so code that confuses
    // the two reads the wrong samples.
    const uint32_t stride = pw + 3;
    const size_t offset = odd_address ? 1 : 0;
    p.storage[plane].assign(offset + size_t{stride} * ph * bytes, 0);
    // The padding samples are filled too, since the loop covers stride times rows.
    for (size_t i = 0; i < size_t{stride} * ph; ++i) {
      // Linear congruential step: the fixed seed makes every run produce the same picture, and
      // equal seeds give equal pictures.
      seed = seed * 1103515245u + 12345u;
      uint32_t v = (seed >> 8) % (max + 1);
      // Multiples of 11 and 13 force the extremes 0 and max. Where both hold, as at i = 0 or 143,
      // max wins because it is set last.
      if (i % 11 == 0) v = 0;
      if (i % 13 == 0) v = max;
      // Only the low one or two bytes of v are copied, and v is below 2^depth, so nothing is lost.
      std::memcpy(&p.storage[plane][offset + i * bytes], &v, bytes);  // little-endian machine
    }
    // The view's count is the whole padded plane, stride times rows, in samples.
    p.views[plane] = PlaneView{p.storage[plane].data() + offset, size_t{stride} * ph, stride, pw, ph};
  }
  return p;
}

// A plain floating-point conversion written from the definitions: chroma
// sited midway between luma samples and interpolated by position, normalised
// samples, R and B from Kr and Kb, G from the luma equation.
std::vector<uint32_t> reference_rgb(const TestPicture& p, uint8_t matrix, bool full_range) {
  // Limited range puts luma black at 16 and white at 235, scaled by 2^(d-8). At 10 bits y_off is
  // 64 and y_range 876, and chroma centres on 512 with range 896. Full range uses max for both
  // ranges.
  const double max = (1 << p.depth) - 1;
  const double scale = 1 << (p.depth - 8);
  const double y_off = full_range ? 0 : 16 * scale, y_range = full_range ? max : 219 * scale;
  const double c_off = 1 << (p.depth - 1), c_range = full_range ? max : 224 * scale;
  const bool sx = p.subsampling != ChromaSubsampling::Yuv444, sy = p.subsampling == ChromaSubsampling::Yuv420;
  auto chroma = [&](int plane, uint32_t x, uint32_t y) {
    const PlaneView& v = p.views[plane];
    auto along = [](uint32_t pos, bool sub, uint32_t size, int& i0, int& i1, double& f) {
      if (!sub) {
        i0 = i1 = static_cast<int>(pos);
        f = 0;
        return;
      }
      // Chroma sample k sits at luma position 2k + 0.5, so c is the luma position in chroma units.
      // x = 1 gives c = 0.25, weighting chroma 0 by 0.75 and chroma 1 by 0.25. x = 0 gives c =
      // -0.25, and clamping makes both indices 0.
      const double c = (pos - 0.5) / 2.0;
      const double fl = std::floor(c);
      f = c - fl;
      // Clamping repeats the edge samples past either border, e.g. for the last luma column of an
      // odd width.
      i0 = std::clamp(static_cast<int>(fl), 0, static_cast<int>(size) - 1);
      i1 = std::clamp(static_cast<int>(fl) + 1, 0, static_cast<int>(size) - 1);
    };
    int x0, x1, y0, y1;
    double fx, fy;
    along(x, sx, v.width, x0, x1, fx);
    along(y, sy, v.height, y0, y1, fy);
    auto s = [&](int xx, int yy) { return static_cast<double>(p.sample(plane, xx, yy)); };
    // Bilinear blend of up to four neighbouring chroma samples.
    return (1 - fy) * ((1 - fx) * s(x0, y0) + fx * s(x1, y0)) + fy * ((1 - fx) * s(x0, y1) + fx * s(x1, y1));
  };
  // 0.299/0.114 serves every code not listed below, including 2, 5 and 6. The other pairs belong
  // to codes 1, 4, 7, and 9 or 10.
  double kr = 0.299, kb = 0.114;
  if (matrix == 1) kr = 0.2126, kb = 0.0722;
  if (matrix == 4) kr = 0.30, kb = 0.11;
  if (matrix == 7) kr = 0.212, kb = 0.087;
  if (matrix == 9 || matrix == 10) kr = 0.2627, kb = 0.0593;
  std::vector<uint32_t> out;
  for (uint32_t y = 0; y < p.height; ++y) {
    for (uint32_t x = 0; x < p.width; ++x) {
      const double yn = (p.sample(0, x, y) - y_off) / y_range;
      const double un = (chroma(1, x, y) - c_off) / c_range;
      const double vn = (chroma(2, x, y) - c_off) / c_range;
      double r, g, b;
      // Identity codes 0 and 3 read U and V at the luma position and normalise all three planes
      // like luma: G from Y, B from U, R from V. This needs chroma planes as large as luma, and
      // the tests only pass 4:4:4 here.
      if (matrix == 0 || matrix == 3) {
        g = yn;
        b = (p.sample(1, x, y) - y_off) / y_range;
        r = (p.sample(2, x, y) - y_off) / y_range;
      } else if (matrix == 8) {
        const double t = yn - un;
        g = yn + un;
        b = t - vn;
        r = t + vn;
      } else {
        // R and B follow from Kr and Kb directly; G then solves Y = Kr R + Kg B + Kb B with Kg = 1
        // - Kr - Kb.
        r = yn + 2 * (1 - kr) * vn;
        b = yn + 2 * (1 - kb) * un;
        g = (yn - kr * r - kb * b) / (1 - kr - kb);
      }
      // Each value is scaled to the coded depth, rounded and clamped, so out-of-gamut values land
      // on 0 or max.
      for (double c : {r, g, b}) out.push_back(static_cast<uint32_t>(std::clamp(std::round(c * max), 0.0, max)));
    }
  }
  return out;
}

// Runs the conversion of `p` and returns its R, G, B values at the coded depth.
std::vector<uint32_t> convert(const TestPicture& p, uint8_t matrix, bool full_range, bool alpha,
                              AvifStatus* status = nullptr) {
  // The output holds channels values per pixel, with alpha as the fourth when asked for.
  const ColorInfo color{matrix, full_range};
  const size_t channels = alpha ? 4 : 3;
  const size_t count = size_t{p.width} * p.height * channels;
  std::vector<uint32_t> rgb;
  AvifStatus s;
  if (p.depth == 8) {
    std::vector<uint8_t> out(count);
    s = yuv8_to_rgb(color, p.views[0], p.views[1], p.views[2], p.subsampling, out.data(), out.size(), alpha);
    for (size_t i = 0; i < count; ++i) {
      // Only R, G and B are kept, so results with and without alpha compare alike.
      if (i % channels < 3) rgb.push_back(out[i]);
    }
  } else {
    std::vector<uint16_t> out(count);
    s = yuv16_to_rgb(color, p.views[0], p.views[1], p.views[2], p.subsampling, static_cast<uint8_t>(p.depth),
                     out.data(), out.size(), alpha);
    // At 10 bits, 512 widens to 32800, and 32800 >> 6 gives 512 back because the repeated bits
    // fall below the shift.
    for (size_t i = 0; i < count; ++i) {
      if (i % channels == 3) {
        EXPECT_EQ(out[i], 65535);  // opaque until the merge
      } else {
        // Widening repeats the top bits below the value: shifting back undoes it.
        rgb.push_back(out[i] >> (16 - p.depth));
      }
    }
  }
  // The status is copied out before the check, so callers can inspect a failure.
  if (status) *status = s;
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : avif_error_text(s.error()));
  return rgb;
}

// Sweeps depth, layout, matrix, range and size. Alpha is requested when w + depth is even, e.g.
// 8x6 at 8 bits, so both output layouts are covered.
TEST(YuvToRgb, MatchesAFloatingPointReference) {
  const ChromaSubsampling layouts[] = {ChromaSubsampling::Yuv420, ChromaSubsampling::Yuv422,
                                       ChromaSubsampling::Yuv444};
  for (unsigned depth : {8u, 10u, 12u}) {
    for (ChromaSubsampling s : layouts) {
      for (uint8_t matrix : {0, 1, 4, 6, 7, 8, 9}) {
        // Identity with subsampled chroma is refused, as RefusalsAndUsageErrors shows, so code 0
        // only runs on 4:4:4.
        if (matrix == 0 && s != ChromaSubsampling::Yuv444) continue;
        for (bool full : {false, true}) {
          // Narrow rows take the portable kernels, wide ones the vector kernels too.
          for (auto [w, h] : {std::pair{7u, 5u}, std::pair{8u, 6u}, std::pair{1u, 1u}, std::pair{37u, 5u},
                              std::pair{18u, 3u}, std::pair{16u, 2u}}) {
            SCOPED_TRACE(testing::Message() << depth << "-bit, layout " << int(s) << ", matrix " << int(matrix)
                                            << (full ? ", full" : ", limited") << ", " << w << "x" << h);
            const TestPicture p = make_picture(w, h, depth, s);
            const std::vector<uint32_t> want = reference_rgb(p, matrix, full);
            const std::vector<uint32_t> got = convert(p, matrix, full, (w + depth) % 2 == 0);
            ASSERT_EQ(got.size(), want.size());
            // worst is the largest absolute difference over every channel of every pixel.
            unsigned worst = 0;
            for (size_t i = 0; i < got.size(); ++i) {
              worst = std::max(worst, got[i] > want[i] ? got[i] - want[i] : want[i] - got[i]);
            }
            // Values exactly between two codes may round either way.
            EXPECT_LE(worst, 1u);
          }
        }
      }
    }
  }
}

// Each code must give exactly the output of the code it shares coefficients with, at 8 and 12
// bits, limited range, without alpha.
TEST(YuvToRgb, SharedMatrixCodesConvertAlike) {
  struct Case {
    uint8_t code, same_as;
    ChromaSubsampling s;
  };
  const Case cases[] = {
      {2, 6, ChromaSubsampling::Yuv420},  // unspecified is BT.601
      {5, 6, ChromaSubsampling::Yuv422},  // BT.470 B/G is BT.601
      {10, 9, ChromaSubsampling::Yuv420}, // BT.2020 constant luminance as non-constant
      {3, 0, ChromaSubsampling::Yuv444},  // reserved as identity
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.code));
    for (unsigned depth : {8u, 12u}) {
      const TestPicture p = make_picture(9, 4, depth, c.s);
      EXPECT_EQ(convert(p, c.code, false, false), convert(p, c.same_as, false, false));
    }
  }
}

TEST(YuvToRgb, WideningAndIdentityKeepTheSamples) {
  // Full-range identity returns each sample unchanged, so the 16-bit output
  // shows the widening alone.
  struct Case {
    unsigned depth;
    uint16_t sample, widened;
  };
  // Widening puts the sample in the top bits and repeats its top bits below. 512 at 10 bits
  // becomes 32768 + 32 = 32800, 1 at 12 bits becomes 16, and the maximum becomes 65535.
  const Case cases[] = {{10, 1, 64}, {10, 512, 32800}, {10, 1023, 65535}, {10, 0, 0},
                        {12, 1, 16}, {12, 2048, 32776}, {12, 4095, 65535}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.depth << "-bit " << c.sample);
    EXPECT_EQ(widen_to_16(c.sample, c.depth), c.widened);
    TestPicture p = make_picture(1, 1, c.depth, ChromaSubsampling::Yuv444);
    // Overwrites only the first stored sample of each plane, which is the single pixel because the
    // picture is 1x1 and not offset.
    for (int plane = 0; plane < 3; ++plane) std::memcpy(p.storage[plane].data(), &c.sample, 2);
    std::vector<uint16_t> out(3);
    ASSERT_TRUE(yuv16_to_rgb({0, true}, p.y(), p.u(), p.v(), p.subsampling, static_cast<uint8_t>(c.depth),
                             out.data(), 3, false)
                    .ok());
    EXPECT_EQ(out, (std::vector<uint16_t>{c.widened, c.widened, c.widened}));
  }
}

// Same seed and size, so both pictures hold the same samples and only the one-byte offset differs.
// This exercises unaligned 16-bit reads in 4:2:0 and 4:4:4.
TEST(YuvToRgb, PlanesAtAnOddAddressConvertLikeAlignedOnes) {
  for (ChromaSubsampling s : {ChromaSubsampling::Yuv420, ChromaSubsampling::Yuv444}) {
    const TestPicture aligned = make_picture(6, 5, 10, s, false, 7);
    const TestPicture odd = make_picture(6, 5, 10, s, true, 7);
    EXPECT_EQ(convert(aligned, 1, false, true), convert(odd, 1, false, true));
  }
}

TEST(YuvToRgb, RefusalsAndUsageErrors) {
  struct Case {
    const char* name;
    unsigned depth;
    uint8_t matrix;
    ChromaSubsampling s;
    int length_delta;
    AvifError::Kind kind;
    const char* text;
  };
  using K = AvifError::Kind;
  const auto s420 = ChromaSubsampling::Yuv420, s422 = ChromaSubsampling::Yuv422, mono = ChromaSubsampling::Monochrome;
  // Each buffer has 45 values, three per pixel of a 5x3 picture, adjusted by length_delta. The
  // case "refusal before size" shows an unsupported matrix is reported ahead of a wrong size. The
  // 12-bit monochrome YCgCo case gets the depth refusal rather than the monochrome one.
  const Case cases[] = {
      {"code 11", 8, 11, s420, 0, K::Unsupported, "matrix coefficients"},
      {"code 12", 12, 12, s420, 0, K::Unsupported, "matrix coefficients"},
      {"code 15", 8, 15, s420, 0, K::Unsupported, "matrix coefficients"},
      {"refusal before size", 8, 14, s420, 1, K::Unsupported, "matrix coefficients"},
      {"one byte short", 8, 1, s420, -1, K::Usage, "output buffer size"},
      {"one sample long", 10, 1, s420, 1, K::Usage, "output buffer size"},
      {"identity 4:2:0", 8, 0, s420, 0, K::Unsupported, "identity matrix with chroma subsampling"},
      {"identity 4:2:2", 12, 3, s422, 0, K::Unsupported, "identity matrix with chroma subsampling"},
      {"monochrome, 8-bit", 8, 1, mono, 0, K::Usage, "monochrome in a color conversion"},
      {"monochrome YCgCo, 8-bit", 8, 8, mono, 0, K::Usage, "monochrome in a color conversion"},
      {"monochrome, 10-bit", 10, 6, mono, 0, K::Usage, "monochrome in a color conversion"},
      {"monochrome YCgCo, 12-bit", 12, 8, mono, 0, K::Unsupported, "YCgCo at this depth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Monochrome pictures get chroma planes anyway, to reach the check.
    TestPicture p = make_picture(5, 3, c.depth, c.s == mono ? ChromaSubsampling::Yuv444 : c.s);
    // length_delta counts elements, so at 10 bits +1 adds one 16-bit sample.
    const size_t count = 5 * 3 * 3 + c.length_delta;
    AvifStatus s;
    if (c.depth == 8) {
      std::vector<uint8_t> out(count);
      s = yuv8_to_rgb({c.matrix, true}, p.y(), p.u(), p.v(), c.s, out.data(), count, false);
    } else {
      std::vector<uint16_t> out(count);
      s = yuv16_to_rgb({c.matrix, true}, p.y(), p.u(), p.v(), c.s, static_cast<uint8_t>(c.depth), out.data(), count,
                       false);
    }
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().kind, c.kind);
    EXPECT_EQ(avif_error_text(s.error()), c.text);
  }
}

TEST(GrayToOutput, ExactValues) {
  struct Case {
    unsigned depth;
    bool full;
    uint16_t sample;
    uint16_t g16;
  };
  // Limited 8-bit grey maps 16 to 0 and 235 to 65535 linearly, clamping outside that span. For
  // example, 128 gives 112 / 219 * 65535 = 33515.6, rounded to 33516. The 10- and 12-bit limited
  // cases scale the same end points by 4 and 16, and full range equals plain widening.
  const Case cases[] = {
      {8, false, 16, 0},     {8, false, 0, 0},      {8, false, 235, 65535}, {8, false, 255, 65535},
      {8, false, 128, 33516}, {8, false, 100, 25137}, {10, true, 512, 32800}, {10, true, 1023, 65535},
      {10, false, 64, 0},    {10, false, 940, 65535}, {10, false, 512, 33516}, {10, false, 1023, 65535},
      {12, true, 2048, 32776}, {12, false, 256, 0},  {12, false, 3760, 65535}, {12, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.depth << (c.full ? " full " : " limited ") << c.sample);
    EXPECT_EQ(gray_to_16(c.sample, c.depth, c.full), c.g16);
    TestPicture p = make_picture(2, 1, c.depth, ChromaSubsampling::Monochrome);
    const uint16_t two[2] = {c.sample, c.sample};
    // Writes the sample into the first two positions of row 0. For 8 bits, the one byte copied is
    // the low byte of the uint16.
    std::memcpy(p.storage[0].data(), two, c.depth == 8 ? 1 : 2);
    std::memcpy(p.storage[0].data() + (c.depth == 8 ? 1 : 2), two, c.depth == 8 ? 1 : 2);
    if (c.depth == 8) {
      std::vector<uint8_t> grey(2), rgba(8);
      // Matrix code 2 with the case's range. The 8-bit result is the top byte of the 16-bit value,
      // and the RGBA form repeats it into R, G and B with alpha 0.
      ASSERT_TRUE(gray8_to_output({2, c.full}, p.y(), grey.data(), 2, false).ok());
      ASSERT_TRUE(gray8_to_output({2, c.full}, p.y(), rgba.data(), 8, true).ok());
      const uint8_t g8 = static_cast<uint8_t>(c.g16 >> 8);
      EXPECT_EQ(grey, (std::vector<uint8_t>{g8, g8}));
      EXPECT_EQ(rgba, (std::vector<uint8_t>{g8, g8, g8, 0, g8, g8, g8, 0}));
    } else {
      std::vector<uint16_t> grey(2), rgba(8);
      const uint8_t d = static_cast<uint8_t>(c.depth);
      ASSERT_TRUE(gray16_to_output({2, c.full}, p.y(), d, grey.data(), 2, false).ok());
      ASSERT_TRUE(gray16_to_output({2, c.full}, p.y(), d, rgba.data(), 8, true).ok());
      EXPECT_EQ(grey, (std::vector<uint16_t>{c.g16, c.g16}));
      EXPECT_EQ(rgba, (std::vector<uint16_t>{c.g16, c.g16, c.g16, 0, c.g16, c.g16, c.g16, 0}));
    }
  }
  // Full-range 8-bit grey maps every value to itself.
  for (uint32_t v = 0; v < 256; ++v) ASSERT_EQ(gray_to_16(v, 8, true), v * 257);
}

// The 4x3 picture needs 12 bytes as grey or 48 as RGBA. 11 and 13 are tried as grey and 47 and 49
// as RGBA, since alpha is asked for only above 13. The vector holds 49 bytes, so every length fits
// inside it.
TEST(GrayToOutput, RefusesAnOutputOfTheWrongSize) {
  TestPicture p = make_picture(4, 3, 8, ChromaSubsampling::Monochrome);
  std::vector<uint8_t> out(49);
  for (size_t n : {11u, 13u, 47u, 49u}) {
    const AvifStatus s = gray8_to_output({2, true}, p.y(), out.data(), n, n > 13);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(avif_error_text(s.error()), "output buffer size");
  }
}

}  // namespace
}  // namespace iw
