// WebP output through the real worker: lossy, lossless and near-lossless files
// of every layout decode with libwebp at the reported size, with alpha exactly
// when the reply says 4 channels; lossless keeps every visible pixel, grey
// stays grey, each option reaches libwebp, and the pre-checks refuse with
// their numbers.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e_images.h"

namespace {

using iwtest::Bytes;
using iwtest::Image;
using iwtest::Session;
using iwtest::transform_reply;

std::string webp(const std::string& fields = "") { return R"("format":"webp","webp":{)" + fields + "}"; }

// The source as the RGBA that a decoder of a faithful copy would give.
Image as_rgba(const Image& im) {
  Image out(im.width, im.height, 4);
  for (size_t i = 0, n = size_t{im.width} * im.height; i < n; ++i) {
    const uint8_t* p = &im.px[i * im.channels];
    uint8_t* q = &out.px[i * 4];
    const bool grey = im.channels <= 2;
    q[0] = p[0];
    q[1] = grey ? p[0] : p[1];
    q[2] = grey ? p[0] : p[2];
    q[3] = im.channels % 2 == 0 ? p[im.channels - 1] : 255;
  }
  return out;
}

struct Comparison {
  int max_visible_diff = 0;  // colour of pixels with alpha > 0
  int max_alpha_diff = 0;
  double colour_psnr = 99;   // over the visible pixels
};

Comparison compare(const Image& want, const Image& got) {
  Comparison c;
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < want.px.size(); i += 4) {
    c.max_alpha_diff = std::max(c.max_alpha_diff, std::abs(int{want.px[i + 3]} - int{got.px[i + 3]}));
    if (want.px[i + 3] == 0) continue;
    for (int k = 0; k < 3; ++k) {
      const int d = std::abs(int{want.px[i + k]} - int{got.px[i + k]});
      c.max_visible_diff = std::max(c.max_visible_diff, d);
      se += double(d) * d;
      ++n;
    }
  }
  if (se > 0) c.colour_psnr = 10 * std::log10(255.0 * 255.0 * static_cast<double>(n) / se);
  return c;
}

TEST(WebpOutputE2e, EveryModeAndLayoutDecodesAtTheReportedSize) {
  struct Mode {
    const char* name;
    std::string fields;
    bool lossless_bitstream;
    int max_diff;     // colour of visible pixels
    double min_psnr;  // colour of visible pixels
    int max_alpha_diff;
  };
  const std::vector<Mode> modes = {
      // alphaQuality defaults to 100: the alpha plane is kept exactly, except
      // by near-lossless preprocessing, which treats alpha like colour.
      {"lossy", "", false, 255, 30, 0},
      {"lossy, sharp", R"("smartSubsample":true,"quality":90)", false, 255, 30, 0},
      {"lossless", R"("lossless":true)", true, 0, 99, 0},
      {"near-lossless at 100 is lossless", R"("nearLossless":true,"quality":100)", true, 0, 99, 0},
      {"near-lossless", R"("nearLossless":true,"quality":40)", true, 16, 35, 16},
  };
  Session s;
  for (int channels = 1; channels <= 4; ++channels) {
    const Image src = iwtest::photo_like(45, 31, channels);
    const Image want = as_rgba(src);
    const Bytes png = iwtest::encode_png(src);
    const bool alpha = channels % 2 == 0;
    for (const Mode& m : modes) {
      SCOPED_TRACE(testing::Message() << m.name << ", " << channels << " channels");
      const iwc::Frame reply = s.transform(png, webp(m.fields));
      ASSERT_EQ(reply.json, transform_reply("webp", 45, 31, alpha ? 4 : 3));
      const iwtest::WebpFile got = iwtest::decode_webp(reply.payload);
      ASSERT_TRUE(got.ok);
      EXPECT_EQ(got.width, 45);
      EXPECT_EQ(got.height, 31);
      EXPECT_EQ(got.has_alpha, alpha);
      EXPECT_EQ(got.lossless, m.lossless_bitstream);
      const Comparison c = compare(want, got.rgba);
      EXPECT_LE(c.max_visible_diff, m.max_diff);
      EXPECT_GE(c.colour_psnr, m.min_psnr);
      EXPECT_LE(c.max_alpha_diff, m.max_alpha_diff);
      // Grey stays grey: exactly in a lossless file; in a lossy one the
      // neutral chroma leaves red, green and blue within the decoder's own
      // fixed-point rounding of one another.
      if (channels <= 2) {
        const int spread = m.lossless_bitstream ? 0 : 1;
        for (size_t i = 0; i < got.rgba.px.size(); i += 4) {
          ASSERT_NEAR(got.rgba.px[i], got.rgba.px[i + 1], spread) << "pixel " << i / 4;
          ASSERT_NEAR(got.rgba.px[i], got.rgba.px[i + 2], spread) << "pixel " << i / 4;
        }
      }
    }
  }
}

// Each option changes what libwebp writes, and a WebP input without a format
// gets the defaults.
TEST(WebpOutputE2e, OptionsReachTheEncoder) {
  Image src = iwtest::photo_like(64, 48, 4);
  iwtest::Noise noise(5);
  for (size_t i = 3; i < src.px.size(); i += 4) src.px[i] = static_cast<uint8_t>(noise.next() | 1);
  const Bytes png = iwtest::encode_png(src);
  const Image want = as_rgba(src);
  Session s;
  auto encode = [&](const std::string& fields) {
    const iwc::Frame reply = s.transform(png, webp(fields));
    EXPECT_EQ(reply.json, transform_reply("webp", 64, 48, 4)) << fields;
    return reply.payload;
  };
  const Bytes lossy = encode("");
  EXPECT_EQ(encode(R"("quality":80,"alphaQuality":100,"effort":4,"lossless":false)"), lossy);
  for (const char* fields : {R"("effort":0)", R"("effort":6)", R"("smartSubsample":true)",
                             R"("alphaQuality":50)", R"("quality":81)"}) {
    EXPECT_NE(encode(fields), lossy) << fields;
  }
  EXPECT_LT(encode(R"("quality":10)").size(), encode(R"("quality":95)").size());

  // A lower alpha quality approximates the alpha plane.
  const iwtest::WebpFile rough = iwtest::decode_webp(encode(R"("alphaQuality":10)"));
  ASSERT_TRUE(rough.ok);
  EXPECT_GT(compare(want, rough.rgba).max_alpha_diff, 0);

  // nearLossless wins over lossless and takes its strength from quality;
  // lossless alone keeps every visible pixel at any quality.
  const iwtest::WebpFile plain = iwtest::decode_webp(encode(R"("lossless":true,"quality":20)"));
  const iwtest::WebpFile near = iwtest::decode_webp(encode(R"("lossless":true,"nearLossless":true,"quality":20)"));
  ASSERT_TRUE(plain.ok && near.ok);
  EXPECT_TRUE(plain.lossless && near.lossless);
  EXPECT_EQ(compare(want, plain.rgba).max_visible_diff, 0);
  EXPECT_GT(compare(want, near.rgba).max_visible_diff, 0);

  // A WebP input without a format: WebP at quality 80, alpha quality 100, effort 4.
  const Bytes input = encode(R"("lossless":true)");
  const iwc::Frame reencoded = s.transform(input, "");
  EXPECT_EQ(reencoded.json, transform_reply("webp", 64, 48, 4));
  EXPECT_EQ(reencoded.payload, lossy);
}

TEST(WebpOutputE2e, PreChecksRefuseWithTheirNumbers) {
  auto limited = [](uint64_t limit) {
    return R"(,"limits":{"limitAllocatorMemoryBytes":)" + std::to_string(limit) + "}";
  };
  auto refused = [](const std::string& message) {
    return iwtest::error_json("ERR_LIMIT_EXCEEDED", "Limit exceeded: " + message);
  };
  auto memory = [](uint64_t need, uint64_t limit) {
    return "processing requires a " + std::to_string(need) + " byte buffer, which exceeds the memory limit of " +
           std::to_string(limit) + " bytes";
  };
  const Bytes grey = iwtest::encode_png(Image(1000, 1000, 1));
  const Bytes rgba = iwtest::encode_png(Image(1000, 1000, 4));
  struct Case {
    const char* name;
    const Bytes& image;
    std::string options;
    std::string reply;
  };
  const Bytes wide = iwtest::encode_png(Image(16384, 1, 3));
  const Bytes widest = iwtest::encode_png(Image(16383, 1, 3));
  const std::vector<Case> cases = {
      {"lossy grey, 10 per pixel", grey, webp() + limited(9999999), refused(memory(10000000, 9999999))},
      {"lossy grey at the limit", grey, webp() + limited(10000000), transform_reply("webp", 1000, 1000, 3)},
      {"lossy alpha, effort 4: 32 per pixel", rgba, webp(R"("effort":4)") + limited(31999999),
       refused(memory(32000000, 31999999))},
      {"lossy alpha, effort 5: 44 per pixel", rgba, webp(R"("effort":5)") + limited(43999999),
       refused(memory(44000000, 43999999))},
      {"near-lossless: 42 per pixel", grey, webp(R"("nearLossless":true)") + limited(41999999),
       refused(memory(42000000, 41999999))},
      {"one column too wide", wide, webp(), refused("WebP images can be at most 16383x16383, got 16384x1")},
      {"one column too tall after the turn", wide, webp() + R"(,"rotate":270)",
       refused("WebP images can be at most 16383x16383, got 1x16384")},
      {"the widest", widest, webp(), transform_reply("webp", 16383, 1, 3)},
  };
  Session s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(s.transform(c.image, c.options).json, c.reply);
  }
}

}  // namespace
