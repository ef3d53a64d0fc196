/*
 * Tests the mozjpeg-backed encoder: its quality-to-table mapping, the staging size for its memory
 * destination, the file it writes, rows fed in chunks of 16, byte identity across staging sizes,
 * and recovery from fatal library errors. encode_ok goes through encode_mozjpeg_for_test so
 * MozjpegTestHooks can record rows per call, force a staging size or inject a fault; the refusal
 * test calls encode_mozjpeg directly.
 */
#include "core/encode/mozjpeg_encoder.h"

#include <gtest/gtest.h>

#include "core/encode/jpeg_encoder.h"
#include "jpeg_test_util.h"

namespace iw {
namespace {

using iwtest::copy_image;
using iwtest::decode_jpeg;
using iwtest::libjpeg_baseline;
using iwtest::synthetic_image;

// Default hooks leave the encoder's behaviour unchanged, as the last check of the staging-size
// test relies on.
Bytes encode_ok(DecodedImage img, uint8_t quality, const MozjpegTestHooks& hooks = {}) {
  auto r = encode_mozjpeg_for_test(std::move(img), JpegSettings{true, quality}, hooks);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  return r.ok() ? std::move(r).value() : Bytes{};
}

TEST(MozjpegQualityTable, Cases) {
  struct Case { uint32_t quality; std::vector<uint8_t> first_row; uint8_t last; };
  // The numbers fit (base * scale + 50) / 100 with scale 40 at quality 80: 85 gives 34, and 418
  // gives 167.
  const Case cases[] = {
      {50, {16, 16, 16, 18, 25, 37, 56, 85}, 255},  // the base table, 311 and 418 clamped
      {80, {6, 6, 6, 7, 10, 15, 22, 34}, 167},
      {100, {1, 1, 1, 1, 1, 1, 1, 1}, 1},
      {1, {255, 255, 255, 255, 255, 255, 255, 255}, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "quality " << c.quality);
    const QuantTable t = mozjpeg_quality_table(c.quality);
    EXPECT_EQ(std::vector<uint8_t>(t.begin(), t.begin() + 8), c.first_row);
    EXPECT_EQ(t[63], c.last);
  }
  const QuantTable q50 = mozjpeg_quality_table(50);
  // At quality 50 every entry is the base entry, with anything above 255 held at 255.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(q50[i], std::min<int>(MOZJPEG_BASE_TABLE[i], 255)) << i;
}

TEST(MozjpegDestination, StagingSize) {
  struct Case { uint32_t w, h; size_t b; };
  // The cases fit w * h / 8 rounded up to a multiple of 4096 and held between 4096 and 65536: 182
  // * 182 = 33124, /8 = 4140.5, just past 4096, so 8192; 181 * 181 / 8 stays under 4096.
  for (const Case c : {Case{1, 1, 4096}, {100, 100, 4096}, {300, 300, 12288}, {400, 400, 20480},
                       {1000, 1000, 65536}, {65500, 65500, 65536}, {181, 181, 4096}, {182, 182, 8192}}) {
    EXPECT_EQ(destination_buffer_size(c.w, c.h), c.b) << c.w << "x" << c.h;
  }
}

// The file is mozjpeg's: progressive (its default profile), our table in both
// slots, and smaller than libjpeg-turbo's optimised baseline file with the
// same table.
TEST(MozjpegEncoder, WritesMozjpegsProgressiveFileWithOurTable) {
  for (bool grey : {false, true}) {
    for (uint8_t q : {50, 80}) {
      SCOPED_TRACE(testing::Message() << (grey ? "grey" : "colour") << " quality " << int{q});
      const DecodedImage src = synthetic_image(160, 120, grey, 3);
      const Bytes file = encode_ok(copy_image(src), q);
      const auto d = decode_jpeg(file);
      ASSERT_TRUE(d.ok) << d.error;
      EXPECT_EQ(d.warnings, 0);
      EXPECT_TRUE(d.progressive);
      EXPECT_EQ(d.width, 160);
      EXPECT_EQ(d.height, 120);
      EXPECT_EQ(d.components, grey ? 1 : 3);
      const QuantTable want = mozjpeg_quality_table(q);
      // Every component's slot must hold our table, whichever slot it uses.
      for (int slot : d.quant_slot) {
        ASSERT_LT(static_cast<size_t>(slot), d.quant.size());
        for (int i = 0; i < 64; ++i) ASSERT_EQ(d.quant[slot][i], want[i]) << "slot " << slot << " entry " << i;
      }
      if (!grey) {
        // Luminance reads slot 0 and both chroma components slot 1.
        EXPECT_EQ(d.quant_slot, (std::vector<int>{0, 1, 1}));
      }
      EXPECT_GT(iwtest::psnr(d.pixels.data(), src.pixels.data(), src.pixels.size()), 26.0);
      // The quality 0 is unused here because the table is passed in.
      EXPECT_LT(file.size(), libjpeg_baseline(src, 0, &want).size());
    }
  }
}

TEST(MozjpegEncoder, FeedsRowsInChunksOfSixteen) {
  struct Case { uint32_t w, h; bool grey; std::vector<uint32_t> calls; };
  // 40 rows give 16, 16 and the 8 left over; a single row gives one call of 1.
  const Case cases[] = {{7, 40, false, {16, 16, 8}}, {1, 1, true, {1}}, {3, 32, true, {16, 16}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    std::vector<uint32_t> calls;
    MozjpegTestHooks hooks;
    hooks.rows_per_call = &calls;
    const Bytes file = encode_ok(synthetic_image(c.w, c.h, c.grey), 80, hooks);
    EXPECT_EQ(calls, c.calls);
    EXPECT_TRUE(decode_jpeg(file).ok);
  }
}

TEST(MozjpegEncoder, StagingSizeNeverChangesTheBytes) {
  const DecodedImage src = synthetic_image(300, 200, false, 9);
  MozjpegTestHooks small;
  small.staging_bytes = 4096;
  MozjpegTestHooks large;
  // 4096 bytes forces many flushes, 16 MiB none.
  large.staging_bytes = 16 << 20;
  const Bytes a = encode_ok(copy_image(src), 95, small);
  const Bytes b = encode_ok(copy_image(src), 95, large);
  EXPECT_GT(a.size(), 3 * small.staging_bytes);  // several full staging buffers went out
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, encode_ok(copy_image(src), 95));  // and the default size agrees
}

// A fatal error inside the library comes back as an error of this request;
// the next encode works as if nothing had happened.
TEST(MozjpegEncoder, FatalLibraryErrorsFailTheRequestOnly) {
  // Each fault's message must come back verbatim, with the prefix naming the library error.
  struct Case { MozjpegTestHooks::Fault fault; const char* message; };
  const Case cases[] = {
      {MozjpegTestHooks::Fault::EmptyImage, "mozjpeg: libjpeg fatal error: Empty JPEG image (DNL not supported)"},
      {MozjpegTestHooks::Fault::ForeignDestination,
       "mozjpeg: libjpeg fatal error: the destination is not the encoder's memory destination"},
  };
  const DecodedImage src = synthetic_image(40, 40, false);
  const Bytes good = encode_ok(copy_image(src), 80);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    MozjpegTestHooks hooks;
    hooks.fault = c.fault;
    auto r = encode_mozjpeg_for_test(copy_image(src), JpegSettings{true, 80}, hooks);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::EncodeFailed);
    EXPECT_EQ(r.error().message, c.message);
    // The same bytes as the first good encode show the fault left no state behind.
    EXPECT_EQ(encode_ok(copy_image(src), 80), good);
  }
}

TEST(MozjpegEncoder, RefusesWhatItCannotEncode) {
  DecodedImage rgba = synthetic_image(2, 2, false);
  rgba.layout = PixelLayout::Rgba8;  // 12 bytes for 4 pixels: the wrong layout
  auto r = encode_mozjpeg(std::move(rgba), JpegSettings{true, 80});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::EncodeFailed);
  DecodedImage short_buffer = synthetic_image(2, 2, false);
  // Height 3 claims a third row the 2x2 buffer does not hold.
  short_buffer.height = 3;
  r = encode_mozjpeg(std::move(short_buffer), JpegSettings{true, 80});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::EncodeFailed);
}

}  // namespace
}  // namespace iw
