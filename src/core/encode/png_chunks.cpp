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
  const size_t at = out.size();
  out.resize(at + 12 + size_t{length});
  uint8_t* p = out.data() + at;
  put_u32be(p, length);
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(type[i]);
  if (length) std::copy(data, data + length, p + 8);
  // The CRC covers the type and the data, not the length.
  put_u32be(p + 8 + length, crc32_of(p + 4, 4 + size_t{length}));
}

void IdatWriter::advance(size_t n) {
  fill_ += n;
  if (fill_ == IDAT_CHUNK_LEN) flush();
}

void IdatWriter::flush() {
  if (fill_ == 0) return;
  append_png_chunk(out_, "IDAT", buffer_, static_cast<uint32_t>(fill_));
  fill_ = 0;
}

}  // namespace iw
