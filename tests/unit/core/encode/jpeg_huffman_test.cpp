#include "core/encode/jpeg_huffman.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace iw {
namespace {

// Checks a table as a decoder would and returns each symbol's code length.
std::array<int, 256> check_table(const HuffmanTable& t, const std::array<uint64_t, 256>& freq) {
  std::array<int, 256> length{};
  double kraft = 0;
  size_t k = 0;
  for (int l = 1; l <= 16; ++l) {
    kraft += t.bits[l] * std::ldexp(1.0, -l);
    for (int n = 0; n < t.bits[l]; ++n, ++k) {
      EXPECT_LT(k, t.count);
      EXPECT_EQ(length[t.values[k]], 0) << "symbol twice: " << int{t.values[k]};
      length[t.values[k]] = l;
    }
  }
  EXPECT_EQ(k, t.count);
  EXPECT_LT(kraft, 1.0) << "a code of all 1 bits is in use";
  for (int s = 0; s < 256; ++s) EXPECT_EQ(length[s] != 0, freq[s] != 0) << "symbol " << s;
  return length;
}

TEST(JpegHuffman, TablesAreValidForEveryShapeOfCounts) {
  // limited: the unlimited tree is deeper than 16, so Annex K.3 reshapes it
  // (within one original depth it orders by symbol value, not frequency).
  struct Case { const char* name; std::array<uint64_t, 256> freq; bool limited = false; };
  std::vector<Case> cases;
  Case one{"one symbol", {}};
  one.freq[0x00] = 5;
  cases.push_back(one);
  Case two{"two symbols", {}};
  two.freq[3] = 1, two.freq[200] = 1000000;
  cases.push_back(two);
  Case uniform{"162 equal symbols", {}};
  for (int run = 0; run < 16; ++run)
    for (int size = 1; size <= 10; ++size) uniform.freq[run * 16 + size] = 3;
  uniform.freq[0x00] = 3, uniform.freq[0xF0] = 3;
  cases.push_back(uniform);
  // Fibonacci counts make the unlimited tree as deep as it gets (about 40
  // levels here); the lengths must still come out at 16 or less.
  Case fib{"fibonacci", {}};
  uint64_t a = 1, b = 1;
  for (int s = 0; s < 60; ++s) {
    fib.freq[s * 4] = a;
    const uint64_t c = a + b;
    a = b, b = c;
  }
  fib.limited = true;
  cases.push_back(fib);
  Case huge{"counts past 32 bits", {}};
  for (int s = 0; s < 12; ++s) huge.freq[s] = (uint64_t{1} << (20 + s)) + s;
  cases.push_back(huge);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HuffmanTable t = build_huffman_table(c.freq);
    const auto length = check_table(t, c.freq);
    // More frequent symbols never get longer codes.
    for (int s = 0; s < 256 && !c.limited; ++s)
      for (int r = 0; r < 256; ++r)
        if (c.freq[s] > c.freq[r] && c.freq[r] != 0) {
          ASSERT_LE(length[s], length[r]) << s << " vs " << r;
        }
    // Codes follow the canonical assignment the decoder derives.
    const HuffmanCodes codes = huffman_codes(t);
    for (int s = 0; s < 256; ++s) EXPECT_EQ(codes.length[s], length[s]);
  }
}

TEST(JpegHuffman, ScanOfOneFlatBlockIsTwoOneBitCodesAndPadding) {
  int16_t block[64] = {};
  const uint64_t mask = 0;
  SymbolCounts counts;
  count_scan_symbols(block, &mask, 1, counts);
  EXPECT_EQ(counts.dc[0], 1u);
  EXPECT_EQ(counts.ac[0x00], 1u);
  const HuffmanCodes dc = huffman_codes(build_huffman_table(counts.dc));
  const HuffmanCodes ac = huffman_codes(build_huffman_table(counts.ac));
  EXPECT_EQ(coded_bits(counts.dc, counts.ac, dc, ac), 2u);
  Bytes out(4);
  size_t length = 0;
  encode_scan(block, &mask, 1, dc, ac, out, length);
  ASSERT_EQ(length, 1u);
  EXPECT_EQ(out[0], 0x3F);  // 0 (DC category 0), 0 (end of block), six 1 bits of padding
}

TEST(JpegHuffman, CountsRunsOfSixteenZerosAndEndOfBlock) {
  // DC 5 after a DC of 0; AC: -1 at 1, 3 at 40 (run 38 = two 16-zero runs + 6), 1 at 63.
  int16_t block[64] = {};
  block[0] = 5, block[1] = -1, block[40] = 3;
  uint64_t mask = (uint64_t{1} << 0) | (uint64_t{1} << 1) | (uint64_t{1} << 40);
  SymbolCounts counts;
  count_scan_symbols(block, &mask, 1, counts);
  EXPECT_EQ(counts.dc[3], 1u);        // 5 takes 3 bits
  EXPECT_EQ(counts.ac[0x01], 1u);     // run 0, size 1
  EXPECT_EQ(counts.ac[0xF0], 2u);     // two runs of 16
  EXPECT_EQ(counts.ac[0x62], 1u);     // run 6, size 2
  EXPECT_EQ(counts.ac[0x00], 1u);     // end of block
  block[63] = 1;
  mask |= uint64_t{1} << 63;
  SymbolCounts full;
  count_scan_symbols(block, &mask, 1, full);
  EXPECT_EQ(full.ac[0x00], 0u);       // no end of block after coefficient 63
  EXPECT_EQ(full.ac[0xF0], 3u);       // run 22 before coefficient 63: one more run of 16
  EXPECT_EQ(full.ac[0x61], 1u);       // then run 6, size 1
}

}  // namespace
}  // namespace iw
