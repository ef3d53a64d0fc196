#pragma once
// Bounds-checked big-endian reader over untrusted bytes. A read past the end
// returns 0 and sets a sticky failure flag instead of touching memory beyond
// the span; parsers test failed() before they use what they read.

#include <cstddef>
#include <cstdint>
#include <span>

namespace iw {

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes, size_t base_offset = 0)
      : bytes_(bytes), base_(base_offset) {}

  size_t remaining() const { return bytes_.size() - pos_; }
  size_t position() const { return pos_; }
  // Offset of the current position in the whole input.
  size_t file_offset() const { return base_ + pos_; }
  bool failed() const { return failed_; }

  uint8_t u8() { return static_cast<uint8_t>(read_be(1)); }
  uint16_t u16() { return static_cast<uint16_t>(read_be(2)); }
  uint32_t u24() { return static_cast<uint32_t>(read_be(3)); }
  uint32_t u32() { return static_cast<uint32_t>(read_be(4)); }
  uint64_t u64() { return read_be(8); }
  // An unsigned field of 0, 4 or 8 bytes (the iloc field sizes).
  uint64_t uint_of_size(unsigned bytes) { return bytes == 0 ? 0 : read_be(bytes); }

  // Skips `n` bytes; fails when fewer remain.
  void skip(size_t n) {
    if (n > remaining()) return fail();
    pos_ += n;
  }
  // The next `n` bytes as a sub-reader that knows its file offset; fails (and
  // returns an empty reader) when fewer remain.
  ByteReader take(size_t n) {
    if (n > remaining()) {
      fail();
      return ByteReader({}, file_offset());
    }
    ByteReader sub(bytes_.subspan(pos_, n), file_offset());
    pos_ += n;
    return sub;
  }
  // The bytes not yet read.
  std::span<const uint8_t> rest() const { return bytes_.subspan(pos_); }

 private:
  uint64_t read_be(unsigned n) {
    if (n > remaining()) {
      fail();
      return 0;
    }
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 8) | bytes_[pos_ + i];
    pos_ += n;
    return v;
  }
  void fail() {
    failed_ = true;
    pos_ = bytes_.size();
  }

  std::span<const uint8_t> bytes_;
  size_t base_ = 0;
  size_t pos_ = 0;
  bool failed_ = false;
};

// A four-character code as a big-endian word, e.g. fourcc("ftyp").
constexpr uint32_t fourcc(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

}  // namespace iw
