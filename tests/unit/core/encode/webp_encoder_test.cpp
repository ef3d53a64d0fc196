/*
 * Checks the WebP writer by decoding its output with libwebp. Every 8-bit layout, lossless and
 * lossy, must keep width, height and whether alpha is present, and must use the VP8L or VP8
 * bitstream as asked. Lossless output must match the input exactly, and lossy output must stay
 * within a small mean error. Other tests pin how WebpSettings map to libwebp config fields, and
 * the error text for an invalid effort and for an image that is too wide.
 */
#include "core/encode/webp_encoder.h"

#include <gtest/gtest.h>
#include <webp/decode.h>

#include <cstdlib>
#include <vector>

namespace iw {
namespace {

// Fills a gradient: grey layouts take v[0] as grey and v[3] as alpha, and colour layouts take the
// first three or four values.
DecodedImage make_image(PixelLayout layout, uint32_t w, uint32_t h) {
  DecodedImage img;
  img.layout = layout;
  img.width = w;
  img.height = h;
  const unsigned ch = layout_channels(layout);
  img.pixels = PixelBuffer::uninitialized(size_t{w} * h * ch);
  uint8_t* p = img.pixels.data();
  // Smooth colour and a varying alpha: compressible, and every channel differs.
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x, p += ch) {
      // x * 255 / w stays below 255; the last two values may wrap modulo 256 through the casts on
      // larger images.
      const uint8_t v[4] = {static_cast<uint8_t>(x * 255 / w), static_cast<uint8_t>(y * 255 / h),
                            static_cast<uint8_t>((x + y) * 4), static_cast<uint8_t>(255 - x * 3)};
      if (ch <= 2) {
        p[0] = v[0];
        if (ch == 2) p[1] = v[3];
      } else {
        for (unsigned c = 0; c < ch; ++c) p[c] = v[c];
      }
    }
  }
  return img;
}

// The image as RGBA, the way a decoder of our output should see it.
std::vector<uint8_t> as_rgba(const DecodedImage& img) {
  // Grey becomes R = G = B and a missing alpha becomes 255, the form WebPDecodeRGBA returns.
  const unsigned ch = layout_channels(img.layout);
  std::vector<uint8_t> out;
  const uint8_t* p = img.pixels.data();
  for (size_t i = 0; i < size_t{img.width} * img.height; ++i, p += ch) {
    if (ch <= 2) {
      out.insert(out.end(), {p[0], p[0], p[0], ch == 2 ? p[1] : uint8_t{255}});
    } else {
      out.insert(out.end(), {p[0], p[1], p[2], ch == 4 ? p[3] : uint8_t{255}});
    }
  }
  return out;
}

struct Decoded {
  WebPBitstreamFeatures features{};
  std::vector<uint8_t> rgba;
};

Decoded decode(const Bytes& file) {
  Decoded d;
  // WebPGetFeatures reads only the header; its format field tells lossy from lossless.
  EXPECT_EQ(WebPGetFeatures(file.data(), file.size(), &d.features), VP8_STATUS_OK);
  int w = 0, h = 0;
  uint8_t* px = WebPDecodeRGBA(file.data(), file.size(), &w, &h);
  EXPECT_NE(px, nullptr);
  if (px) {
    // libwebp allocated the pixels, so they are copied out and released with WebPFree.
    d.rgba.assign(px, px + size_t(w) * h * 4);
    WebPFree(px);
  }
  return d;
}

TEST(EncodeWebp, RoundTripsEveryLayout) {
  struct Case {
    PixelLayout layout;
    bool lossless;
  };
  const Case cases[] = {
      {PixelLayout::L8, true},  {PixelLayout::La8, true},  {PixelLayout::Rgb8, true},
      {PixelLayout::Rgba8, true}, {PixelLayout::L8, false}, {PixelLayout::La8, false},
      {PixelLayout::Rgb8, false}, {PixelLayout::Rgba8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "layout " << int(c.layout) << " lossless " << c.lossless);
    const uint32_t w = 37, h = 21;  // odd sizes: chroma subsampling edges
    auto img = make_image(c.layout, w, h);
    const auto want = as_rgba(img);
    WebpSettings s;
    s.lossless = c.lossless;
    // img is moved into the encoder, which is why want was taken from it first.
    auto file = encode_webp(std::move(img), s);
    ASSERT_TRUE(file.ok()) << file.error().message;
    const auto d = decode(*file);
    EXPECT_EQ(d.features.width, int(w));
    EXPECT_EQ(d.features.height, int(h));
    // Alpha must be present exactly when the layout has an alpha channel; an opaque layout must
    // not gain one.
    EXPECT_EQ(d.features.has_alpha != 0, layout_has_alpha(c.layout));
    EXPECT_EQ(d.features.format, c.lossless ? 2 : 1);  // 2: VP8L, 1: VP8
    ASSERT_EQ(d.rgba.size(), want.size());
    const bool grey = c.layout == PixelLayout::L8 || c.layout == PixelLayout::La8;
    long error = 0;
    for (size_t i = 0; i < want.size(); i += 4) {
      if (grey) {
        // Lossless keeps R = G = B exactly; lossy decoding goes through YUV
        // with neutral chroma, whose rounding may differ by one per channel.
        const int tolerance = c.lossless ? 0 : 1;
        ASSERT_NEAR(d.rgba[i], d.rgba[i + 1], tolerance) << "pixel " << i / 4;
        ASSERT_NEAR(d.rgba[i], d.rgba[i + 2], tolerance) << "pixel " << i / 4;
      }
      // Sums the absolute error over all four channels of every pixel; lossless needs it at 0, and
      // lossy needs a mean per sample under 3.
      for (int k = 0; k < 4; ++k) error += std::abs(int{d.rgba[i + k]} - int{want[i + k]});
    }
    if (c.lossless) {
      EXPECT_EQ(d.rgba, want);
    } else {
      // Quality 80 on a smooth image: a small mean error per sample.
      EXPECT_LT(double(error) / double(want.size()), 3.0);
    }
  }
}

TEST(EncodeWebp, NearLosslessAloneGivesLosslessBitstream) {
  WebpSettings s;
  s.nearLossless = true;
  s.quality = 60;
  // nearLossless without lossless must still yield a lossless (format 2) bitstream.
  auto file = encode_webp(make_image(PixelLayout::Rgb8, 40, 30), s);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(decode(*file).features.format, 2);
}

TEST(EncodeWebp, ConfigMapping) {
  struct Case {
    const char* name;
    WebpSettings settings;
    WebpConfigFields want;  // quality, method, alpha_quality, sharp, lossless, near, threads
  };
  // Builds settings from quality, alpha quality, effort and the three flags, in that order.
  auto s = [](float q, uint8_t aq, uint8_t effort, bool lossless, bool near, bool smart) {
    WebpSettings w;
    w.quality = q;
    w.alphaQuality = aq;
    w.effort = effort;
    w.lossless = lossless;
    w.nearLossless = near;
    w.smartSubsample = smart;
    return w;
  };
  // libwebp's default preset leaves near_lossless at 100 (off).
  const Case cases[] = {
      {"defaults", WebpSettings{}, {80, 4, 100, 0, 0, 100, 0}},
      {"effort 0", s(80, 100, 0, false, false, false), {80, 0, 100, 0, 0, 100, 0}},
      {"effort 6, alpha 0", s(1, 0, 6, false, false, false), {1, 6, 0, 0, 0, 100, 0}},
      {"lossless keeps the preset near_lossless", s(55, 100, 4, true, false, false),
       {55, 4, 100, 0, 1, 100, 0}},
      {"nearLossless alone: lossless at quality", s(55, 100, 4, false, true, false),
       {55, 4, 100, 0, 1, 55, 0}},
      {"nearLossless with lossless", s(100, 100, 4, true, true, false), {100, 4, 100, 0, 1, 100, 0}},
      {"smartSubsample lossy", s(80, 100, 4, false, false, true), {80, 4, 100, 1, 0, 100, 0}},
      {"smartSubsample lossless", s(80, 100, 4, true, false, true), {80, 4, 100, 1, 1, 100, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // From the cases: effort becomes method, smartSubsample becomes use_sharp_yuv, and
    // nearLossless turns lossless on with near_lossless set to the quality, unless lossless was
    // already on, when near_lossless stays 100.
    auto f = webp_config_fields(c.settings);
    ASSERT_TRUE(f.ok()) << f.error().message;
    EXPECT_EQ(f->quality, c.want.quality);
    EXPECT_EQ(f->method, c.want.method);
    EXPECT_EQ(f->alpha_quality, c.want.alpha_quality);
    EXPECT_EQ(f->use_sharp_yuv, c.want.use_sharp_yuv);
    EXPECT_EQ(f->lossless, c.want.lossless);
    EXPECT_EQ(f->near_lossless, c.want.near_lossless);
    EXPECT_EQ(f->thread_level, c.want.thread_level);
  }
}

TEST(EncodeWebp, Errors) {
  // Options outside what validation lets through are refused by libwebp's check.
  WebpSettings bad;
  // Effort 7 lies outside libwebp's method range of 0 to 6.
  bad.effort = 7;
  auto r = encode_webp(make_image(PixelLayout::Rgb8, 4, 4), bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::EncodeFailed);
  EXPECT_EQ(r.error().message, "libwebp: invalid configuration");

  // A width of 16384 is past libwebp's limit of 16383 pixels per side.
  auto wide = encode_webp(make_image(PixelLayout::L8, 16384, 1), WebpSettings{});
  ASSERT_FALSE(wide.ok());
  EXPECT_EQ(wide.error().kind, ErrorKind::EncodeFailed);
  EXPECT_EQ(wide.error().message, "libwebp: VP8_ENC_ERROR_BAD_DIMENSION");
}

}  // namespace
}  // namespace iw
