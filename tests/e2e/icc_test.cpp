// Embedded ICC profiles through the real worker: a Display P3 input (PNG and
// JPEG) comes out converted to sRGB as ImageMagick converts the same colours,
// a grey profile keeps grey images grey, alpha passes unchanged, and every
// profile that cannot be used leaves the pixels exactly as decoded. Nothing
// reaches standard error (the session checks it).

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "e2e_images.h"

namespace {

using iwtest::Bytes;
using iwtest::Image;
using iwtest::Session;
using iwtest::transform_reply;

// The 729 colours of a 9-level RGB cube (27 x 27 pixels) and ImageMagick's
// perceptual conversion of them from the Display P3 fixture profile to sRGB.
struct Cube {
  Bytes rgb = iwtest::fixture("icc/cube.rgb");
  Bytes reference = iwtest::fixture("icc/cube_p3_to_srgb.rgb");
  Bytes p3 = iwtest::fixture("icc/display_p3.icc");
  Bytes grey18 = iwtest::fixture("icc/gray_gamma18.icc");

  // Each cube colour as one pixel, or as a flat 8 x 8 block (whole JPEG
  // blocks, which a quality-100 JPEG of RGB components keeps exact).
  Image image(uint32_t block = 1, int alpha_step = 0) const {
    Image im(27 * block, 27 * block, alpha_step ? 4 : 3);
    for (uint32_t y = 0; y < im.height; ++y) {
      for (uint32_t x = 0; x < im.width; ++x) {
        const size_t i = (y / block) * 27 + x / block;
        uint8_t* p = im.at(x, y);
        for (int k = 0; k < 3; ++k) p[k] = rgb[i * 3 + k];
        if (alpha_step) p[3] = static_cast<uint8_t>(1 + i * alpha_step % 255);
      }
    }
    return im;
  }
};

std::string png_out() { return R"("format":"png")"; }

// Compares the colour of each cube entry (the centre of its block) with the
// reference; returns how many samples moved clearly away from the source.
int expect_like_reference(const Cube& cube, const Image& got, uint32_t block, int tolerance) {
  int moved = 0;
  for (size_t i = 0; i < 729; ++i) {
    const uint8_t* p = got.at(static_cast<uint32_t>(i % 27) * block + block / 2,
                              static_cast<uint32_t>(i / 27) * block + block / 2);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(p[k], cube.reference[i * 3 + k], tolerance) << "colour " << i << " channel " << k;
      moved += std::abs(int{p[k]} - int{cube.rgb[i * 3 + k]}) > 8;
    }
  }
  return moved;
}

TEST(IccE2e, DisplayP3InputComesOutInSrgb) {
  const Cube cube;
  ASSERT_EQ(cube.rgb.size(), 729u * 3);
  ASSERT_EQ(cube.reference.size(), 729u * 3);
  Session s;
  {
    SCOPED_TRACE("png");
    const Bytes png = iwtest::encode_png(cube.image(), &cube.p3);
    const iwc::Frame reply = s.transform(png, png_out());
    ASSERT_EQ(reply.json, transform_reply("png", 27, 27, 3));
    // P3 is wider than sRGB: most saturated colours move well beyond rounding.
    EXPECT_GT(expect_like_reference(cube, iwtest::decode_png(reply.payload), 1, 2), 300);
  }
  {
    SCOPED_TRACE("png with alpha");
    const Image src = cube.image(1, 7);
    const iwc::Frame reply = s.transform(iwtest::encode_png(src, &cube.p3), png_out());
    ASSERT_EQ(reply.json, transform_reply("png", 27, 27, 4));
    const Image got = iwtest::decode_png(reply.payload);
    EXPECT_GT(expect_like_reference(cube, got, 1, 2), 300);
    for (size_t i = 0; i < 729; ++i) ASSERT_EQ(got.px[i * 4 + 3], src.px[i * 4 + 3]) << "alpha of pixel " << i;
  }
  {
    SCOPED_TRACE("jpeg");
    const Bytes jpg = iwtest::encode_jpeg(cube.image(8), 100, &cube.p3, true);
    const iwc::Frame reply = s.transform(jpg, png_out());
    ASSERT_EQ(reply.json, transform_reply("png", 216, 216, 3));
    EXPECT_GT(expect_like_reference(cube, iwtest::decode_png(reply.payload), 8, 2), 300);
  }
}

// sRGB's tone curve applied to a linear value 0..1.
double srgb_encode(double linear) {
  return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

// A grey profile with gamma 1.8 converts grey to sRGB's grey: mid tones
// brighten, black and white stay, the image stays one channel (two with alpha)
// and alpha is not touched.
TEST(IccE2e, GreyProfileKeepsGreyImagesGrey) {
  const Cube cube;
  Image ramp(16, 16, 1), ramp_alpha(16, 16, 2);
  for (size_t i = 0; i < 256; ++i) {
    ramp.px[i] = static_cast<uint8_t>(i);
    ramp_alpha.px[2 * i] = static_cast<uint8_t>(i);
    ramp_alpha.px[2 * i + 1] = static_cast<uint8_t>(255 - i);
  }
  Session s;
  const iwc::Frame grey = s.transform(iwtest::encode_png(ramp, &cube.grey18), png_out());
  ASSERT_EQ(grey.json, transform_reply("png", 16, 16, 1));
  const Image got = iwtest::decode_png(grey.payload);
  ASSERT_EQ(got.channels, 1);
  for (int v = 0; v < 256; ++v) {
    const double want = 255 * srgb_encode(std::pow(v / 255.0, 1.8));
    EXPECT_NEAR(got.px[v], want, 2) << "grey " << v;
  }
  EXPECT_GT(got.px[128], 140);

  const iwc::Frame with_alpha = s.transform(iwtest::encode_png(ramp_alpha, &cube.grey18), png_out());
  ASSERT_EQ(with_alpha.json, transform_reply("png", 16, 16, 2));
  const Image got_alpha = iwtest::decode_png(with_alpha.payload);
  ASSERT_EQ(got_alpha.channels, 2);
  for (size_t i = 0; i < 256; ++i) {
    EXPECT_EQ(got_alpha.px[2 * i], got.px[i]) << "grey " << i;
    EXPECT_EQ(got_alpha.px[2 * i + 1], ramp_alpha.px[2 * i + 1]) << "alpha " << i;
  }
}

// Writes `with` over `at`, after checking that the bytes there are `expected`.
void patch(Bytes& b, size_t at, std::string_view expected, std::string_view with) {
  ASSERT_LE(at + expected.size(), b.size());
  ASSERT_EQ(std::string(b.begin() + at, b.begin() + at + expected.size()), expected) << "at " << at;
  std::copy(with.begin(), with.end(), b.begin() + at);
}

// The profile grown with zeros to `size` bytes, its size field saying so.
Bytes padded(const Bytes& profile, uint32_t size) {
  Bytes out = profile;
  out.resize(size, 0);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(size >> (24 - 8 * i));
  return out;
}

// JPEG input, since libjpeg writes whatever ICC bytes it is handed (libpng's
// writer checks a profile and refuses a broken one). Each case's
// metadata must report the profile, so that the worker really met it; the
// output must then be byte for byte the output of the same picture without a
// profile, while the usable profiles of the control cases change it.
TEST(IccE2e, UnusableProfilesLeavePixelsAsDecoded) {
  const Cube cube;
  const Image colour = cube.image(8);
  Image grey(64, 8, 1);
  for (size_t i = 0; i < grey.px.size(); ++i) grey.px[i] = static_cast<uint8_t>(i % 64 * 4);

  auto edited = [&](auto edit) {
    Bytes p = cube.p3;
    edit(p);
    return p;
  };
  struct Case {
    const char* name;
    const Image& image;
    Bytes profile;
    bool converts;
  };
  const std::vector<Case> cases = {
      {"display p3 (control)", colour, cube.p3, true},
      {"grey profile on a grey image (control)", grey, cube.grey18, true},
      {"131 bytes", colour, Bytes(cube.p3.begin(), cube.p3.begin() + 131), false},
      {"no acsp", colour, edited([](Bytes& p) { patch(p, 36, "acsp", "acsq"); }), false},
      {"tag table past the end", colour, edited([](Bytes& p) { patch(p, 128, {"\0\0\0\x0b", 4}, {"\0\0\0\x30", 4}); }),
       false},
      {"tags past the end", colour, Bytes(cube.p3.begin(), cube.p3.begin() + 300), false},
      {"10485759 bytes (control)", colour, padded(cube.p3, 10485759), true},
      {"10485760 bytes", colour, padded(cube.p3, 10485760), false},
      {"major version 5", colour, edited([](Bytes& p) { patch(p, 8, "\x04", "\x05"); }), false},
      {"unknown device class", colour, edited([](Bytes& p) { patch(p, 12, "mntr", "mnts"); }), false},
      {"cmyk profile on an rgb image", colour, edited([](Bytes& p) { patch(p, 16, "RGB ", "CMYK"); }), false},
      {"grey profile on an rgb image", colour, cube.grey18, false},
      {"rgb profile on a grey image", grey, cube.p3, false},
  };
  Session s;
  const iwc::Frame plain_colour_reply = s.transform(iwtest::encode_jpeg(colour, 100), png_out());
  const iwc::Frame plain_grey_reply = s.transform(iwtest::encode_jpeg(grey, 100), png_out());
  ASSERT_EQ(plain_colour_reply.json, transform_reply("png", colour.width, colour.height, 3));
  ASSERT_EQ(plain_grey_reply.json, transform_reply("png", grey.width, grey.height, 1));
  const Bytes& plain_colour = plain_colour_reply.payload;
  const Bytes& plain_grey = plain_grey_reply.payload;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes jpg = iwtest::encode_jpeg(c.image, 100, &c.profile);
    EXPECT_EQ(s.metadata(jpg).json, R"({"type":"metadata","meta":{"format":"jpeg","width":)" +
                                        std::to_string(c.image.width) + R"(,"height":)" +
                                        std::to_string(c.image.height) +
                                        R"(,"hasAlpha":false,"orientation":1,"hasProfile":true}})");
    const iwc::Frame reply = s.transform(jpg, png_out());
    EXPECT_EQ(reply.json, transform_reply("png", c.image.width, c.image.height, c.image.channels));
    const Bytes& plain = c.image.channels == 1 ? plain_grey : plain_colour;
    if (c.converts) {
      EXPECT_NE(reply.payload, plain);
    } else {
      EXPECT_EQ(reply.payload, plain);
    }
  }
}

}  // namespace
