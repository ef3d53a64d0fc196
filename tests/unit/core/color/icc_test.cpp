/*
 * Checks convert_to_srgb on 8-bit RGB, RGBA, grey and grey-alpha images. Results are compared with
 * a reference conversion of a colour cube or with a computed gamma curve. The tests also cover
 * every case in which conversion is refused. make_image stamps a marker colour tag, so a converted
 * result, tagged (1, 13, 1), can be told apart from an image handed back as given. The refusal
 * cases check that the same pixel buffer returns with its bytes, layout and size unchanged, and
 * that nothing is written to stderr.
 */
#include "core/color/icc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace iw {
namespace {

using std::string_view_literals::operator""sv;

std::vector<uint8_t> read_fixture(const std::string& name) {
  std::ifstream f(std::string(IW_FIXTURES_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Overwrites bytes after asserting the fixture holds the expected ones. A failed assertion ends
// only this helper.
void patch(std::vector<uint8_t>& b, size_t at, std::string_view expected, std::string_view with) {
  ASSERT_LE(at + expected.size(), b.size());
  ASSERT_EQ(std::string(b.begin() + at, b.begin() + at + expected.size()), expected);
  std::copy(with.begin(), with.end(), b.begin() + at);
}

// A marker tag: convert_to_srgb sets (1, 13, 1) on the images it converts and
// leaves the input's own tag on the ones it returns.
constexpr ColorTag kUntouchedTag{9, 9, 9};

// Copies px into a new buffer of exactly px.size() bytes. The caller must supply w × h × bytes per
// pixel, because nothing here checks it.
DecodedImage make_image(PixelLayout layout, uint32_t w, uint32_t h, const std::vector<uint8_t>& px) {
  DecodedImage img;
  img.layout = layout;
  img.width = w;
  img.height = h;
  img.color = kUntouchedTag;
  img.pixels = PixelBuffer::uninitialized(px.size());
  std::copy(px.begin(), px.end(), img.pixels.data());
  return img;
}

// Copies the pixel bytes out so whole images can be compared with EXPECT_EQ.
std::vector<uint8_t> bytes_of(const DecodedImage& img) {
  return {img.pixels.data(), img.pixels.data() + img.pixels.size()};
}

bool is_converted(const DecodedImage& img) {
  return img.color.primaries == 1 && img.color.transfer == 13 && img.color.matrix == 1;
}

// The 729 colours of a 9-level cube as a 27 x 27 image, and ImageMagick's
// conversion of the same colours from the Display P3 fixture profile to sRGB.
struct Cube {
  // Fixtures are read at construction. A missing file gives an empty vector, which the size
  // assertions catch.
  std::vector<uint8_t> rgb = read_fixture("icc/cube.rgb");
  std::vector<uint8_t> reference = read_fixture("icc/cube_p3_to_srgb.rgb");
  std::vector<uint8_t> profile = read_fixture("icc/display_p3.icc");
};

TEST(ConvertToSrgb, DisplayP3MatchesReferenceConversion) {
  Cube cube;
  // 729 = 9^3 colours at 3 bytes each, so 2187 bytes.
  ASSERT_EQ(cube.rgb.size(), 729u * 3);
  ASSERT_EQ(cube.reference.size(), 729u * 3);
  auto out = convert_to_srgb(make_image(PixelLayout::Rgb8, 27, 27, cube.rgb), cube.profile);
  ASSERT_TRUE(is_converted(out));
  EXPECT_EQ(out.layout, PixelLayout::Rgb8);
  EXPECT_EQ(out.width, 27u);
  EXPECT_EQ(out.height, 27u);
  ASSERT_EQ(out.pixels.size(), cube.rgb.size());
  int moved = 0;
  for (size_t i = 0; i < cube.rgb.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "pixel " << i / 3 << " channel " << i % 3);
    // Every channel must be within 2 of the reference conversion.
    EXPECT_NEAR(out.pixels.data()[i], cube.reference[i], 2);
    // Counts channels that moved more than 8 from their input value, so a conversion that did
    // nothing would fail the check below.
    moved += std::abs(int{out.pixels.data()[i]} - int{cube.rgb[i]}) > 8;
  }
  // P3 is wider than sRGB: most saturated colours move well beyond rounding.
  EXPECT_GT(moved, 300);
}

TEST(ConvertToSrgb, AlphaIsCarriedUnchanged) {
  Cube cube;
  std::vector<uint8_t> rgba;
  for (size_t i = 0; i < 729; ++i) {
    rgba.insert(rgba.end(), cube.rgb.begin() + 3 * i, cube.rgb.begin() + 3 * i + 3);
    // i × 7 wraps modulo 256 (i = 40 gives 280, stored as 24), so alpha takes many different
    // values.
    rgba.push_back(static_cast<uint8_t>(i * 7));
  }
  // The RGB-only conversion of the same cube, used to check that RGBA colour channels match it
  // exactly.
  const auto rgb_out =
      bytes_of(convert_to_srgb(make_image(PixelLayout::Rgb8, 27, 27, cube.rgb), cube.profile));
  auto out = convert_to_srgb(make_image(PixelLayout::Rgba8, 27, 27, rgba), cube.profile);
  ASSERT_TRUE(is_converted(out));
  EXPECT_EQ(out.layout, PixelLayout::Rgba8);
  ASSERT_EQ(out.pixels.size(), rgba.size());
  for (size_t i = 0; i < 729; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out.pixels.data()[4 * i + 3], rgba[4 * i + 3]);
    // Colour does not depend on alpha (nothing is premultiplied).
    for (int c = 0; c < 3; ++c) EXPECT_EQ(out.pixels.data()[4 * i + c], rgb_out[3 * i + c]);
  }
}

// Grey through a gamma 1.8 profile: the expected sRGB grey is the sRGB encoding
// of the profile's linear value.
uint8_t gamma18_to_srgb(int v) {
  // Profile value to linear light: v = 128 gives (128/255)^1.8 ≈ 0.2892.
  const double linear = std::pow(v / 255.0, 1.8);
  // sRGB encoding, with the linear segment below 0.0031308. 0.2892 encodes to about 0.5742, which
  // gives 146 after rounding at the next line.
  const double e = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
  return static_cast<uint8_t>(std::lround(e * 255));
}

TEST(ConvertToSrgb, GreyStaysGrey) {
  const auto profile = read_fixture("icc/gray_gamma18.icc");
  // ramp is a 16 × 16 L8 image of 0..255. ramp_alpha pairs each value with 255 − v as its alpha.
  std::vector<uint8_t> ramp(256), ramp_alpha;
  for (int v = 0; v < 256; ++v) {
    ramp[v] = static_cast<uint8_t>(v);
    ramp_alpha.push_back(static_cast<uint8_t>(v));
    ramp_alpha.push_back(static_cast<uint8_t>(255 - v));
  }
  auto grey = convert_to_srgb(make_image(PixelLayout::L8, 16, 16, ramp), profile);
  ASSERT_TRUE(is_converted(grey));
  EXPECT_EQ(grey.layout, PixelLayout::L8);
  ASSERT_EQ(grey.pixels.size(), 256u);
  auto grey_alpha = convert_to_srgb(make_image(PixelLayout::La8, 16, 16, ramp_alpha), profile);
  ASSERT_TRUE(is_converted(grey_alpha));
  EXPECT_EQ(grey_alpha.layout, PixelLayout::La8);
  ASSERT_EQ(grey_alpha.pixels.size(), 512u);
  int moved = 0;
  for (int v = 0; v < 256; ++v) {
    SCOPED_TRACE(v);
    // Within 1 of the computed curve, allowing for rounding inside the transform.
    EXPECT_NEAR(grey.pixels.data()[v], gamma18_to_srgb(v), 1);
    // The grey channel of the La8 result must equal the L8 result, and alpha must pass through
    // unchanged.
    EXPECT_EQ(grey_alpha.pixels.data()[2 * v], grey.pixels.data()[v]);
    EXPECT_EQ(grey_alpha.pixels.data()[2 * v + 1], 255 - v);
    moved += grey.pixels.data()[v] != v;
  }
  // At least 200 of the 256 levels must change, so an identity result fails.
  EXPECT_GT(moved, 200);
}

TEST(ConvertToSrgb, RefusalsReturnTheImageUntouched) {
  const Cube cube;
  const auto gray = read_fixture("icc/gray_gamma18.icc");
  struct Case {
    const char* name;
    PixelLayout layout;
    std::vector<uint8_t> profile;
  };
  std::vector<Case> cases;
  auto patched = [&](const char* name, PixelLayout layout, size_t at, std::string_view old,
                     std::string_view now) {
    auto b = cube.profile;
    patch(b, at, old, now);
    cases.push_back({name, layout, std::move(b)});
  };
  auto sized = [&](const char* name, size_t size) {
    auto b = cube.profile;
    b.resize(size);
    cases.push_back({name, PixelLayout::Rgb8, std::move(b)});
  };
  cases.push_back({"empty profile", PixelLayout::Rgb8, {}});
  cases.push_back({"500 bytes of noise", PixelLayout::Rgb8, std::vector<uint8_t>(500, 0x5a)});
  sized("131 bytes", 131);
  // Padding with zero bytes to exactly 10 MiB. ProfileJustUnderTheLengthLimitIsConverted shows
  // that the same padding one byte shorter converts.
  sized("10 MiB: the tail is harmless, the length alone refuses", 0xA00000);
  // At 300 bytes the header and the 264-byte tag table are whole, but the tag data after them is
  // cut.
  sized("cut inside the tag data", 300);
  patched("no acsp", PixelLayout::Rgb8, 36, "acsp", "ACSP");
  // The patched count needs far more table bytes than the 584-byte profile has.
  patched("tag count beyond the data", PixelLayout::Rgb8, 128, "\0\0\0\x0b"sv, "\0\0\x01\0"sv);
  // Tags the transform needs: the red colorant and the shared tone curve.
  patched("rXYZ offset beyond the data", PixelLayout::Rgb8, 184, "\0\0\x01\xc8"sv, "\0\x10\0\0"sv);
  // The tag length field patched to a size past the end of the profile.
  patched("rXYZ length beyond the data", PixelLayout::Rgb8, 188, "\0\0\0\x14"sv, "\x7f\0\0\0"sv);
  // The tone curve's 4-byte type signature at 0x204 is changed to one that is not accepted.
  patched("tone curve of an unknown type", PixelLayout::Rgb8, 0x204, "para", "parb");
  // These cases pair a profile with a layout it cannot serve: the wrong data space, the wrong
  // channel count, or a 16-bit layout.
  patched("CMYK profile on Rgba8", PixelLayout::Rgba8, 16, "RGB ", "CMYK");
  patched("Lab profile on Rgb8", PixelLayout::Rgb8, 16, "RGB ", "Lab ");
  patched("version 5", PixelLayout::Rgb8, 8, "\x04\x40"sv, "\x05\x00"sv);
  cases.push_back({"grey profile on Rgb8", PixelLayout::Rgb8, gray});
  cases.push_back({"grey profile on Rgba8", PixelLayout::Rgba8, gray});
  cases.push_back({"RGB profile on L8", PixelLayout::L8, cube.profile});
  cases.push_back({"RGB profile on La8", PixelLayout::La8, cube.profile});
  cases.push_back({"16-bit layout", PixelLayout::Rgb16, cube.profile});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t w = 9, h = 3;
    // 9 × 3 = 27 pixels at the layout's size: for example, 81 bytes for Rgb8 or 162 for Rgb16.
    std::vector<uint8_t> px(size_t{w} * h * layout_bytes_per_pixel(c.layout));
    // Byte pattern i × 37 + 11, taken modulo 256, so neighbouring bytes differ.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 37 + 11);
    auto in = make_image(c.layout, w, h, px);
    // The address is taken before the move. The check at 388 then requires the very same buffer
    // back, not a copy of it.
    const uint8_t* buffer = in.pixels.data();
    // Captures stderr so the refusal can be shown to print nothing.
    testing::internal::CaptureStderr();
    auto out = convert_to_srgb(std::move(in), c.profile);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(out.pixels.data(), buffer);
    EXPECT_EQ(bytes_of(out), px);
    EXPECT_EQ(out.layout, c.layout);
    EXPECT_EQ(out.width, w);
    EXPECT_EQ(out.height, h);
    // The marker tag must survive, meaning the image was not marked as converted.
    EXPECT_FALSE(is_converted(out));
  }
}

TEST(ConvertToSrgb, ProfileJustUnderTheLengthLimitIsConverted) {
  // The companion of the 10 MiB refusal: one byte less, and the same profile converts.
  Cube cube;
  // Zero bytes are appended up to 10485759 bytes, one under the length that is refused.
  cube.profile.resize(0xA00000 - 1);
  auto out = convert_to_srgb(make_image(PixelLayout::Rgb8, 27, 27, cube.rgb), cube.profile);
  EXPECT_TRUE(is_converted(out));
  // The output must differ from the input, so a real conversion took place.
  EXPECT_NE(bytes_of(out), cube.rgb);
}

}  // namespace
}  // namespace iw
