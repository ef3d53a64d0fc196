// GIF output through the real worker: exact palettes round trip through
// giflib at every LZW minimum code size with the fixed file layout, fully
// transparent pixels share one transparent index, grey layouts, images of
// more than 256 colours quantised to a 256-entry table within an error bound,
// the default settings for GIF input and the size limit.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_images.h"
#include "support/gif_file_reader.h"

namespace {

using iwtest::Bytes;
using iwtest::Image;
using iwtest::Session;
using iwtest::transform_reply;

const std::string kGif = R"("format":"gif")";

uint16_t u16le(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// The fixed parts of the file: header, 2-entry global table, graphic control
// extension, image descriptor; returns the local table's entry count and the
// LZW minimum code size (0 when the layout is wrong).
struct Layout {
  int table_entries = 0;
  int min_code_size = 0;
};
Layout expect_layout(const Bytes& f, uint32_t width, uint32_t height, std::optional<int> transparent) {
  Layout l;
  if (f.size() < 40) {
    ADD_FAILURE() << "GIF of " << f.size() << " bytes";
    return l;
  }
  EXPECT_EQ(std::string(f.begin(), f.begin() + 6), "GIF89a");
  EXPECT_EQ(u16le(f, 6), width);
  EXPECT_EQ(u16le(f, 8), height);
  EXPECT_EQ(Bytes(f.begin() + 10, f.begin() + 19), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0, 0}));
  const uint8_t flags = transparent ? 0x05 : 0x04;
  const uint8_t index = static_cast<uint8_t>(transparent.value_or(0));
  EXPECT_EQ(Bytes(f.begin() + 19, f.begin() + 27), (Bytes{0x21, 0xF9, 0x04, flags, 0, 0, index, 0}));
  EXPECT_EQ(f[27], 0x2C);
  EXPECT_EQ(Bytes(f.begin() + 28, f.begin() + 32), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(u16le(f, 32), width);
  EXPECT_EQ(u16le(f, 34), height);
  EXPECT_EQ(f[36] & 0xF8, 0x80);  // local table, not interlaced, not sorted
  l.table_entries = 2 << (f[36] & 7);
  const size_t code_size_at = 37 + 3 * size_t(l.table_entries);
  if (code_size_at >= f.size()) {
    ADD_FAILURE() << "no image data";
    return l;
  }
  l.min_code_size = f[code_size_at];
  EXPECT_EQ(f.back(), 0x3B);
  return l;
}

// The smallest power of two that is at least max(colours, 2).
int table_size(int colours) {
  int n = 2;
  while (n < colours) n *= 2;
  return n;
}

int bits_for(int largest_index) {
  int bits = 2;
  while ((1 << bits) <= largest_index) ++bits;
  return bits;
}

// RGBA of the source as the GIF must show it: alpha 0 stays 0, every other
// alpha becomes opaque; the colour under alpha 0 does not matter.
bool same_picture(const Image& src, const std::vector<uint8_t>& got_rgba, std::string& where) {
  for (size_t i = 0, n = size_t{src.width} * src.height; i < n; ++i) {
    const uint8_t* p = &src.px[i * src.channels];
    const uint8_t* q = &got_rgba[i * 4];
    const bool grey = src.channels <= 2;
    const uint8_t alpha = src.channels % 2 == 0 ? p[src.channels - 1] : 255;
    const bool ok = alpha == 0 ? q[3] == 0
                               : q[3] == 255 && q[0] == p[0] && q[1] == p[grey ? 0 : 1] && q[2] == p[grey ? 0 : 2];
    if (!ok) {
      where = "pixel " + std::to_string(i);
      return false;
    }
  }
  return true;
}

// P distinct colours scattered over 128 x 128 pixels (each at least once):
// every minimum code size from 2 to 8, and enough codes to fill the 4096-code
// table and clear it, for the small palettes many times.
TEST(GifOutputE2e, ExactPalettesRoundTripAtEveryCodeSize) {
  Session s;
  for (const int colours : {1, 2, 3, 4, 5, 8, 9, 16, 17, 32, 33, 64, 65, 128, 129, 200, 256}) {
    SCOPED_TRACE(std::to_string(colours) + " colours");
    iwtest::Noise noise(static_cast<uint32_t>(colours) * 977);
    std::set<std::array<uint8_t, 3>> distinct;
    while (static_cast<int>(distinct.size()) < colours) distinct.insert({noise.next(), noise.next(), noise.next()});
    const std::vector<std::array<uint8_t, 3>> palette(distinct.begin(), distinct.end());  // sorted by R, G, B
    Image src(128, 128, 3);
    for (size_t i = 0; i < 128 * 128; ++i) {
      const size_t pick = i < palette.size() ? i : (size_t{noise.next()} << 8 | noise.next()) % palette.size();
      std::copy(palette[pick].begin(), palette[pick].end(), &src.px[i * 3]);
    }
    const iwc::Frame reply = s.transform(iwtest::encode_png(src), kGif);
    ASSERT_EQ(reply.json, transform_reply("gif", 128, 128, 3));
    const Layout layout = expect_layout(reply.payload, 128, 128, std::nullopt);
    EXPECT_EQ(layout.table_entries, table_size(colours));
    EXPECT_EQ(layout.min_code_size, bits_for(colours - 1));

    const iwtest::GifFileContents gif = iwtest::read_gif(reply.payload);
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_EQ(gif.image_count, 1);
    EXPECT_EQ(gif.global_colors, 2);
    EXPECT_EQ(gif.disposal, 1);
    EXPECT_EQ(gif.delay, 0);
    EXPECT_FALSE(gif.transparent);
    // The palette in R, G, B order, then black up to the table size.
    ASSERT_EQ(gif.local_table.size(), size_t(layout.table_entries) * 3);
    for (int i = 0; i < layout.table_entries; ++i) {
      const std::array<uint8_t, 3> entry{gif.local_table[i * 3], gif.local_table[i * 3 + 1], gif.local_table[i * 3 + 2]};
      const std::array<uint8_t, 3> want = i < colours ? palette[i] : std::array<uint8_t, 3>{0, 0, 0};
      EXPECT_EQ(entry, want) << "entry " << i;
    }
    std::string where;
    EXPECT_TRUE(same_picture(src, gif.rgba(), where)) << where;
  }
}

// Fully transparent pixels of any colour share the index of the first one's
// colour; every other alpha counts as opaque; an opaque pixel of the
// transparent colour keeps its own entry. Grey layouts give grey entries.
TEST(GifOutputE2e, TransparencyAndGreyLayouts) {
  Session s;
  {
    SCOPED_TRACE("rgba");
    Image src(6, 4, 4);
    const std::vector<std::array<uint8_t, 4>> pixels = {
        {10, 20, 30, 0},   {200, 0, 0, 0},    {10, 20, 30, 255}, {90, 90, 90, 1},   {90, 90, 90, 128},
        {250, 1, 2, 255},  {0, 0, 255, 0},    {10, 20, 30, 254}, {90, 90, 90, 255}, {250, 1, 2, 7},
        {33, 33, 33, 0},   {0, 0, 0, 255},
    };
    for (size_t i = 0; i < 24; ++i) std::copy(pixels[i % 12].begin(), pixels[i % 12].end(), &src.px[i * 4]);
    const iwc::Frame reply = s.transform(iwtest::encode_png(src), kGif);
    ASSERT_EQ(reply.json, transform_reply("gif", 6, 4, 4));
    const iwtest::GifFileContents gif = iwtest::read_gif(reply.payload);
    ASSERT_TRUE(gif.ok) << gif.error;
    ASSERT_TRUE(gif.transparent);
    // Values (10,20,30,0) (0,0,0,255) (10,20,30,255) (90,90,90,255)
    // (250,1,2,255), sorted: black, the transparent colour, its opaque twin...
    const Layout layout = expect_layout(reply.payload, 6, 4, 1);
    EXPECT_EQ(layout.table_entries, 8);
    EXPECT_EQ(layout.min_code_size, 3);
    EXPECT_EQ(Bytes(gif.local_table.begin(), gif.local_table.begin() + 15),
              (Bytes{0, 0, 0, 10, 20, 30, 10, 20, 30, 90, 90, 90, 250, 1, 2}));
    EXPECT_EQ(gif.indices[0], 1);
    EXPECT_EQ(gif.indices[2], 2);  // opaque twin of the transparent colour
    std::string where;
    EXPECT_TRUE(same_picture(src, gif.rgba(), where)) << where;
  }
  for (const int channels : {1, 2}) {
    SCOPED_TRACE(std::to_string(channels) + " channels");
    Image src(16, 16, channels);
    for (size_t i = 0; i < 256; ++i) {
      src.px[i * channels] = static_cast<uint8_t>(255 - i);
      if (channels == 2) src.px[i * 2 + 1] = i % 3 == 0 ? 0 : static_cast<uint8_t>(i);
    }
    const iwc::Frame reply = s.transform(iwtest::encode_png(src), kGif);
    ASSERT_EQ(reply.json, transform_reply("gif", 16, 16, channels == 1 ? 3 : 4));
    const iwtest::GifFileContents gif = iwtest::read_gif(reply.payload);
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_EQ(gif.transparent.has_value(), channels == 2);
    for (size_t i = 0; i < gif.local_table.size(); i += 3) {
      EXPECT_EQ(gif.local_table[i], gif.local_table[i + 1]);
      EXPECT_EQ(gif.local_table[i], gif.local_table[i + 2]);
    }
    std::string where;
    EXPECT_TRUE(same_picture(src, gif.rgba(), where)) << where;
  }
  {
    SCOPED_TRACE("rgba, all opaque");
    Image src(3, 2, 4);
    for (size_t i = 0; i < src.px.size(); ++i) src.px[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(i * 20);
    const iwc::Frame reply = s.transform(iwtest::encode_png(src), kGif);
    ASSERT_EQ(reply.json, transform_reply("gif", 3, 2, 4));
    expect_layout(reply.payload, 3, 2, std::nullopt);
  }
}

Image read_ppm(const Bytes& file) {
  std::istringstream in(std::string(file.begin(), file.end()));
  std::string magic;
  uint32_t w = 0, h = 0, maxval = 0;
  in >> magic >> w >> h >> maxval;
  in.get();
  Image im(w, h, 3);
  in.read(reinterpret_cast<char*>(im.px.data()), static_cast<std::streamsize>(im.px.size()));
  EXPECT_EQ(magic, "P6");
  EXPECT_TRUE(in.good());
  return im;
}

// A photograph (ImageMagick's rose, far more than 256 colours, enlarged by the
// worker so that the quantiser has enough pixels to learn from) at the lowest,
// default and highest effort: a full 256-entry table, code size 8, and every
// opaque pixel near the colour that entered the encoder (the same request
// answered as PNG). With a fully transparent band, those pixels and only those
// take the transparent index. 256 colours plus transparent pixels are 257
// values: quantised too.
TEST(GifOutputE2e, ManyColoursAreQuantisedTo256) {
  const Image rose = read_ppm(iwtest::fixture("resize/rose.ppm"));
  ASSERT_EQ(rose.width, 70u);
  Image banded(rose.width, rose.height, 4);
  for (uint32_t y = 0; y < rose.height; ++y) {
    for (uint32_t x = 0; x < rose.width; ++x) {
      std::copy(rose.at(x, y), rose.at(x, y) + 3, banded.at(x, y));
      banded.at(x, y)[3] = y >= 10 && y < 16 ? 0 : 255;
    }
  }
  // 256 opaque colours in 4 x 4 tiles, then a band of transparent pixels.
  Image many(64, 68, 4);
  for (uint32_t y = 0; y < many.height; ++y) {
    for (uint32_t x = 0; x < many.width; ++x) {
      const uint8_t v = static_cast<uint8_t>((y / 4) * 16 + x / 4);
      const std::array<uint8_t, 4> px = y < 64 ? std::array<uint8_t, 4>{v, static_cast<uint8_t>(v * 7), 99, 255}
                                               : std::array<uint8_t, 4>{1, 2, 3, 0};
      std::copy(px.begin(), px.end(), many.at(x, y));
    }
  }
  const std::string enlarged = R"("resize":{"width":280},)";
  struct Case {
    const char* name;
    const Image& image;
    std::string before;  // options ahead of the format
    std::string after;   // GIF options
    double max_mean_error;  // per opaque sample
    int max_error;
  };
  const std::vector<Case> cases = {
      // NeuQuant keeps most colours within a few levels but serves rare
      // ones (the rose's few saturated pixels) from a neighbouring neuron.
      {"rose, effort 1", rose, enlarged, R"(,"gif":{"effort":1})", 4.5, 96},
      {"rose, default effort", rose, enlarged, "", 4.5, 96},
      {"rose, effort 10", rose, enlarged, R"(,"gif":{"effort":10})", 4.5, 96},
      {"rose with a transparent band", banded, enlarged, "", 4.5, 96},
      {"256 colours and transparent pixels", many, "", "", 8, 64},
  };
  std::vector<double> mean_errors;
  Session s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes input = iwtest::encode_png(c.image);
    const iwc::Frame plain = s.transform(input, c.before + R"("format":"png")");
    const Image src = iwtest::decode_png(plain.payload);
    ASSERT_EQ(plain.json, transform_reply("png", src.width, src.height, src.channels));
    const bool alpha = src.channels == 4;
    const iwc::Frame reply = s.transform(input, c.before + kGif + c.after);
    ASSERT_EQ(reply.json, transform_reply("gif", src.width, src.height, alpha ? 4 : 3));
    const iwtest::GifFileContents gif = iwtest::read_gif(reply.payload);
    ASSERT_TRUE(gif.ok) << gif.error;
    const Layout layout = expect_layout(reply.payload, src.width, src.height, gif.transparent);
    EXPECT_EQ(layout.table_entries, 256);
    EXPECT_EQ(layout.min_code_size, 8);
    EXPECT_EQ(gif.transparent.has_value(), alpha);
    const std::vector<uint8_t> got = gif.rgba();
    double total = 0;
    size_t samples = 0;
    int worst = 0;
    for (size_t i = 0, n = size_t{src.width} * src.height; i < n; ++i) {
      const uint8_t* p = &src.px[i * src.channels];
      const bool clear = alpha && p[3] == 0;
      ASSERT_EQ(got[i * 4 + 3], clear ? 0 : 255) << "pixel " << i;
      if (clear) continue;
      for (int k = 0; k < 3; ++k) {
        const int e = std::abs(int{p[k]} - int{got[i * 4 + k]});
        total += e;
        worst = std::max(worst, e);
        ++samples;
      }
    }
    mean_errors.push_back(total / static_cast<double>(samples));
    EXPECT_LE(mean_errors.back(), c.max_mean_error);
    EXPECT_LE(worst, c.max_error);
  }
  // Effort 10 learns from every pixel, effort 1 from one in 28.
  EXPECT_LT(mean_errors[2], mean_errors[0]);
}

TEST(GifOutputE2e, DefaultsForGifInputAndTheSizeLimit) {
  Session s;
  const Bytes quad = iwtest::fixture("transform/quad.gif");
  const iwc::Frame same = s.transform(quad, "");
  EXPECT_EQ(same.json, transform_reply("gif", 8, 6, 3));
  EXPECT_EQ(same.payload, s.transform(quad, kGif + R"(,"gif":{"effort":7})").payload);

  EXPECT_EQ(s.transform(iwtest::encode_png(Image(65536, 1, 1)), kGif).json,
            iwtest::error_json("ERR_LIMIT_EXCEEDED", "Limit exceeded: GIF images can be at most 65535x65535, got 65536x1"));
  EXPECT_EQ(s.transform(iwtest::encode_png(Image(65535, 1, 1)), kGif).json, transform_reply("gif", 65535, 1, 3));
}

}  // namespace
