/*
 * Tests the baseline JPEG encoder end to end: alpha flattening, the quality-to-scale mapping, the
 * exact bytes of each marker segment, Huffman table validity, decoded quality against
 * libjpeg-turbo's own encode, edge padding, flat images, repeatable output and refusals. The
 * helpers build a DecodedImage from raw bytes, encode through encode_jpeg and split the file with
 * read_segments, while decode_jpeg reads it back through libjpeg-turbo so each check sees what a
 * real decoder sees.
 */
#include "core/encode/jpeg_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "core/encode/jpeg_tables.h"
#include "jpeg_test_util.h"

namespace iw {
namespace {

using iwtest::decode_jpeg;
using iwtest::libjpeg_baseline;
using iwtest::read_segments;
using iwtest::Segment;
using iwtest::synthetic_image;

// The buffer size is taken from px, not checked against width, height and layout, which lets the
// refusal test build a short buffer.
DecodedImage make_image(PixelLayout layout, uint32_t w, uint32_t h, std::vector<uint8_t> px) {
  DecodedImage img;
  img.layout = layout;
  img.width = w;
  img.height = h;
  img.pixels = PixelBuffer::uninitialized(px.size());
  std::copy(px.begin(), px.end(), img.pixels.data());
  return img;
}

DecodedImage solid(PixelLayout layout, uint32_t w, uint32_t h, std::vector<uint8_t> pixel) {
  std::vector<uint8_t> px;
  // w is widened to size_t before the multiply so large sizes cannot overflow 32 bits.
  for (size_t i = 0; i < size_t{w} * h; ++i) px.insert(px.end(), pixel.begin(), pixel.end());
  return make_image(layout, w, h, std::move(px));
}

Bytes encode_ok(DecodedImage img, uint8_t quality = 80) {
  auto r = encode_jpeg(std::move(img), JpegSettings{false, quality});
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  // On failure an empty Bytes comes back, so later checks fail instead of reading a missing value.
  return r.ok() ? std::move(r).value() : Bytes{};
}

std::vector<Segment> segments_of(const Bytes& file) {
  std::vector<Segment> s;
  EXPECT_TRUE(read_segments(file, s)) << "broken marker structure";
  return s;
}

// ---- flatten_alpha ----

TEST(FlattenAlpha, GreyAlphaRuleCases) {
  struct Case { uint8_t grey, alpha, want; };
  // Each case is grey * alpha / 255 rounded to nearest: 200 * 128 / 255 = 100.4 gives 100, 1 * 128
  // / 255 = 0.502 gives 1, while 1 * 127 / 255 = 0.498 gives 0.
  const Case cases[] = {{200, 128, 100}, {255, 1, 1}, {1, 128, 1}, {1, 127, 0},
                        {77, 255, 77},   {255, 0, 0}, {0, 200, 0}, {255, 255, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.grey} << "," << int{c.alpha});
    // One La8 pixel; the output must drop alpha and become one L8 sample.
    DecodedImage out = flatten_alpha(make_image(PixelLayout::La8, 1, 1, {c.grey, c.alpha}));
    ASSERT_EQ(out.layout, PixelLayout::L8);
    ASSERT_EQ(out.pixels.size(), 1u);
    EXPECT_EQ(out.pixels.data()[0], c.want);
  }
}

TEST(FlattenAlpha, EverySampleAndAlphaRoundsToNearest) {
  // All 65536 pairs through the colour path: c * a / 255 rounded to nearest.
  std::vector<uint8_t> px;
  for (int a = 0; a < 256; ++a)
    for (int c = 0; c < 256; ++c) px.insert(px.end(), {uint8_t(c), uint8_t(255 - c), uint8_t(c / 2), uint8_t(a)});
  DecodedImage out = flatten_alpha(make_image(PixelLayout::Rgba8, 256, 256, px));
  ASSERT_EQ(out.layout, PixelLayout::Rgb8);
  ASSERT_EQ(out.pixels.size(), 256u * 256 * 3);
  for (size_t i = 0; i < 256 * 256; ++i) {
    const double a = px[4 * i + 3];
    for (int k = 0; k < 3; ++k) {
      // lround rounds halves away from zero; for example 255 * 128 / 255 is exactly 128 and stays
      // 128.
      const long want = std::lround(px[4 * i + k] * a / 255.0);
      ASSERT_EQ(out.pixels.data()[3 * i + k], want) << "pixel " << i << " channel " << k;
    }
  }
}

TEST(FlattenAlpha, OpaqueLayoutsPassTheSameBuffer) {
  for (PixelLayout layout : {PixelLayout::L8, PixelLayout::Rgb8}) {
    DecodedImage img = solid(layout, 3, 2, std::vector<uint8_t>(layout_channels(layout), 9));
    const uint8_t* before = img.pixels.data();
    DecodedImage out = flatten_alpha(std::move(img));
    EXPECT_EQ(out.layout, layout);
    // Equal data pointers show opaque images come back without a copy of their pixels.
    EXPECT_EQ(out.pixels.data(), before);
  }
}

// ---- quality and tables ----

TEST(JpegQualityScale, Cases) {
  struct Case { uint32_t q, s; };
  // These cases fit 5000 / q truncated below 50 (49 gives 102) and 200 - 2q from 50 up (80 gives
  // 40); 0 acts like 1, and anything past 100 gives 0.
  for (const Case c : {Case{0, 5000}, {1, 5000}, {2, 2500}, {49, 102}, {50, 100}, {80, 40}, {99, 2}, {100, 0},
                       {101, 0}, {255, 0}}) {
    EXPECT_EQ(jpeg_quality_scale(c.q), c.s) << "quality " << c.q;
  }
}

// The DQT segments as a decoder reads them, against values worked out by hand.
TEST(JpegEncoder, QuantisationTablesAsDecoded) {
  // T.81 K.1 and K.2 in zigzag order, as they appear in a quality-50 file.
  const uint8_t k1_zigzag[64] = {16, 11, 12, 14, 12, 10, 16, 14, 13, 14, 18, 17, 16, 19, 24, 40,
                                 26, 24, 22, 22, 24, 49, 35, 37, 29, 40, 58, 51, 61, 60, 57, 51,
                                 56, 55, 64, 72, 92, 78, 64, 68, 87, 69, 55, 56, 80, 109, 81, 87,
                                 95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
  // K.2 in zigzag order is 99 everywhere except the first ten entries and the three set below.
  uint8_t k2_zigzag[64];
  std::fill(std::begin(k2_zigzag), std::end(k2_zigzag), 99);
  const uint8_t k2_head[] = {17, 18, 18, 24, 21, 24, 47, 26, 26, 47};
  std::copy(std::begin(k2_head), std::end(k2_head), k2_zigzag);
  k2_zigzag[11] = 66;  // row 3 column 1
  k2_zigzag[12] = 56;  // row 2 column 2
  k2_zigzag[13] = 66;  // row 1 column 3

  for (bool grey : {false, true}) {
    for (uint8_t q : {1, 50, 80, 100}) {
      SCOPED_TRACE(testing::Message() << (grey ? "grey" : "colour") << " quality " << int{q});
      // A 24x16 image, one MCU wide for colour; only the tables matter here.
      const Bytes file = encode_ok(synthetic_image(24, 16, grey), q);
      std::vector<const Segment*> dqt;
      const auto segs = segments_of(file);
      for (const Segment& s : segs)
        if (s.marker == 0xDB) dqt.push_back(&s);
      // Two tables are expected for grey as well as colour.
      ASSERT_EQ(dqt.size(), 2u);
      for (int t = 0; t < 2; ++t) {
        // 65 bytes: the precision-and-id byte followed by 64 one-byte entries.
        ASSERT_EQ(dqt[t]->body.size(), 65u);
        EXPECT_EQ(dqt[t]->body[0], t);  // 8-bit entries, table t
        for (int k = 0; k < 64; ++k) {
          const int base = t == 0 ? k1_zigzag[k] : k2_zigzag[k];
          // The scale for each tested quality; at 100 it is 0, so the clamp lifts every entry to
          // 1.
          const int scale = q == 1 ? 5000 : q == 50 ? 100 : q == 80 ? 40 : 0;
          // For example quality 80, luminance entry 0: (16 * 40 + 50) / 100 = 6; at quality 1, (16
          // * 5000 + 50) / 100 = 800, clamped to 255.
          const int want = std::clamp((base * scale + 50) / 100, 1, 255);
          ASSERT_EQ(dqt[t]->body[1 + k], want) << "table " << t << " zigzag " << k;
        }
      }
      if (q == 80) {
        // Luminance 16 gives 6 and chrominance 17 gives (17 * 40 + 50) / 100 = 7.
        EXPECT_EQ(dqt[0]->body[1], 6);
        EXPECT_EQ(dqt[1]->body[1], 7);
      }
      // A decoder reads the same values back into row-major order.
      const auto d = decode_jpeg(file);
      ASSERT_TRUE(d.ok) << d.error;
      ASSERT_GE(d.quant.size(), 2u);
      const QuantTable lum = scale_quant_table(kAnnexKLuminance, jpeg_quality_scale(q));
      // Table 0 read back in natural order must equal scale_quant_table's row-major result.
      for (int i = 0; i < 64; ++i) EXPECT_EQ(d.quant[0][i], lum[i]);
    }
  }
}

// ---- file layout ----

TEST(JpegEncoder, FileStartsWithJfifAndFrameHeader) {
  // SOI, then an APP0 segment of length 16 carrying the JFIF identifier and its fixed fields, then
  // the SOF0 marker.
  const uint8_t start[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00,
                           0x01, 0x02, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xC0};
  for (bool grey : {false, true}) {
    const Bytes file = encode_ok(synthetic_image(5, 3, grey));
    ASSERT_GE(file.size(), sizeof start);
    EXPECT_TRUE(std::equal(std::begin(start), std::end(start), file.begin())) << (grey ? "grey" : "colour");
    EXPECT_EQ(file[file.size() - 2], 0xFF);
    // The file must end with EOI, 0xFF 0xD9.
    EXPECT_EQ(file.back(), 0xD9);
  }
}

// Expected segment bodies for one image size and colour mode.
struct LayoutCase {
  const char* name;
  bool grey;
  uint32_t w, h;
  std::vector<uint8_t> sof;         // SOF0 body
  std::vector<uint8_t> dht_order;   // class/number byte of each DHT
  std::vector<std::vector<uint8_t>> sos;  // SOS bodies in order
};

TEST(JpegEncoder, SegmentOrderAndContents) {
  // SOF0 bodies are precision 8, height and width as two bytes each (300 is 1, 44; 1000 is 0x03,
  // 0xE8), then id, sampling and table per component: 0x22 on component 0 with 0x11 on the others
  // is 4:2:0. DHTs come as DC 0, AC 0, DC 1, AC 1, and each colour component has its own scan with
  // 0 to 63 and no approximation.
  const std::vector<LayoutCase> cases = {
      {"colour 1x1", false, 1, 1, {8, 0, 1, 0, 1, 3, 0, 0x22, 0, 1, 0x11, 1, 2, 0x11, 1},
       {0x00, 0x10, 0x01, 0x11},
       {{1, 0, 0x00, 0, 0x3F, 0}, {1, 1, 0x11, 0, 0x3F, 0}, {1, 2, 0x11, 0, 0x3F, 0}}},
      {"colour 300x17", false, 300, 17, {8, 0, 17, 1, 44, 3, 0, 0x22, 0, 1, 0x11, 1, 2, 0x11, 1},
       {0x00, 0x10, 0x01, 0x11},
       {{1, 0, 0x00, 0, 0x3F, 0}, {1, 1, 0x11, 0, 0x3F, 0}, {1, 2, 0x11, 0, 0x3F, 0}}},
      {"grey 9x1000", true, 9, 1000, {8, 0x03, 0xE8, 0, 9, 1, 0, 0x11, 0}, {0x00, 0x10}, {{1, 0, 0x00, 0, 0x3F, 0}}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = encode_ok(synthetic_image(c.w, c.h, c.grey));
    const auto segs = segments_of(file);
    // SOI APP0 SOF0 DQT DQT DHT... SOS... EOI
    std::vector<uint8_t> markers;
    // The whole marker sequence must match, so an extra or missing segment fails here.
    for (const Segment& s : segs) markers.push_back(s.marker);
    std::vector<uint8_t> want = {0xD8, 0xE0, 0xC0, 0xDB, 0xDB};
    want.insert(want.end(), c.dht_order.size(), 0xC4);
    want.insert(want.end(), c.sos.size(), 0xDA);
    want.push_back(0xD9);
    ASSERT_EQ(markers, want);
    EXPECT_EQ(segs[2].body, c.sof);
    for (size_t i = 0; i < c.dht_order.size(); ++i) {
      // DHT segments start at index 5, after SOI, APP0, SOF0 and the two DQTs.
      const Segment& dht = segs[5 + i];
      ASSERT_GE(dht.body.size(), 17u);
      EXPECT_EQ(dht.body[0], c.dht_order[i]);
      // Bytes 1 to 16 count codes of each length; their sum is the number of symbols that follow.
      const size_t m = std::accumulate(dht.body.begin() + 1, dht.body.begin() + 17, size_t{0});
      EXPECT_EQ(dht.body.size(), 17 + m);  // length field 19 + m
    }
    for (size_t i = 0; i < c.sos.size(); ++i) {
      const Segment& sos = segs[5 + c.dht_order.size() + i];
      EXPECT_EQ(sos.body, c.sos[i]);
      // Each scan must be followed by some entropy-coded data.
      EXPECT_GT(sos.entropy_bytes, 0u);
    }
    const auto d = decode_jpeg(file);
    ASSERT_TRUE(d.ok) << d.error;
    // Zero warnings means libjpeg-turbo reported nothing while decoding.
    EXPECT_EQ(d.warnings, 0);
    EXPECT_EQ(d.width, static_cast<int>(c.w));
    EXPECT_EQ(d.height, static_cast<int>(c.h));
    EXPECT_EQ(d.components, c.grey ? 1 : 3);
  }
}

// Every optimised table is a valid baseline table: at most 16 bits, no code
// of all 1 bits (the Kraft sum stays below 1), symbols unique.
TEST(JpegEncoder, HuffmanTablesAreCompleteButNeverFull) {
  for (bool grey : {false, true}) {
    for (uint8_t q : {1, 80, 100}) {
      // The quality also serves as the image seed, giving three different images.
      const Bytes file = encode_ok(synthetic_image(64, 48, grey, q), q);
      for (const Segment& s : segments_of(file)) {
        if (s.marker != 0xC4) continue;
        double kraft = 0;
        size_t m = 0;
        for (int l = 1; l <= 16; ++l) {
          // Each code of length l uses 2^-l of the code space; a total of exactly 1 would mean the
          // all-ones code is in use.
          kraft += s.body[l] * std::ldexp(1.0, -l);
          m += s.body[l];
        }
        EXPECT_LT(kraft, 1.0);
        std::vector<uint8_t> symbols(s.body.begin() + 17, s.body.end());
        ASSERT_EQ(symbols.size(), m);
        std::sort(symbols.begin(), symbols.end());
        EXPECT_EQ(std::adjacent_find(symbols.begin(), symbols.end()), symbols.end());
        // A high nibble of 0 marks a DC table, whose symbols are categories no larger than 11.
        if ((s.body[0] >> 4) == 0) {
          EXPECT_LE(symbols.back(), 11);  // DC categories
        }
      }
    }
  }
}

// ---- pixels ----

// Our file against libjpeg-turbo's own baseline 4:2:0 encode of the same image
// with the same tables: a wrong colour matrix, table order or chroma position
// costs several dB; the two encoders' arithmetic differs by a fraction of one.
TEST(JpegEncoder, DecodesCloseToTheSourceAndToAReferenceEncoder) {
  // margin: how far below libjpeg-turbo (integer DCT) our float DCT may land;
  // at quality 100 both are within about one step of the source.
  struct Case { bool grey; uint32_t w, h; uint8_t q; double floor_db, margin_db; };
  // floor_db is the least PSNR accepted against the source; margin_db is how far below
  // libjpeg-turbo's PSNR ours may fall.
  const Case cases[] = {{false, 97, 61, 80, 29.0, 0.5}, {false, 97, 61, 100, 31.0, 1.5},
                        {false, 16, 16, 50, 29.0, 0.5}, {true, 97, 61, 80, 35.0, 0.5},
                        {true, 33, 9, 100, 55.0, 1.5},  {false, 200, 131, 30, 26.0, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.grey ? "grey " : "colour ") << c.w << "x" << c.h << " q" << int{c.q});
    const DecodedImage src = synthetic_image(c.w, c.h, c.grey, c.w);
    // copy_image is needed because encode_ok consumes its image while src is still used for the
    // reference and the PSNR.
    const auto ours = decode_jpeg(encode_ok(iwtest::copy_image(src), c.q));
    const auto ref = decode_jpeg(libjpeg_baseline(src, c.q));
    ASSERT_TRUE(ours.ok) << ours.error;
    ASSERT_TRUE(ref.ok) << ref.error;
    EXPECT_EQ(ours.warnings, 0);
    // Equal sizes mean the decoded file has the source's dimensions and channel count.
    ASSERT_EQ(ours.pixels.size(), src.pixels.size());
    const double ours_db = iwtest::psnr(ours.pixels.data(), src.pixels.data(), src.pixels.size());
    const double ref_db = iwtest::psnr(ref.pixels.data(), src.pixels.data(), src.pixels.size());
    EXPECT_GE(ours_db, c.floor_db);
    EXPECT_GE(ours_db, ref_db - c.margin_db) << "ours " << ours_db << " dB, libjpeg-turbo " << ref_db << " dB";
  }
}

// The padding repeats the last column and row: a bright right column and
// bottom row survive even at a low quality, where zero padding would ring.
TEST(JpegEncoder, EdgesAreExtendedByRepetition) {
  for (bool grey : {false, true}) {
    SCOPED_TRACE(grey ? "grey" : "colour");
    // 17 samples leave one real column and row in the last block, so almost all of that block is
    // padding.
    const uint32_t n = 17;
    const size_t ch = grey ? 1 : 3;
    std::vector<uint8_t> px(n * n * ch, 16);
    for (uint32_t i = 0; i < n; ++i)
      for (size_t k = 0; k < ch; ++k) {
        // Sample (n-1, i) and (i, n-1), at 235 on a background of 16.
        px[((i * n) + n - 1) * ch + k] = 235;        // last column
        px[(((n - 1) * n) + i) * ch + k] = 235;      // last row
      }
    const auto d = decode_jpeg(encode_ok(make_image(grey ? PixelLayout::L8 : PixelLayout::Rgb8, n, n, px), 50));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.warnings, 0);
    int worst = 0;
    for (uint32_t i = 0; i < n; ++i)
      for (size_t k = 0; k < ch; ++k) {
        worst = std::max(worst, std::abs(d.pixels[((i * n) + n - 1) * ch + k] - 235));
        worst = std::max(worst, std::abs(d.pixels[(((n - 1) * n) + i) * ch + k] - 235));
      }
    // Every edge sample must come back within 12 of 235.
    EXPECT_LE(worst, 12);
  }
}

TEST(JpegEncoder, SolidColoursComeBackExactly) {
  // Flat blocks carry only DC terms, so a flat image survives quality 100 exactly
  // (up to the colour conversion's own rounding for colour).
  struct Case { PixelLayout layout; std::vector<uint8_t> pixel; int tolerance; };
  // Grey must be exact; colour may differ by 1 or 2 from the colour conversion's rounding.
  const Case cases[] = {{PixelLayout::L8, {0}, 0},           {PixelLayout::L8, {255}, 0},
                        {PixelLayout::L8, {131}, 0},         {PixelLayout::Rgb8, {0, 0, 0}, 1},
                        {PixelLayout::Rgb8, {255, 255, 255}, 1}, {PixelLayout::Rgb8, {200, 30, 90}, 2}};
  for (const Case& c : cases) {
    // Side 1 is a single padded pixel; side 17 adds a partial block in each direction.
    for (uint32_t side : {1u, 17u}) {
      SCOPED_TRACE(testing::Message() << c.pixel.size() << " channels, value " << int{c.pixel[0]} << ", side " << side);
      const auto d = decode_jpeg(encode_ok(solid(c.layout, side, side, c.pixel), 100));
      ASSERT_TRUE(d.ok) << d.error;
      EXPECT_EQ(d.warnings, 0);
      for (size_t i = 0; i < d.pixels.size(); ++i)
        ASSERT_LE(std::abs(d.pixels[i] - c.pixel[i % c.pixel.size()]), c.tolerance) << "sample " << i;
    }
  }
}

TEST(JpegEncoder, OutputIsTheSameForTheSameInput) {
  const DecodedImage src = synthetic_image(77, 45, false);
  // Two encodes of separate copies must give byte-identical files.
  EXPECT_EQ(encode_ok(iwtest::copy_image(src)), encode_ok(iwtest::copy_image(src)));
}

TEST(JpegEncoder, RefusesWhatItCannotEncode) {
  struct Case { const char* name; DecodedImage image; };
  std::vector<Case> cases;
  cases.push_back({"alpha layout", solid(PixelLayout::Rgba8, 2, 2, {1, 2, 3, 4})});
  cases.push_back({"16-bit layout", solid(PixelLayout::L16, 2, 2, {1, 2})});
  cases.push_back({"zero width", make_image(PixelLayout::L8, 0, 4, {})});
  // 65501 rows with an empty buffer is expected to be refused.
  cases.push_back({"too tall", make_image(PixelLayout::L8, 1, 65501, {})});
  // Three bytes for four RGB pixels that need twelve.
  cases.push_back({"short buffer", make_image(PixelLayout::Rgb8, 2, 2, {1, 2, 3})});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = encode_jpeg(std::move(c.image), JpegSettings{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::EncodeFailed);
    // rfind with position 0 returns 0 only when the message starts with the prefix.
    EXPECT_EQ(r.error().message.rfind("JPEG encoder: ", 0), 0u) << r.error().message;
  }
}

}  // namespace
}  // namespace iw
