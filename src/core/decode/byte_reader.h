#pragma once
// A bounds-checked reader over untrusted bytes: a span and a position. Every
// read either succeeds whole or fails without moving, so a parser checks one
// result per field and never reads past the end.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace iw {

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

  size_t position() const { return pos_; }
  size_t remaining() const { return data_.size() - pos_; }
  bool at_end() const { return pos_ == data_.size(); }
  std::span<const uint8_t> data() const { return data_; }

  // Moves to an absolute offset; fails (and stays) beyond the end.
  bool seek(size_t offset) {
    if (offset > data_.size()) return false;
    pos_ = offset;
    return true;
  }
  bool skip(size_t n) {
    if (n > remaining()) return false;
    pos_ += n;
    return true;
  }

  std::optional<std::span<const uint8_t>> bytes(size_t n) {
    if (n > remaining()) return std::nullopt;
    auto out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
  }

  std::optional<uint8_t> u8() {
    if (remaining() < 1) return std::nullopt;
    return data_[pos_++];
  }
  std::optional<uint16_t> u16be() { return uint_be<uint16_t, 2>(); }
  std::optional<uint32_t> u32be() { return uint_be<uint32_t, 4>(); }
  std::optional<uint16_t> u16le() { return uint_le<uint16_t, 2>(); }
  std::optional<uint32_t> u32le() { return uint_le<uint32_t, 4>(); }
  std::optional<uint16_t> u16(bool big_endian) { return big_endian ? u16be() : u16le(); }
  std::optional<uint32_t> u32(bool big_endian) { return big_endian ? u32be() : u32le(); }

 private:
  template <class T, size_t N>
  std::optional<T> uint_be() {
    if (remaining() < N) return std::nullopt;
    T v = 0;
    for (size_t i = 0; i < N; ++i) v = static_cast<T>((v << 8) | data_[pos_ + i]);
    pos_ += N;
    return v;
  }
  template <class T, size_t N>
  std::optional<T> uint_le() {
    if (remaining() < N) return std::nullopt;
    T v = 0;
    for (size_t i = N; i-- > 0;) v = static_cast<T>((v << 8) | data_[pos_ + i]);
    pos_ += N;
    return v;
  }

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

}  // namespace iw
