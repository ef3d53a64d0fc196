#include "core/encode/jpeg_huffman.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace iw {

namespace {

// Bit length of |v| (the JPEG magnitude category); 0 for 0.
inline uint32_t category(int32_t v) {
  const uint32_t a = static_cast<uint32_t>(v < 0 ? -v : v);
  return static_cast<uint32_t>(std::bit_width(a));
}

// The `n` extra bits that follow a symbol: v itself when positive, v - 1 in
// n-bit two's complement when negative.
inline uint32_t extra_bits(int32_t v, uint32_t n) {
  return static_cast<uint32_t>(v + (v >> 31)) & ((1u << n) - 1);
}

// The most bytes one block can add: at most 64 symbols of at most 27 bits,
// plus the 8 bytes held back, every byte possibly stuffed.
constexpr size_t kMaxBlockBytes = 512;

// MSB-first bit packer over a byte vector; the caller makes room per block.
class BitWriter {
 public:
  BitWriter(Bytes& out, size_t length) : out_(out) { rebase(length); }

  void make_room() {
    if (static_cast<size_t>(end_ - p_) >= kMaxBlockBytes) return;
    const size_t used = static_cast<size_t>(p_ - out_.data());
    out_.resize(std::max(out_.size() + out_.size() / 2, used + 4 * kMaxBlockBytes));
    rebase(used);
  }

  // n <= 32 and bits < 2^n.
  void put(uint32_t bits, uint32_t n) {
    if (n < free_) {
      free_ -= n;
      acc_ |= uint64_t{bits} << free_;
      return;
    }
    n -= free_;
    acc_ |= uint64_t{bits} >> n;
    emit8();
    free_ = 64 - n;
    acc_ = (uint64_t{bits} << 1) << (free_ - 1);  // bits << free_, also when free_ is 64
  }

  // Pads the last byte with 1 bits, writes what is held, returns the length.
  size_t finish() {
    const uint32_t used = 64 - free_;
    const uint32_t pad = (8 - used % 8) % 8;
    if (pad) put((1u << pad) - 1, pad);
    const uint32_t bytes = (64 - free_) / 8;
    for (uint32_t i = 0; i < bytes; ++i) emit_byte(static_cast<uint8_t>(acc_ >> (56 - 8 * i)));
    acc_ = 0;
    free_ = 64;
    return static_cast<size_t>(p_ - out_.data());
  }

 private:
  void rebase(size_t used) {
    p_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }
  void emit_byte(uint8_t b) {
    *p_++ = b;
    if (b == 0xFF) *p_++ = 0;
  }
  void emit8() {
    // A zero byte of ~acc_ is a 0xFF byte of acc_; without one, no stuffing.
    const uint64_t inv = ~acc_;
    if (((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) == 0) {
      const uint64_t be = __builtin_bswap64(acc_);
      std::memcpy(p_, &be, 8);
      p_ += 8;
      return;
    }
    for (int i = 0; i < 8; ++i) emit_byte(static_cast<uint8_t>(acc_ >> (56 - 8 * i)));
  }

  Bytes& out_;
  uint8_t* p_ = nullptr;
  uint8_t* end_ = nullptr;
  uint64_t acc_ = 0;
  uint32_t free_ = 64;  // 1 to 64 between calls
};

}  // namespace

void count_scan_symbols(const int16_t* coefs, const uint64_t* masks, size_t blocks, SymbolCounts& counts) {
  int32_t pred = 0;
  for (size_t b = 0; b < blocks; ++b, coefs += 64) {
    const int32_t dc = coefs[0];
    ++counts.dc[category(dc - pred)];
    pred = dc;
    uint64_t m = masks[b] & ~uint64_t{1};
    int last = 0;
    while (m) {
      const int k = std::countr_zero(m);
      const int run = k - last - 1;
      counts.ac[0xF0] += static_cast<uint64_t>(run >> 4);
      ++counts.ac[((run & 15) << 4) | category(coefs[k])];
      last = k;
      m &= m - 1;
    }
    if (last != 63) ++counts.ac[0x00];
  }
}

HuffmanTable build_huffman_table(const std::array<uint64_t, 256>& counts) {
  HuffmanTable table;
  if (std::all_of(counts.begin(), counts.end(), [](uint64_t c) { return c == 0; })) return table;

  // Annex K.2: repeatedly merge the two least frequent trees; symbol 256 is
  // the reserved code point, frequency 1, so that it gets one of the longest
  // codes and is dropped afterwards. Ties go to the larger symbol number.
  constexpr int kSymbols = 257;
  uint64_t freq[kSymbols];
  std::copy(counts.begin(), counts.end(), freq);
  freq[256] = 1;
  int codesize[kSymbols] = {};
  int others[kSymbols];
  std::fill(std::begin(others), std::end(others), -1);

  for (;;) {
    int c1 = -1, c2 = -1;
    uint64_t v = UINT64_MAX;
    for (int i = 0; i < kSymbols; ++i)
      if (freq[i] != 0 && freq[i] <= v) v = freq[i], c1 = i;
    v = UINT64_MAX;
    for (int i = 0; i < kSymbols; ++i)
      if (freq[i] != 0 && freq[i] <= v && i != c1) v = freq[i], c2 = i;
    if (c2 < 0) break;
    freq[c1] += freq[c2];
    freq[c2] = 0;
    ++codesize[c1];
    while (others[c1] >= 0) ++codesize[c1 = others[c1]];
    others[c1] = c2;
    ++codesize[c2];
    while (others[c2] >= 0) ++codesize[c2 = others[c2]];
  }

  // A tree of 257 leaves is at most 256 deep, whatever the counts.
  int bits[kSymbols + 1] = {};
  for (int i = 0; i < kSymbols; ++i)
    if (codesize[i]) ++bits[codesize[i]];

  // Annex K.3: move codes longer than 16 bits up, keeping the prefix property.
  for (int i = kSymbols; i > 16; --i) {
    while (bits[i] > 0) {
      int j = i - 2;
      while (bits[j] == 0) --j;
      bits[i] -= 2;
      bits[i - 1] += 1;
      bits[j + 1] += 2;
      bits[j] -= 1;
    }
  }
  int longest = 16;
  while (bits[longest] == 0) --longest;
  --bits[longest];  // the reserved code point

  for (int l = 1; l <= 16; ++l) table.bits[l] = static_cast<uint8_t>(bits[l]);
  for (int l = 1; l <= kSymbols; ++l)
    for (int s = 0; s < 256; ++s)
      if (codesize[s] == l) table.values[table.count++] = static_cast<uint8_t>(s);
  return table;
}

HuffmanCodes huffman_codes(const HuffmanTable& table) {
  HuffmanCodes codes;
  uint32_t code = 0;
  size_t k = 0;
  for (int l = 1; l <= 16; ++l) {
    for (int n = 0; n < table.bits[l] && k < table.count; ++n, ++k, ++code) {
      codes.code[table.values[k]] = static_cast<uint16_t>(code);
      codes.length[table.values[k]] = static_cast<uint8_t>(l);
    }
    code <<= 1;
  }
  return codes;
}

uint64_t coded_bits(const std::array<uint64_t, 256>& dc_freq, const std::array<uint64_t, 256>& ac_freq,
                    const HuffmanCodes& dc, const HuffmanCodes& ac) {
  uint64_t total = 0;
  for (int s = 0; s < 256; ++s) {
    total += dc_freq[s] * (dc.length[s] + static_cast<uint64_t>(s & 15));
    total += ac_freq[s] * (ac.length[s] + static_cast<uint64_t>(s & 15));
  }
  return total;
}

void encode_scan(const int16_t* coefs, const uint64_t* masks, size_t blocks, const HuffmanCodes& dc,
                 const HuffmanCodes& ac, Bytes& out, size_t& length) {
  BitWriter w(out, length);
  const uint32_t zrl_code = ac.code[0xF0], zrl_len = ac.length[0xF0];
  const uint32_t eob_code = ac.code[0x00], eob_len = ac.length[0x00];
  int32_t pred = 0;
  for (size_t b = 0; b < blocks; ++b, coefs += 64) {
    w.make_room();
    const int32_t diff = coefs[0] - pred;
    pred = coefs[0];
    const uint32_t n = category(diff);
    w.put((uint32_t{dc.code[n]} << n) | extra_bits(diff, n), dc.length[n] + n);

    uint64_t m = masks[b] & ~uint64_t{1};
    int last = 0;
    while (m) {
      const int k = std::countr_zero(m);
      int run = k - last - 1;
      for (; run >= 16; run -= 16) w.put(zrl_code, zrl_len);
      const int32_t v = coefs[k];
      const uint32_t size = category(v);
      const uint32_t symbol = (static_cast<uint32_t>(run) << 4) | size;
      w.put((uint32_t{ac.code[symbol]} << size) | extra_bits(v, size), ac.length[symbol] + size);
      last = k;
      m &= m - 1;
    }
    if (last != 63) w.put(eob_code, eob_len);
  }
  length = w.finish();
}

}  // namespace iw
