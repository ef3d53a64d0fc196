// JPEG output through the real worker, by our baseline encoder and through
// mozjpeg: the files decode with libjpeg-turbo at the reported size and
// channel count and close to the source, mozjpeg's are progressive, alpha is
// composited over black, quality reaches the quantisation tables and the file
// size, and the mozjpeg memory pre-check refuses with its numbers.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "e2e_images.h"

namespace {

using iwtest::Bytes;
using iwtest::Image;
using iwtest::Session;
using iwtest::transform_reply;

std::string jpeg(bool mozjpeg, int quality = 0) {
  std::string o = R"("format":"jpeg","jpeg":{"mozjpeg":)" + std::string(mozjpeg ? "true" : "false");
  if (quality) o += R"(,"quality":)" + std::to_string(quality);
  return o + "}";
}

// Alpha over black, in integers: (c * a + 127) / 255; grey or RGB remain.
Image flattened(const Image& im) {
  if (im.channels == 1 || im.channels == 3) return im;
  const int colours = im.channels - 1;
  Image out(im.width, im.height, colours);
  for (size_t i = 0, n = size_t{im.width} * im.height; i < n; ++i) {
    const uint8_t* p = &im.px[i * im.channels];
    for (int k = 0; k < colours; ++k) out.px[i * colours + k] = static_cast<uint8_t>((p[k] * p[colours] + 127) / 255);
  }
  return out;
}

double psnr(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    se += d * d;
  }
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

TEST(JpegOutputE2e, BothPathsDecodeAtTheReportedSizeNearTheSource) {
  struct Size {
    uint32_t width, height;
  };
  // One pixel, one MCU and a pixel over (edge extension), and a larger picture.
  const Size sizes[] = {{1, 1}, {17, 17}, {61, 45}};
  Session s;
  for (const bool mozjpeg : {false, true}) {
    for (int channels = 1; channels <= 4; ++channels) {
      for (const Size& size : sizes) {
        SCOPED_TRACE(testing::Message() << (mozjpeg ? "mozjpeg " : "ours ") << channels << " channels "
                                        << size.width << "x" << size.height);
        const Image src = iwtest::photo_like(size.width, size.height, channels);
        const Image want = flattened(src);
        const iwc::Frame reply = s.transform(iwtest::encode_png(src), jpeg(mozjpeg, 90));
        ASSERT_EQ(reply.json, transform_reply("jpeg", size.width, size.height, want.channels));
        const iwtest::JpegFile got = iwtest::decode_jpeg(reply.payload);
        ASSERT_TRUE(got.ok) << got.error;
        EXPECT_EQ(got.warnings, 0);
        EXPECT_EQ(got.image.width, size.width);
        EXPECT_EQ(got.image.height, size.height);
        EXPECT_EQ(got.image.channels, want.channels);
        // Ours writes one baseline frame; mozjpeg's default profile writes
        // progressive scans.
        EXPECT_EQ(got.sof, mozjpeg ? 0xC2 : 0xC0);
        EXPECT_EQ(got.progressive, mozjpeg);
        // Grey keeps every detail; colour loses some of the texture to 4:2:0.
        EXPECT_GE(psnr(got.image.px, want.px), want.channels == 1 ? 45 : 32);
      }
    }
  }
}

// Flat 16 x 16 tiles (whole MCUs, so the codec keeps them flat) of colours
// over alphas from 0 to 255: each tile must come out as its colour over black.
TEST(JpegOutputE2e, AlphaIsCompositedOverBlack) {
  const uint8_t alphas[] = {0, 1, 64, 128, 200, 255};
  const uint8_t colours[][3] = {{255, 255, 255}, {200, 40, 90}, {10, 250, 128}};
  Session s;
  for (const int channels : {2, 4}) {
    Image src(16 * 6, 16 * 3, channels);
    for (uint32_t y = 0; y < src.height; ++y) {
      for (uint32_t x = 0; x < src.width; ++x) {
        uint8_t* p = src.at(x, y);
        const uint8_t* c = colours[y / 16];
        for (int k = 0; k < channels - 1; ++k) p[k] = c[k];
        p[channels - 1] = alphas[x / 16];
      }
    }
    const Image want = flattened(src);
    for (const bool mozjpeg : {false, true}) {
      SCOPED_TRACE(testing::Message() << (mozjpeg ? "mozjpeg " : "ours ") << channels << " channels");
      const iwc::Frame reply = s.transform(iwtest::encode_png(src), jpeg(mozjpeg, 100));
      ASSERT_EQ(reply.json, transform_reply("jpeg", src.width, src.height, channels - 1));
      const iwtest::JpegFile got = iwtest::decode_jpeg(reply.payload);
      ASSERT_TRUE(got.ok) << got.error;
      ASSERT_EQ(got.image.channels, want.channels);
      for (uint32_t ty = 0; ty < 3; ++ty) {
        for (uint32_t tx = 0; tx < 6; ++tx) {
          const uint8_t* g = got.image.at(tx * 16 + 8, ty * 16 + 8);
          const uint8_t* w = want.at(tx * 16 + 8, ty * 16 + 8);
          for (int k = 0; k < want.channels; ++k) {
            EXPECT_NEAR(g[k], w[k], 3) << "tile " << tx << "," << ty << " channel " << k;
          }
        }
      }
    }
  }
  // Nothing but transparency: an all-black colour picture.
  Image clear(9, 7, 4);
  for (size_t i = 0; i < clear.px.size(); ++i) clear.px[i] = i % 4 == 3 ? 0 : 177;
  for (const bool mozjpeg : {false, true}) {
    const iwc::Frame reply = s.transform(iwtest::encode_png(clear), jpeg(mozjpeg));
    EXPECT_EQ(reply.json, transform_reply("jpeg", 9, 7, 3));
    const iwtest::JpegFile got = iwtest::decode_jpeg(reply.payload);
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(iwtest::max_abs_diff(got.image.px, Bytes(9 * 7 * 3, 0)), 0) << mozjpeg;
  }
}

// ITU-T T.81 Annex K tables K.1 and K.2, natural order.
constexpr std::array<unsigned, 64> kLuminance = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24, 40,  57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55,  64,
    81, 104, 113, 92, 49, 64, 78,  87,  103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<unsigned, 64> kChrominance = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// mozjpeg's path: one table for both slots.
constexpr std::array<unsigned, 64> kMozjpegBase = {
    16, 16, 16,  18,  25,  37,  56,  85,  16, 17, 20,  27,  34,  40,  53,  75,  16, 20, 24,  31,  43,  62,
    91, 135, 18, 27,  31,  40,  53,  74,  106, 156, 25, 34, 43, 53,  69,  94,  131, 189, 37, 40, 62,  74,
    94, 124, 169, 238, 56, 53,  91,  106, 131, 169, 226, 311, 85, 75, 135, 156, 189, 238, 311, 418};

std::vector<unsigned> scaled(const std::array<unsigned, 64>& base, int quality) {
  const unsigned s = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  std::vector<unsigned> out;
  for (unsigned t : base) out.push_back(std::clamp((t * s + 50) / 100, 1u, 255u));
  return out;
}

// The quality option (and its default of 80, also for a JPEG input without a
// format) reaches the tables the files carry, and a higher quality makes a
// larger file.
TEST(JpegOutputE2e, QualityReachesTheTablesAndTheSize) {
  const Image photo = iwtest::photo_like(64, 48, 3);
  const Bytes png = iwtest::encode_png(photo);
  struct Case {
    const char* name;
    Bytes image;
    std::string options;
    bool mozjpeg;
    int quality;
  };
  const std::vector<Case> cases = {
      {"ours q1", png, jpeg(false, 1), false, 1},
      {"ours q50", png, jpeg(false, 50), false, 50},
      {"ours q80", png, jpeg(false, 80), false, 80},
      {"ours default", png, R"("format":"jpeg")", false, 80},
      {"ours q100", png, jpeg(false, 100), false, 100},
      {"jpeg input without a format", iwtest::encode_jpeg(photo, 95), "", false, 80},
      {"mozjpeg q1", png, jpeg(true, 1), true, 1},
      {"mozjpeg q50", png, jpeg(true, 50), true, 50},
      {"mozjpeg default", png, jpeg(true), true, 80},
      {"mozjpeg q100", png, jpeg(true, 100), true, 100},
  };
  Session s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const iwc::Frame reply = s.transform(c.image, c.options);
    ASSERT_EQ(reply.json, transform_reply("jpeg", 64, 48, 3));
    const iwtest::JpegFile got = iwtest::decode_jpeg(reply.payload);
    ASSERT_TRUE(got.ok) << got.error;
    ASSERT_GE(got.quant.size(), 2u);
    EXPECT_EQ(got.quant[0], scaled(c.mozjpeg ? kMozjpegBase : kLuminance, c.quality));
    EXPECT_EQ(got.quant[1], scaled(c.mozjpeg ? kMozjpegBase : kChrominance, c.quality));
  }
  for (const bool mozjpeg : {false, true}) {
    SCOPED_TRACE(mozjpeg ? "mozjpeg" : "ours");
    size_t last = 0;
    for (const int quality : {10, 40, 75, 95}) {
      const iwc::Frame reply = s.transform(png, jpeg(mozjpeg, quality));
      EXPECT_EQ(reply.json, transform_reply("jpeg", 64, 48, 3));
      const size_t size = reply.payload.size();
      EXPECT_GT(size, last) << "quality " << quality;
      last = size;
    }
  }
}

// mozjpeg's own allocations are not counted; the pre-check stands in for them
// at 12 bytes per pixel for grey and 16 for colour. Our encoder is counted as
// it allocates and has no pre-check.
TEST(JpegOutputE2e, MozjpegMemoryPreCheck) {
  auto refused = [](uint64_t need, uint64_t limit) {
    return iwtest::error_json("ERR_LIMIT_EXCEEDED", "Limit exceeded: processing requires a " + std::to_string(need) +
                                                        " byte buffer, which exceeds the memory limit of " +
                                                        std::to_string(limit) + " bytes");
  };
  auto limited = [](uint64_t limit) {
    return R"(,"limits":{"limitAllocatorMemoryBytes":)" + std::to_string(limit) + "}";
  };
  struct Case {
    int channels;
    bool mozjpeg;
    uint64_t limit;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {3, true, 15999999, refused(16000000, 15999999)},
      {3, true, 16000000, transform_reply("jpeg", 1000, 1000, 3)},
      {4, true, 15999999, refused(16000000, 15999999)},
      {1, true, 11999999, refused(12000000, 11999999)},
      {1, true, 12000000, transform_reply("jpeg", 1000, 1000, 1)},
      {2, true, 11999999, refused(12000000, 11999999)},
      {3, false, 11000000, transform_reply("jpeg", 1000, 1000, 3)},
  };
  Session s;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, mozjpeg " << c.mozjpeg << ", limit " << c.limit);
    const Bytes image = iwtest::encode_png(Image(1000, 1000, c.channels));
    EXPECT_EQ(s.transform(image, jpeg(c.mozjpeg) + limited(c.limit)).json, c.reply);
  }
}

}  // namespace
