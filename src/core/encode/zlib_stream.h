#pragma once
// The zlib compressor (deflate in a zlib wrapper) and CRC-32, for the PNG writer.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/encode/png_chunks.h"
#include "core/protocol/core_error.h"

namespace iw {

// The PNG CRC-32 of `n` bytes (reflected polynomial EDB88320, complemented).
uint32_t crc32_of(const uint8_t* data, size_t n);

// A zlib stream fed in pieces and finished once; its output goes into an
// IdatWriter. Allocates zlib's state through the process allocator.
class ZlibCompressor {
 public:
  ZlibCompressor();
  ~ZlibCompressor();
  ZlibCompressor(const ZlibCompressor&) = delete;
  ZlibCompressor& operator=(const ZlibCompressor&) = delete;

  // `level` 0 writes stored blocks only; 1 to 9 trade speed for size.
  // `total_in` is the exact number of bytes that will be fed: a small stream
  // gets a small window, which saves memory and changes nothing else.
  Result<void> start(int level, uint64_t total_in);
  Result<void> write(const uint8_t* data, size_t n, IdatWriter& out);
  Result<void> finish(IdatWriter& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace iw
