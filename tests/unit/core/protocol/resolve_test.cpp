/*
 * Checks the step that turns parsed request options into settled values: validate_integer's
 * whole-number and range checks with their exact messages, resolve_limits' defaults and unlimited
 * counts, resolve_transform's check order and defaults, and default_encode_settings per input
 * format. Options are built by parsing request JSON through parse_request, so each case is written
 * as the parent would send it and then passed to resolve_transform. Error cases compare the whole
 * message text, so any change to wording, number formatting or the order of checks fails here.
 */
#include "core/protocol/resolve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/protocol/request_json.h"

namespace iw {
namespace {

// Used as the upper bound when a value has none; with that bound the message reads "of at least
// MIN" instead of "between MIN and MAX".
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ValidateInteger, AcceptsWholeNumbersInRangeElseNamesTheRange) {
  struct Case {
    const char* name;
    double x, min, max;
    const char* message;  // nullptr when accepted
  };
  // The messages pin the number format: 1e-7 is printed as 0.0000001 and -1e21 with all its digits
  // rather than in exponent form, infinity as inf, NaN as NaN, and -0.0 keeps its sign as -0. So
  // -0.0 passes for a minimum of 0 but is reported as -0 when 0 is out of range.
  const Case cases[] = {
      {"limitInputPixels", 0, 0, kInf, nullptr},
      {"limitInputPixels", -0.0, 0, kInf, nullptr},
      {"limitInputPixels", 1e30, 0, kInf, nullptr},
      {"limitInputPixels", 1.5, 0, kInf, "limitInputPixels must be an integer of at least 0, got 1.5"},
      {"limitInputPixels", -1, 0, kInf, "limitInputPixels must be an integer of at least 0, got -1"},
      {"limitOutputBytes", -1e21, 0, kInf,
       "limitOutputBytes must be an integer of at least 0, got -1000000000000000000000"},
      {"limitOutputBytes", 1e-7, 0, kInf, "limitOutputBytes must be an integer of at least 0, got 0.0000001"},
      {"rotate", -3600, -3600, 3600, nullptr},
      {"rotate", 3690, -3600, 3600, "rotate must be an integer between -3600 and 3600, got 3690"},
      {"rotate", 90.5, -3600, 3600, "rotate must be an integer between -3600 and 3600, got 90.5"},
      {"jpeg.quality", 0, 1, 100, "jpeg.quality must be an integer between 1 and 100, got 0"},
      {"jpeg.quality", -0.0, 1, 100, "jpeg.quality must be an integer between 1 and 100, got -0"},
      {"jpeg.quality", 100, 1, 100, nullptr},
      {"resize.width", 4294967295.0, 1, 4294967295.0, nullptr},
      {"resize.width", 4294967296.0, 1, 4294967295.0,
       "resize.width must be an integer between 1 and 4294967295, got 4294967296"},
      {"resize.height", 0.5, 1, 4294967295.0, "resize.height must be an integer between 1 and 4294967295, got 0.5"},
      {"x", kInf, 0, kInf, "x must be an integer of at least 0, got inf"},
      {"x", std::nan(""), 0, kInf, "x must be an integer of at least 0, got NaN"},
  };
  // On success the same value comes back unchanged; -0.0 compares equal to 0, so the sign of an
  // accepted zero is not checked.
  for (const Case& c : cases) {
    // std::to_string prints six decimals, so 1e-7 shows as 0.000000 in the trace; the field name
    // tells such rows apart.
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.x));
    auto r = validate_integer(c.name, c.x, c.min, c.max);
    if (!c.message) {
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(*r, c.x);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, ErrorKind::InvalidOptions);
      EXPECT_EQ(r.error().message, c.message);
    }
  }
}

// Options read from request JSON, so the tests state requests as the parent sends them.
TransformOptions transform_of(std::string_view json) {
  // std::get throws if the parsed request is not a TransformRequest, and the options are moved out
  // of the parsed request, so each call needs its own JSON.
  auto r = parse_request({reinterpret_cast<const uint8_t*>(json.data()), json.size()});
  EXPECT_TRUE(r.ok()) << r.error().message;
  return std::move(*std::get<TransformRequest>(*r).options);
}

// Holds the options in a local because resolve_transform takes them by reference and empties their
// limits record (see TakesTheLimitsRecordOut).
Result<ResolvedTransform> resolve(std::string_view json) {
  TransformOptions options = transform_of(json);
  return resolve_transform(options);
}

// Compared element by element, so the defaults must come in exactly this order; Svg is left out
// and is allowed only when named.
const std::vector<InputFormat> kDefaultFormats = {InputFormat::Jpeg, InputFormat::Png,  InputFormat::Webp,
                                                  InputFormat::Gif,  InputFormat::Tiff, InputFormat::Avif};

TEST(ResolveLimits, DefaultsAndUnlimited) {
  // A missing limits member, null and an empty object all resolve to the same defaults.
  for (const char* json : {R"({"transform":{}})", R"({"transform":{"limits":null}})",
                           R"({"transform":{"limits":{}}})"}) {
    SCOPED_TRACE(json);
    auto r = resolve(json);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->limits.allowedInputFormats, kDefaultFormats);
    EXPECT_EQ(r->limits.limitInputPixels, 268402689u);
    EXPECT_EQ(r->limits.limitAllocatorMemoryBytes, 536870912u);
    EXPECT_EQ(r->limits.limitOutputBytes, 134217728u);
    EXPECT_EQ(r->limits.animated, AnimatedPolicy::FirstFrame);
  }
  struct Case {
    const char* value;
    uint64_t count;
  };
  // 0, -0 and any count at or above 2^64 mean unlimited. As a double, 18446744073709551615 rounds
  // up to 2^64 and so becomes kUnlimited, while 18446744073709549568 is exactly representable and
  // is kept as given; 12345.0 counts as a whole number.
  const Case counts[] = {
      {"0", kUnlimited},     {"-0", kUnlimited},   {"1e30", kUnlimited},
      {"18446744073709551615", kUnlimited},        {"18446744073709549568", 18446744073709549568u},
      {"1", 1},              {"12345.0", 12345},
  };
  for (const Case& c : counts) {
    SCOPED_TRACE(c.value);
    const std::string v = c.value;
    // The same text goes into all three counts, so each one is checked with every case.
    auto r = resolve(R"({"transform":{"limits":{"limitInputPixels":)" + v + R"(,"limitAllocatorMemoryBytes":)" + v +
                     R"(,"limitOutputBytes":)" + v + "}}}");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->limits.limitInputPixels, c.count);
    EXPECT_EQ(r->limits.limitAllocatorMemoryBytes, c.count);
    EXPECT_EQ(r->limits.limitOutputBytes, c.count);
  }
}

TEST(ResolveLimits, FormatListAndPolicy) {
  auto svg = resolve(R"({"transform":{"limits":{"allowedInputFormats":["svg"],"animated":"reject"}}})");
  ASSERT_TRUE(svg.ok());
  EXPECT_EQ(svg->limits.allowedInputFormats, std::vector<InputFormat>{InputFormat::Svg});
  EXPECT_EQ(svg->limits.animated, AnimatedPolicy::Reject);
  // Repeated formats are kept as given, not merged.
  auto twice = resolve(R"({"transform":{"limits":{"allowedInputFormats":["png","png"]}}})");
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(twice->limits.allowedInputFormats, (std::vector<InputFormat>{InputFormat::Png, InputFormat::Png}));

  // Built directly, not from JSON, to give resolve_limits an engaged but empty format list; the
  // message names allowInputFormats(), not the JSON member.
  LimitOptions empty;
  empty.allowedInputFormats.emplace();
  auto r = resolve_limits(empty);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::InvalidOptions);
  EXPECT_EQ(r.error().message, "allowInputFormats() must not be empty");
}

// Expected order: the three limit counts (input pixels, allocator memory, output bytes), then the
// empty format list, then rotate, then the settings of the chosen format, then resize width and
// then height. The order of keys in the JSON has no effect, and only the first failure is
// reported.
TEST(ResolveTransform, FirstFailureInCheckOrderIsReported) {
  struct Case {
    const char* name;
    const char* json;
    const char* message;
  };
  // A rotate that is not a whole number in range gets the range message, as 90.5 and 3690 show;
  // only whole in-range values reach the multiple-of-90 check. Within webp, quality is checked
  // before alphaQuality and effort.
  const Case cases[] = {
      {"limit before rotate", R"({"transform":{"rotate":45,"limits":{"limitInputPixels":-1}}})",
       "limitInputPixels must be an integer of at least 0, got -1"},
      {"limits in their order",
       R"({"transform":{"limits":{"limitOutputBytes":0.5,"limitAllocatorMemoryBytes":-2,"limitInputPixels":1}}})",
       "limitAllocatorMemoryBytes must be an integer of at least 0, got -2"},
      {"counts before the empty list",
       R"({"transform":{"limits":{"allowedInputFormats":[],"limitOutputBytes":1.5}}})",
       "limitOutputBytes must be an integer of at least 0, got 1.5"},
      {"empty list before rotate", R"({"transform":{"rotate":1,"limits":{"allowedInputFormats":[]}}})",
       "allowInputFormats() must not be empty"},
      {"rotate not a multiple of 90", R"({"transform":{"rotate":45}})",
       "rotate only supports multiples of 90 degrees, got 45"},
      {"negative rotate", R"({"transform":{"rotate":-45}})", "rotate only supports multiples of 90 degrees, got -45"},
      {"rotate out of range", R"({"transform":{"rotate":3690}})",
       "rotate must be an integer between -3600 and 3600, got 3690"},
      {"rotate not whole", R"({"transform":{"rotate":90.5}})",
       "rotate must be an integer between -3600 and 3600, got 90.5"},
      {"rotate before format", R"({"transform":{"rotate":1,"format":"jpeg","jpeg":{"quality":0}}})",
       "rotate only supports multiples of 90 degrees, got 1"},
      {"jpeg quality", R"({"transform":{"format":"jpeg","jpeg":{"quality":0}}})",
       "jpeg.quality must be an integer between 1 and 100, got 0"},
      {"jpeg quality -0", R"({"transform":{"format":"jpeg","jpeg":{"quality":-0}}})",
       "jpeg.quality must be an integer between 1 and 100, got -0"},
      {"png level", R"({"transform":{"format":"png","png":{"compressionLevel":10}}})",
       "png.compressionLevel must be an integer between 0 and 9, got 10"},
      {"webp quality first", R"({"transform":{"format":"webp","webp":{"effort":9,"quality":0}}})",
       "webp.quality must be an integer between 1 and 100, got 0"},
      {"webp alpha quality", R"({"transform":{"format":"webp","webp":{"effort":9,"alphaQuality":101}}})",
       "webp.alphaQuality must be an integer between 0 and 100, got 101"},
      {"webp effort", R"({"transform":{"format":"webp","webp":{"effort":7}}})",
       "webp.effort must be an integer between 0 and 6, got 7"},
      {"gif effort", R"({"transform":{"format":"gif","gif":{"effort":0}}})",
       "gif.effort must be an integer between 1 and 10, got 0"},
      {"format before resize", R"({"transform":{"resize":{"width":0},"format":"gif","gif":{"effort":11}}})",
       "gif.effort must be an integer between 1 and 10, got 11"},
      {"rotate before resize", R"({"transform":{"rotate":45,"resize":{"width":0}}})",
       "rotate only supports multiples of 90 degrees, got 45"},
      {"width before height", R"({"transform":{"resize":{"height":0,"width":4294967296}}})",
       "resize.width must be an integer between 1 and 4294967295, got 4294967296"},
      {"height", R"({"transform":{"resize":{"height":-1}}})",
       "resize.height must be an integer between 1 and 4294967295, got -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = resolve(c.json);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::InvalidOptions);
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(ResolveTransform, OnlyTheChosenFormatIsExamined) {
  // Settings for formats other than the chosen one are ignored even when out of range; png without
  // its own member gets level 6 with adaptive filtering.
  auto other = resolve(R"({"transform":{"format":"png","jpeg":{"quality":1000},"webp":{"effort":-1}}})");
  ASSERT_TRUE(other.ok()) << other.error().message;
  ASSERT_TRUE(other->encodeSettings);
  const auto* png = std::get_if<PngSettings>(&*other->encodeSettings);
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(png->compressionLevel, 6);
  EXPECT_TRUE(png->adaptiveFiltering);

  // With no format, encodeSettings stays empty and no per-format member is examined, even one of
  // the wrong JSON type such as the gif array.
  auto none = resolve(R"({"transform":{"png":{"compressionLevel":99},"gif":[0]}})");
  ASSERT_TRUE(none.ok()) << none.error().message;
  EXPECT_FALSE(none->encodeSettings);
}

TEST(ResolveTransform, SettledValues) {
  // 1e2 is accepted as a whole quality of 100, rotate -0 settles to 0, and members left out take
  // defaults: nearLossless false, no height, withoutEnlargement false.
  auto r = resolve(R"({"transform":{"rotate":-0,"autoOrient":true,"format":"webp",)"
                   R"("webp":{"quality":1e2,"alphaQuality":0,"effort":0,"lossless":true,"smartSubsample":true},)"
                   R"("resize":{"width":4294967295,"kernel":"nearest","withoutReduction":true}}})");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->rotate, 0);
  EXPECT_TRUE(r->autoOrient);
  const auto& webp = std::get<WebpSettings>(*r->encodeSettings);
  EXPECT_EQ(webp.quality, 100.0f);
  EXPECT_EQ(webp.alphaQuality, 0);
  EXPECT_EQ(webp.effort, 0);
  EXPECT_TRUE(webp.lossless);
  EXPECT_FALSE(webp.nearLossless);
  EXPECT_TRUE(webp.smartSubsample);
  ASSERT_TRUE(r->resize);
  EXPECT_EQ(r->resize->width, 4294967295u);
  EXPECT_FALSE(r->resize->height);
  EXPECT_EQ(r->resize->kernel, ResizeKernel::Nearest);
  EXPECT_FALSE(r->resize->withoutEnlargement);
  EXPECT_TRUE(r->resize->withoutReduction);

  // Rotations are kept as given, not reduced to 0 to 359: -90 stays -90 and 3600 stays 3600.
  for (const char* rotate : {"-90", "360", "-3600", "3600", "90.0"}) {
    auto ok = resolve(R"({"transform":{"rotate":)" + std::string(rotate) + "}}");
    ASSERT_TRUE(ok.ok()) << rotate;
    EXPECT_EQ(ok->rotate, static_cast<int32_t>(std::stod(rotate)));
  }

  auto jpeg = resolve(R"({"transform":{"format":"jpeg","jpeg":{"quality":100.0,"mozjpeg":true}}})");
  ASSERT_TRUE(jpeg.ok());
  EXPECT_EQ(std::get<JpegSettings>(*jpeg->encodeSettings).quality, 100);
  EXPECT_TRUE(std::get<JpegSettings>(*jpeg->encodeSettings).mozjpeg);

  // An empty resize object still yields a resize step with neither dimension, the Lanczos3 kernel
  // and both flags off, whereas null yields no resize step.
  auto empty_resize = resolve(R"({"transform":{"resize":{}}})");
  ASSERT_TRUE(empty_resize.ok());
  ASSERT_TRUE(empty_resize->resize);
  EXPECT_FALSE(empty_resize->resize->width || empty_resize->resize->height);
  EXPECT_EQ(empty_resize->resize->kernel, ResizeKernel::Lanczos3);
  EXPECT_FALSE(empty_resize->resize->withoutEnlargement || empty_resize->resize->withoutReduction);
  auto null_resize = resolve(R"({"transform":{"resize":null}})");
  ASSERT_TRUE(null_resize.ok());
  EXPECT_FALSE(null_resize->resize);
}

// resolve_transform moves the limits out of its argument and leaves options.limits empty, so the
// same options cannot be resolved twice with their limits.
TEST(ResolveTransform, TakesTheLimitsRecordOut) {
  TransformOptions options = transform_of(R"({"transform":{"limits":{"allowedInputFormats":["gif","svg"]}}})");
  auto r = resolve_transform(options);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->limits.allowedInputFormats, (std::vector<InputFormat>{InputFormat::Gif, InputFormat::Svg}));
  EXPECT_FALSE(options.limits);
}

// Output settings used when no format is chosen follow the input format: Svg input gets png
// settings, and Tiff and Avif inputs fail with UnsupportedFormat.
TEST(DefaultEncodeSettings, ByInputFormat) {
  auto jpeg = default_encode_settings(InputFormat::Jpeg);
  ASSERT_TRUE(jpeg.ok());
  EXPECT_EQ(std::get<JpegSettings>(*jpeg).quality, 80);
  EXPECT_FALSE(std::get<JpegSettings>(*jpeg).mozjpeg);
  for (InputFormat f : {InputFormat::Png, InputFormat::Svg}) {
    auto png = default_encode_settings(f);
    ASSERT_TRUE(png.ok());
    EXPECT_EQ(std::get<PngSettings>(*png).compressionLevel, 6);
    EXPECT_TRUE(std::get<PngSettings>(*png).adaptiveFiltering);
  }
  auto webp = default_encode_settings(InputFormat::Webp);
  ASSERT_TRUE(webp.ok());
  const auto& w = std::get<WebpSettings>(*webp);
  EXPECT_EQ(w.quality, 80.0f);
  EXPECT_EQ(w.alphaQuality, 100);
  EXPECT_EQ(w.effort, 4);
  EXPECT_FALSE(w.lossless || w.nearLossless || w.smartSubsample);
  auto gif = default_encode_settings(InputFormat::Gif);
  ASSERT_TRUE(gif.ok());
  EXPECT_EQ(std::get<GifSettings>(*gif).effort, 7);

  for (auto [format, text] : {std::pair{InputFormat::Tiff, "TIFF"}, std::pair{InputFormat::Avif, "AVIF"}}) {
    const auto r = default_encode_settings(format);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::UnsupportedFormat);
    EXPECT_EQ(r.error().message, std::string(text) + " output is not supported, choose an output format explicitly");
  }
}

}  // namespace
}  // namespace iw
