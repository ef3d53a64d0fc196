#include "core/encode/gif/lzw.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/encode/gif/gif_writer.h"
#include "support/gif_file_reader.h"

namespace iw {
namespace {

// A strict GIF LZW decoder: the stream must start with a clear code, every
// code must be defined, the end code must come, and nothing but zero padding
// may follow it. Returns the indices, or a text saying what was wrong.
struct Decoded {
  std::vector<uint8_t> indices;
  std::string error;
  int clears = 0;
  bool clears_on_full_table = true;  // every clear after the first came with 4096 codes
  unsigned widest = 0;
};

Decoded strict_decode(const Bytes& data, unsigned m) {
  Decoded d;
  size_t bitpos = 0;
  auto read = [&](unsigned width) -> std::optional<uint32_t> {
    if (bitpos + width > data.size() * 8) return std::nullopt;
    uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i, ++bitpos) {
      v |= uint32_t((data[bitpos / 8] >> (bitpos % 8)) & 1) << i;
    }
    return v;
  };
  const uint32_t clear = 1u << m, end = clear + 1;
  // Entry k is the string of prefix[k] followed by last[k]; roots have no prefix.
  std::vector<uint32_t> prefix(4096), first(4096);
  std::vector<uint8_t> last(4096);
  for (uint32_t i = 0; i < clear; ++i) last[i] = first[i] = uint8_t(i), prefix[i] = UINT32_MAX;
  uint32_t size = clear + 2;
  unsigned width = m + 1;
  int64_t prev = -1;  // no previous code right after a clear
  std::vector<uint8_t> scratch;
  auto emit = [&](uint32_t code) {
    scratch.clear();
    for (uint32_t k = code; k != UINT32_MAX; k = prefix[k]) scratch.push_back(last[k]);
    d.indices.insert(d.indices.end(), scratch.rbegin(), scratch.rend());
  };
  if (read(width) != clear) return d.error = "no leading clear code", d;
  for (;;) {
    d.widest = std::max(d.widest, width);
    const auto code = read(width);
    if (!code) return d.error = "stream ends without the end code", d;
    if (*code == clear) {
      ++d.clears;
      d.clears_on_full_table &= size == 4096;
      size = clear + 2;
      width = m + 1;
      prev = -1;
      continue;
    }
    if (*code == end) break;
    const bool defined = *code < clear || (*code > end && *code < size);
    if (!defined && !(*code == size && prev >= 0)) {
      return d.error = "undefined code " + std::to_string(*code), d;
    }
    if (prev >= 0 && size < 4096) {
      // The new entry is the previous string and the first index of this one
      // (of the previous string itself when the code is the one being defined).
      prefix[size] = uint32_t(prev);
      first[size] = first[prev];
      last[size] = uint8_t(defined ? first[*code] : first[prev]);
      ++size;
    }
    emit(*code);
    prev = *code;
    if (size == (1u << width) && width < 12) ++width;
  }
  // Only the zero bits that fill the last byte may follow.
  if (data.size() != (bitpos + 7) / 8) return d.error = "bytes after the end code", d;
  while (bitpos % 8) {
    if (*read(1) != 0) return d.error = "padding bits are not zero", d;
  }
  return d;
}

std::vector<uint8_t> random_indices(std::mt19937& rng, size_t n, unsigned alphabet) {
  std::uniform_int_distribution<unsigned> pick(0, alphabet - 1);
  std::vector<uint8_t> v(n);
  for (auto& x : v) x = static_cast<uint8_t>(pick(rng));
  return v;
}

TEST(Lzw, MinCodeSize) {
  const std::pair<uint8_t, unsigned> cases[] = {{0, 2}, {1, 2}, {3, 2}, {4, 3},   {7, 3},
                                                {8, 4}, {15, 4}, {16, 5}, {127, 7}, {128, 8},
                                                {255, 8}};
  for (auto [max_index, m] : cases) EXPECT_EQ(lzw_min_code_size(max_index), m) << int(max_index);
}

TEST(Lzw, SingleIndexExactBits) {
  // Clear (4), index 0, end (5), 3 bits each, least significant bit first.
  EXPECT_EQ(lzw_encode(std::vector<uint8_t>{0}, 2), (Bytes{0x44, 0x01}));
  // No index at all: clear and end only.
  EXPECT_EQ(lzw_encode({}, 2), (Bytes{0x2C}));
}

// Every length up to a few thousand crosses each width change (and the end-of-
// data widening) at the last code for some length.
TEST(Lzw, RoundTripsEveryLengthAndCodeSize) {
  std::mt19937 rng(11);
  for (unsigned m = 2; m <= 8; ++m) {
    // Low entropy (two symbols) grows long strings; full entropy grows the table fastest.
    for (unsigned alphabet : {2u, 1u << m}) {
      const auto data = random_indices(rng, 3000, alphabet);
      for (size_t n = 0; n <= data.size(); n += (n < 600 ? 1 : 37)) {
        const std::span<const uint8_t> in(data.data(), n);
        const auto d = strict_decode(lzw_encode(in, m), m);
        ASSERT_EQ(d.error, "") << "m " << m << " alphabet " << alphabet << " n " << n;
        ASSERT_EQ(d.indices, std::vector<uint8_t>(in.begin(), in.end()))
            << "m " << m << " alphabet " << alphabet << " n " << n;
      }
    }
  }
}

TEST(Lzw, TableOverflowClearsAndRestarts) {
  struct Case {
    unsigned m;
    unsigned alphabet;
    size_t n;
  };
  // Long inputs fill the 4096-entry table many times over; a uniform run fills
  // it with ever longer strings of one index.
  const Case cases[] = {{8, 256, 200000}, {2, 4, 300000}, {4, 3, 250000}, {2, 1, 10000000}};
  std::mt19937 rng(5);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "m " << c.m << " alphabet " << c.alphabet << " n " << c.n);
    const auto data = random_indices(rng, c.n, c.alphabet);
    const auto d = strict_decode(lzw_encode(data, c.m), c.m);
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.indices, data);
    EXPECT_EQ(d.widest, 12u);
    EXPECT_GT(d.clears, 0);
    EXPECT_TRUE(d.clears_on_full_table);
  }
}

// The same streams through giflib inside a whole file: a standard decoder
// agrees with ours.
TEST(Lzw, GiflibDecodesRandomImagesOfEveryCodeSize) {
  std::mt19937 rng(3);
  for (unsigned m = 2; m <= 8; ++m) {
    for (auto [w, h] : {std::pair{1u, 1u}, {7u, 3u}, {61u, 47u}, {300u, 211u}}) {
      SCOPED_TRACE(testing::Message() << "m " << m << " " << w << "x" << h);
      const unsigned colors = 1u << m;
      auto indices = random_indices(rng, size_t{w} * h, colors);
      indices[0] = static_cast<uint8_t>(colors - 1);  // the largest index sets m
      std::vector<uint8_t> palette(colors * 3);
      for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i);
      auto file = write_gif(GifFrame{w, h, palette, indices, std::nullopt});
      ASSERT_TRUE(file.ok());
      EXPECT_EQ((*file)[13 + 6 + 8 + 10 + colors * 3], m);  // the minimum code size byte
      const auto g = iwtest::read_gif(*file);
      ASSERT_TRUE(g.ok) << g.error;
      EXPECT_EQ(g.indices, indices);
    }
  }
}

}  // namespace
}  // namespace iw
