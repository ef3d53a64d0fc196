#pragma once
// PNG chunk framing: length, type, data, CRC-32 of type and data.

#include <cstddef>
#include <cstdint>

#include "core/types.h"

namespace iw {

// Every IDAT chunk but the last carries exactly this many bytes of the zlib
// stream; the last carries the remaining 1 to IDAT_CHUNK_LEN.
inline constexpr size_t IDAT_CHUNK_LEN = 4096;

// Appends one chunk with a 4-letter `type` (length below 2^31).
void append_png_chunk(Bytes& out, const char* type, const uint8_t* data, uint32_t length);

// Collects the zlib stream in a buffer of IDAT_CHUNK_LEN bytes and appends an
// IDAT chunk to `out` each time it fills. A compressor writes straight into
// space() (space_left() bytes) and reports what it wrote with advance().
class IdatWriter {
 public:
  explicit IdatWriter(Bytes& out) : out_(out) {}
  IdatWriter(const IdatWriter&) = delete;
  IdatWriter& operator=(const IdatWriter&) = delete;

  uint8_t* space() { return buffer_ + fill_; }
  size_t space_left() const { return IDAT_CHUNK_LEN - fill_; }
  // `n` is at most space_left(); a full buffer goes out at once.
  void advance(size_t n);
  // Writes the bytes still held (nothing when none are).
  void flush();

 private:
  Bytes& out_;
  size_t fill_ = 0;
  uint8_t buffer_[IDAT_CHUNK_LEN];
};

}  // namespace iw
