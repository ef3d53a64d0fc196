/*
 * Frames PNG chunks as big-endian length, type, data and a CRC-32 of type and data; IdatWriter
 * sends each full buffer as one IDAT chunk, and flush() sends the remainder.
 */
#include "core/encode/png_chunks.h"

#include "core/encode/zlib_stream.h"

namespace iw {

namespace {

void put_u32be(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

void append_png_chunk(Bytes& out, const char* type, const uint8_t* data, uint32_t length) {
  uint8_t header[8];
  put_u32be(header, length);
  for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<uint8_t>(type[i]);
  // The type's offset is kept rather than a pointer, since the inserts may reallocate `out`.
  const size_t type_at = out.size() + 4;
  out.insert(out.end(), header, header + 8);
  if (length) out.insert(out.end(), data, data + length);
  // The CRC covers the type and the data, not the length.
  uint8_t crc[4];
  put_u32be(crc, crc32_of(out.data() + type_at, 4 + size_t{length}));
  out.insert(out.end(), crc, crc + 4);
}

void IdatWriter::advance(size_t n) {
  fill_ += n;
  // Sending a chunk exactly when full gives every IDAT chunk but the last IDAT_CHUNK_LEN bytes.
  if (fill_ == IDAT_CHUNK_LEN) flush();
}

void IdatWriter::flush() {
  // An empty buffer makes no chunk, so a repeated flush adds nothing.
  if (fill_ == 0) return;
  append_png_chunk(out_, "IDAT", buffer_, static_cast<uint32_t>(fill_));
  fill_ = 0;
}

}  // namespace iw
