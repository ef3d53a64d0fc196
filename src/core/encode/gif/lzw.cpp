#include "core/encode/gif/lzw.h"

#include <algorithm>
#include <bit>
#include <memory>

namespace iw {

namespace {

constexpr unsigned kMaxWidth = 12;
constexpr uint32_t kMaxCodes = 1u << kMaxWidth;  // 4096

// Packs codes least significant bit first.
class BitWriter {
 public:
  explicit BitWriter(Bytes& out) : out_(out) {}
  void put(uint32_t code, unsigned width) {
    acc_ |= uint64_t{code} << bits_;
    bits_ += width;
    if (bits_ >= 32) {
      const size_t at = out_.size();
      out_.resize(at + 4);
      for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<uint8_t>(acc_ >> (8 * i));
      acc_ >>= 32;
      bits_ -= 32;
    }
  }
  // Writes the remaining bits, zero-padded to a whole byte.
  void finish() {
    while (bits_ > 0) {
      out_.push_back(static_cast<uint8_t>(acc_));
      acc_ >>= 8;
      bits_ = bits_ > 8 ? bits_ - 8 : 0;
    }
  }

 private:
  Bytes& out_;
  uint64_t acc_ = 0;
  unsigned bits_ = 0;
};

// The string table as an open-addressing hash from (prefix code, next index)
// to the code of the extended string. At most 4096 - 4 entries live at once,
// so 8192 slots keep probes short; the whole table is cleared at each reset.
class StringTable {
 public:
  StringTable() : slots_(new uint32_t[kSlots]) { clear(); }
  void clear() { std::fill_n(slots_.get(), kSlots, kEmpty); }
  // The code of (prefix, symbol), or kMaxCodes when absent.
  uint32_t find(uint32_t prefix, uint32_t symbol) const {
    const uint32_t key = prefix << 8 | symbol;
    for (uint32_t h = hash(key);; h = (h + 1) & (kSlots - 1)) {
      const uint32_t s = slots_[h];
      if (s == kEmpty) return kMaxCodes;
      if (s >> 12 == key) return s & 0xFFF;
    }
  }
  void insert(uint32_t prefix, uint32_t symbol, uint32_t code) {
    const uint32_t key = prefix << 8 | symbol;
    uint32_t h = hash(key);
    while (slots_[h] != kEmpty) h = (h + 1) & (kSlots - 1);
    slots_[h] = key << 12 | code;
  }

 private:
  static constexpr uint32_t kSlots = 8192;
  // A new code is always greater than its prefix, so no entry (prefix 4095,
  // symbol 255, code 4095) exists and the all-ones word can mark a free slot.
  static constexpr uint32_t kEmpty = 0xFFFFFFFF;
  static uint32_t hash(uint32_t key) { return (key * 2654435761u) >> (32 - 13); }
  std::unique_ptr<uint32_t[]> slots_;
};

}  // namespace

unsigned lzw_min_code_size(uint8_t max_index) {
  return std::max(2u, static_cast<unsigned>(std::bit_width(max_index)));
}

Bytes lzw_encode(std::span<const uint8_t> indices, unsigned min_code_size) {
  Bytes out;
  out.reserve(std::max<size_t>(indices.size() / 4, 8));
  BitWriter bits(out);
  StringTable table;

  const uint32_t clear_code = 1u << min_code_size;
  const uint32_t end_code = clear_code + 1;
  const uint32_t first_free = clear_code + 2;
  // `next` counts the codes in the table: the roots, clear and end, and the
  // strings added since the last clear.
  uint32_t next = first_free;
  unsigned width = min_code_size + 1;

  bits.put(clear_code, width);
  if (!indices.empty()) {
    uint32_t current = indices[0];
    for (size_t i = 1; i < indices.size(); ++i) {
      const uint32_t symbol = indices[i];
      const uint32_t found = table.find(current, symbol);
      if (found != kMaxCodes) {
        current = found;
        continue;
      }
      bits.put(current, width);
      // The 4097th code overflows the table and is never looked up: the clear
      // below follows at once.
      if (next < kMaxCodes) table.insert(current, symbol, next);
      ++next;
      if (next > (1u << width) && width < kMaxWidth) ++width;
      if (next > kMaxCodes) {
        bits.put(clear_code, width);
        table.clear();
        next = first_free;
        width = min_code_size + 1;
      }
      current = symbol;
    }
    bits.put(current, width);
  }
  // The decoder adds one more string when it reads the last code, and widens
  // its reads when that fills the current width.
  if (next >= (1u << width) && width < kMaxWidth) ++width;
  bits.put(end_code, width);
  bits.finish();
  return out;
}

}  // namespace iw
