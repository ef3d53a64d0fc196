/*
 * Checks a GifFrame and writes it as one complete GIF89a file. write_gif first rejects frames the
 * format cannot hold, then sizes the local colour table. It compresses the indices with
 * lzw_encode, taking the code size from the largest index actually used. It then writes, in order:
 * header, screen descriptor with a dummy 2-entry global table, graphic control extension, image
 * descriptor, padded local table, the sub-blocked LZW data and the trailer.
 */
#include "core/encode/gif/gif_writer.h"

#include <algorithm>
#include <bit>
#include <string>

#include "core/encode/gif/lzw.h"

namespace iw {

namespace {

// Width and height are stored as 16-bit little-endian fields.
constexpr uint32_t kMaxSide = 65535;
constexpr size_t kMaxPalette = 256;
constexpr size_t kSubBlock = 255;

void put_u16le(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

CoreError writer_error(std::string text) {
  return make_error(ErrorKind::EncodeFailed, std::move(text));
}

}  // namespace

// Empty data writes only the zero terminator; 600 bytes give blocks of 255, 255 and 90, then 0.
void append_sub_blocks(Bytes& out, std::span<const uint8_t> data) {
  while (!data.empty()) {
    const size_t n = std::min(data.size(), kSubBlock);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), data.begin(), data.begin() + n);
    data = data.subspan(n);
  }
  out.push_back(0);
}

Result<Bytes> write_gif(const GifFrame& f) {
  if (f.width == 0 || f.height == 0 || f.width > kMaxSide || f.height > kMaxSide) {
    return writer_error("GIF frame of " + std::to_string(f.width) + "x" + std::to_string(f.height) +
                        " pixels does not fit the format");
  }
  if (f.palette.empty() || f.palette.size() % 3 != 0) {
    return writer_error("GIF palette of " + std::to_string(f.palette.size()) +
                        " bytes is not a list of colours");
  }
  const size_t colors = f.palette.size() / 3;
  if (colors > kMaxPalette) {
    return writer_error("GIF palette has " + std::to_string(colors) + " colours, at most 256 fit");
  }
  const size_t pixels = size_t{f.width} * f.height;
  if (f.indices.size() < pixels) {
    return writer_error("GIF frame needs " + std::to_string(pixels) + " indices, got " +
                        std::to_string(f.indices.size()));
  }
  const auto indices = f.indices.first(pixels);

  // The local table holds 2^(s+1) entries, the smallest power of two >= max(P, 2).
  const unsigned size_field = std::bit_width(std::max<size_t>(colors, 2) - 1) - 1;
  // The table rounds up to a power of two: 5 colours give max(5,2) - 1 = 4, bit_width 3,
  // size_field 2, 8 entries; 1 colour gives 2 entries; 256 give 256.
  const size_t table_entries = size_t{1} << (size_field + 1);
  // The frame has at least one pixel after the side checks, so the dereference is valid; the code
  // size follows the largest index used, not the palette length.
  const uint8_t max_index = *std::max_element(indices.begin(), indices.end());
  const unsigned min_code_size = lzw_min_code_size(max_index);
  const Bytes lzw = lzw_encode(indices, min_code_size);

  Bytes out;
  // The 37 fixed bytes are header 6, screen descriptor 7, global table 6, control extension 8 and
  // image descriptor 10; the final 3 cover the last short block's length byte, the terminator and
  // the trailer.
  out.reserve(37 + 3 * table_entries + 1 + lzw.size() + lzw.size() / kSubBlock + 3);
  const uint8_t header[] = {'G', 'I', 'F', '8', '9', 'a'};
  out.insert(out.end(), std::begin(header), std::end(header));
  put_u16le(out, f.width);
  put_u16le(out, f.height);
  // Global table present, colour resolution 0, unsorted, 2 entries; background 0; aspect 0.
  out.insert(out.end(), {0x80, 0, 0});
  // The two black global entries that the 0x80 flag with size field 0 announces.
  out.insert(out.end(), 6, 0);
  // Graphic control extension: disposal 1 (leave in place), the transparency flag.
  out.insert(out.end(), {0x21, 0xF9, 0x04});
  // 0x04 puts disposal 1 in bits 2 to 4; bit 0 tells the decoder to honour the transparent index.
  out.push_back(static_cast<uint8_t>(0x04 | (f.transparent ? 0x01 : 0x00)));
  out.insert(out.end(), {0, 0});
  out.push_back(f.transparent.value_or(0));
  out.push_back(0);
  // Image descriptor at (0, 0), local table present, not interlaced, unsorted.
  out.push_back(0x2C);
  put_u16le(out, 0);
  put_u16le(out, 0);
  put_u16le(out, f.width);
  put_u16le(out, f.height);
  // Bit 7 marks a local table and the low three bits give its size as 2^(size_field + 1).
  out.push_back(static_cast<uint8_t>(0x80 | size_field));
  out.insert(out.end(), f.palette.begin(), f.palette.end());
  // Entries beyond the palette, up to the power-of-two size, are black and no index refers to
  // them.
  out.insert(out.end(), 3 * (table_entries - colors), 0);
  out.push_back(static_cast<uint8_t>(min_code_size));
  append_sub_blocks(out, lzw);
  out.push_back(0x3B);
  return out;
}

}  // namespace iw
