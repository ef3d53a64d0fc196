#include "core/encode/zlib_stream.h"

#include <zlib.h>

#include <string>

namespace iw {

uint32_t crc32_of(const uint8_t* data, size_t n) {
  uLong crc = crc32_z(0, Z_NULL, 0);
  return static_cast<uint32_t>(crc32_z(crc, data, n));
}

struct ZlibCompressor::State {
  z_stream stream{};
  bool started = false;
};

namespace {

CoreError zlib_error(const z_stream& s, int code) {
  std::string text = "zlib: ";
  text += s.msg ? s.msg : zError(code);
  return make_error(ErrorKind::EncodeFailed, std::move(text));
}

}  // namespace

ZlibCompressor::ZlibCompressor() : state_(std::make_unique<State>()) {}

ZlibCompressor::~ZlibCompressor() {
  if (state_->started) deflateEnd(&state_->stream);
}

Result<void> ZlibCompressor::start(int level, uint64_t total_in) {
  // The smallest window (2^9 .. 2^15 bytes) that still spans the whole input:
  // matches can never reach further back than that anyway. The hash table and
  // the literal buffer shrink with it (memory level 3 .. 9), so a small image
  // does not pay for zlib's full-size state.
  int window_bits = 9;
  while (window_bits < 15 && (uint64_t{1} << window_bits) < total_in) ++window_bits;
  const int mem_level = window_bits - 6;
  // The default strategy, not the filtered one: on filtered photographs it
  // measured both faster and smaller at level 6.
  const int code = deflateInit2(&state_->stream, level, Z_DEFLATED, window_bits, mem_level, Z_DEFAULT_STRATEGY);
  if (code != Z_OK) return zlib_error(state_->stream, code);
  state_->started = true;
  return {};
}

Result<void> ZlibCompressor::write(const uint8_t* data, size_t n, IdatWriter& out) {
  z_stream& s = state_->stream;
  while (n > 0) {
    // zlib counts input in 32-bit units; longer rows go in pieces.
    const size_t piece = n < (size_t{1} << 30) ? n : (size_t{1} << 30);
    s.next_in = const_cast<Bytef*>(data);
    s.avail_in = static_cast<uInt>(piece);
    while (s.avail_in > 0) {
      s.next_out = out.space();
      s.avail_out = static_cast<uInt>(out.space_left());
      const int code = deflate(&s, Z_NO_FLUSH);
      // With input and output space both available deflate always progresses,
      // so anything but Z_OK is a failure, never a reason to wait.
      if (code != Z_OK) return zlib_error(s, code);
      out.advance(out.space_left() - s.avail_out);
    }
    data += piece;
    n -= piece;
  }
  return {};
}

Result<void> ZlibCompressor::finish(IdatWriter& out) {
  z_stream& s = state_->stream;
  s.next_in = Z_NULL;
  s.avail_in = 0;
  for (;;) {
    s.next_out = out.space();
    s.avail_out = static_cast<uInt>(out.space_left());
    const int code = deflate(&s, Z_FINISH);
    out.advance(out.space_left() - s.avail_out);
    if (code == Z_STREAM_END) return {};
    if (code != Z_OK) return zlib_error(s, code);
  }
}

}  // namespace iw
