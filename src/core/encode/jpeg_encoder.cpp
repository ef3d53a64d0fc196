#include "core/encode/jpeg_encoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/encode/jpeg_color.h"
#include "core/encode/jpeg_dct.h"
#include "core/encode/jpeg_huffman.h"
#include "core/encode/jpeg_tables.h"

namespace iw {

namespace {

// Baseline JPEG stores sizes in 16 bits; the dispatch allows at most 65500.
constexpr uint32_t kMaxSide = 65500;

// The block store: written once front to back, then read twice. (Large
// blocks of the process allocator come on transparent huge pages, which keeps
// the first touch of a large store cheap.)
using BlockStore = std::unique_ptr<uint8_t[]>;

BlockStore make_block_store(size_t bytes) { return BlockStore(new uint8_t[bytes]); }

// One component of the frame and its store of quantised blocks (coded blocks
// only: ceil(component width / 8) x ceil(component height / 8)).
struct Component {
  uint8_t id;
  uint8_t sampling;     // H * 16 + V
  uint8_t quant_table;  // also the Huffman table number
  size_t blocks_wide;
  size_t blocks_high;
  int16_t* coefs;   // 64 per block, zigzag order
  uint64_t* masks;  // one non-zero mask per block
  size_t blocks() const { return blocks_wide * blocks_high; }
};

// Appends marker segments at out[length], growing `out` when needed.
class SegmentWriter {
 public:
  SegmentWriter(Bytes& out, size_t& length) : out_(out), length_(length) {}
  void bytes(std::initializer_list<uint8_t> b) {
    room(b.size());
    for (uint8_t v : b) out_[length_++] = v;
  }
  void u8(uint32_t v) { bytes({static_cast<uint8_t>(v)}); }
  void u16(uint32_t v) { bytes({static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}); }

 private:
  void room(size_t n) {
    if (out_.size() - length_ < n) out_.resize(std::max(out_.size() * 2, length_ + n + 1024));
  }
  Bytes& out_;
  size_t& length_;
};

void write_headers(SegmentWriter& w, uint32_t width, uint32_t height, const Component* comps, size_t n,
                   const QuantTable (&quant)[2]) {
  w.bytes({0xFF, 0xD8});
  // JFIF 1.02, no density unit, 1 x 1, no thumbnail.
  w.bytes({0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x02, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00});
  w.bytes({0xFF, 0xC0});
  w.u16(static_cast<uint32_t>(8 + 3 * n));
  w.u8(8);
  w.u16(height);
  w.u16(width);
  w.u8(static_cast<uint32_t>(n));
  for (size_t c = 0; c < n; ++c) w.bytes({comps[c].id, comps[c].sampling, comps[c].quant_table});
  // Both tables, also for grey images, which use table 0 only.
  for (uint8_t t = 0; t < 2; ++t) {
    w.bytes({0xFF, 0xDB, 0x00, 0x43, t});
    for (int k = 0; k < 64; ++k) w.u8(quant[t][kJpegNaturalOrder[k]]);
  }
}

void write_dht(SegmentWriter& w, uint8_t class_and_number, const HuffmanTable& t) {
  w.bytes({0xFF, 0xC4});
  w.u16(19u + t.count);
  w.u8(class_and_number);
  for (int l = 1; l <= 16; ++l) w.u8(t.bits[l]);
  for (size_t i = 0; i < t.count; ++i) w.u8(t.values[i]);
}

void write_sos(SegmentWriter& w, const Component& c) {
  const uint8_t tables = c.quant_table == 0 ? 0x00 : 0x11;
  w.bytes({0xFF, 0xDA, 0x00, 0x08, 0x01, c.id, tables, 0x00, 0x3F, 0x00});
}

// Grey: 8-row strips copied (or read in place) and extended to whole blocks.
void transform_grey(const DecodedImage& image, const Component& c, const QuantDivisors& divisors) {
  const uint32_t w = image.width, h = image.height;
  const size_t stride = c.blocks_wide * 8;
  const uint8_t* src = image.pixels.data();
  std::unique_ptr<uint8_t[]> strip(new uint8_t[stride * 8]);
  for (size_t br = 0; br < c.blocks_high; ++br) {
    const size_t top = br * 8;
    int16_t* coefs = c.coefs + br * c.blocks_wide * 64;
    uint64_t* masks = c.masks + br * c.blocks_wide;
    if (w == stride && top + 8 <= h) {
      fdct_quantize_row(src + top * w, w, c.blocks_wide, divisors, coefs, masks);
      continue;
    }
    for (size_t r = 0; r < 8; ++r) {
      const uint8_t* row = src + std::min<size_t>(top + r, h - 1) * w;
      uint8_t* dst = strip.get() + r * stride;
      std::memcpy(dst, row, w);
      std::memset(dst + w, row[w - 1], stride - w);
    }
    fdct_quantize_row(strip.get(), stride, c.blocks_wide, divisors, coefs, masks);
  }
}

// Colour: 16-row strips converted to Y, Cb and Cr (chroma averaged 2 x 2),
// edges extended, then one chroma block row and up to two luma block rows.
void transform_colour(const DecodedImage& image, const Component (&c)[3], const QuantDivisors& luma,
                      const QuantDivisors& chroma) {
  const uint32_t w = image.width, h = image.height;
  const size_t row_bytes = size_t{w} * 3;
  const size_t padded = (size_t{w} + 15) / 16 * 16;
  const size_t half = padded / 2;
  const uint8_t* src = image.pixels.data();
  std::unique_ptr<uint8_t[]> ys(new uint8_t[padded * 16]);
  std::unique_ptr<uint8_t[]> cbs(new uint8_t[half * 8]);
  std::unique_ptr<uint8_t[]> crs(new uint8_t[half * 8]);
  for (size_t s = 0; s < c[1].blocks_high; ++s) {
    for (size_t p = 0; p < 8; ++p) {
      const size_t r0 = std::min<size_t>(16 * s + 2 * p, h - 1);
      const size_t r1 = std::min<size_t>(16 * s + 2 * p + 1, h - 1);
      rgb_to_ycc420_rows(src + r0 * row_bytes, src + r1 * row_bytes, w, ys.get() + 2 * p * padded,
                         ys.get() + (2 * p + 1) * padded, cbs.get() + p * half, crs.get() + p * half);
    }
    for (size_t i = 0; i < 2 && 2 * s + i < c[0].blocks_high; ++i) {
      const size_t br = 2 * s + i;
      fdct_quantize_row(ys.get() + i * 8 * padded, padded, c[0].blocks_wide, luma,
                        c[0].coefs + br * c[0].blocks_wide * 64, c[0].masks + br * c[0].blocks_wide);
    }
    fdct_quantize_row(cbs.get(), half, c[1].blocks_wide, chroma, c[1].coefs + s * c[1].blocks_wide * 64,
                      c[1].masks + s * c[1].blocks_wide);
    fdct_quantize_row(crs.get(), half, c[2].blocks_wide, chroma, c[2].coefs + s * c[2].blocks_wide * 64,
                      c[2].masks + s * c[2].blocks_wide);
  }
}

}  // namespace

DecodedImage flatten_alpha(DecodedImage image) {
  if (image.layout != PixelLayout::La8 && image.layout != PixelLayout::Rgba8) return image;
  const bool grey = image.layout == PixelLayout::La8;
  const size_t in_channels = grey ? 2 : 4;
  // A short buffer yields a short result, which the encoder then refuses.
  const size_t pixels = std::min(size_t{image.width} * image.height, image.pixels.size() / in_channels);
  PixelBuffer out = PixelBuffer::uninitialized(pixels * (in_channels - 1));
  const uint8_t* s = image.pixels.data();
  uint8_t* d = out.data();
  // (c * a + 127) div 255 is c * a / 255 rounded to nearest (255 is odd, so
  // never a tie): the colour over black.
  if (grey) {
    for (size_t i = 0; i < pixels; ++i) {
      const uint32_t a = s[2 * i + 1];
      d[i] = static_cast<uint8_t>((s[2 * i] * a + 127) / 255);
    }
  } else {
    for (size_t i = 0; i < pixels; ++i) {
      const uint32_t a = s[4 * i + 3];
      d[3 * i + 0] = static_cast<uint8_t>((s[4 * i + 0] * a + 127) / 255);
      d[3 * i + 1] = static_cast<uint8_t>((s[4 * i + 1] * a + 127) / 255);
      d[3 * i + 2] = static_cast<uint8_t>((s[4 * i + 2] * a + 127) / 255);
    }
  }
  image.pixels = std::move(out);
  image.layout = grey ? PixelLayout::L8 : PixelLayout::Rgb8;
  image.color = ColorTag{};
  return image;
}

uint32_t jpeg_quality_scale(uint32_t quality) {
  const uint32_t q = std::clamp<uint32_t>(quality, 1, 100);
  return q < 50 ? 5000 / q : 200 - 2 * q;
}

Result<Bytes> encode_jpeg(DecodedImage image, const JpegSettings& settings) {
  const uint32_t w = image.width, h = image.height;
  if (image.layout != PixelLayout::L8 && image.layout != PixelLayout::Rgb8)
    return make_error(ErrorKind::EncodeFailed, "JPEG encoder: input must be grey or RGB with 8-bit samples");
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide)
    return make_error(ErrorKind::EncodeFailed,
                      "JPEG encoder: " + std::to_string(w) + "x" + std::to_string(h) + " is not a valid size");
  const bool grey = image.layout == PixelLayout::L8;
  const size_t channels = grey ? 1 : 3;
  if (image.pixels.size() != size_t{w} * h * channels)
    return make_error(ErrorKind::EncodeFailed, "JPEG encoder: the pixel buffer does not match the image size");

  const uint32_t scale = jpeg_quality_scale(settings.quality);
  const QuantTable quant[2] = {scale_quant_table(kAnnexKLuminance, scale),
                               scale_quant_table(kAnnexKChrominance, scale)};
  const QuantDivisors divisors[2] = {make_quant_divisors(quant[0]), make_quant_divisors(quant[1])};

  // Components and their coded block counts (sides <= 65500, so every count
  // and product below fits size_t with room to spare).
  Component comps[3];
  size_t n = 0;
  if (grey) {
    comps[n++] = {0, 0x11, 0, (w + 7u) / 8, (h + 7u) / 8, nullptr, nullptr};
  } else {
    const size_t cw = (w + 1u) / 2, ch = (h + 1u) / 2;
    comps[n++] = {0, 0x22, 0, (w + 7u) / 8, (h + 7u) / 8, nullptr, nullptr};
    comps[n++] = {1, 0x11, 1, (cw + 7) / 8, (ch + 7) / 8, nullptr, nullptr};
    comps[n++] = {2, 0x11, 1, (cw + 7) / 8, (ch + 7) / 8, nullptr, nullptr};
  }
  size_t total_blocks = 0;
  for (size_t c = 0; c < n; ++c) total_blocks += comps[c].blocks();
  // 128 bytes of coefficients and an 8-byte mask per block, in one store.
  BlockStore store = make_block_store(total_blocks * (64 * sizeof(int16_t) + sizeof(uint64_t)));
  auto* coef_base = reinterpret_cast<int16_t*>(store.get());
  auto* mask_base = reinterpret_cast<uint64_t*>(store.get() + total_blocks * 64 * sizeof(int16_t));
  for (size_t c = 0, offset = 0; c < n; offset += comps[c].blocks(), ++c) {
    comps[c].coefs = coef_base + offset * 64;
    comps[c].masks = mask_base + offset;
  }

  if (grey) {
    transform_grey(image, comps[0], divisors[0]);
  } else {
    const Component(&colour)[3] = comps;
    transform_colour(image, colour, divisors[0], divisors[1]);
  }
  image.pixels.reset();  // the blocks hold everything from here on

  // Huffman tables optimised over all blocks of the components sharing them.
  const size_t table_count = grey ? 1 : 2;
  SymbolCounts counts[2];
  for (size_t c = 0; c < n; ++c)
    count_scan_symbols(comps[c].coefs, comps[c].masks, comps[c].blocks(), counts[comps[c].quant_table]);
  HuffmanTable dc_tables[2], ac_tables[2];
  HuffmanCodes dc_codes[2], ac_codes[2];
  uint64_t scan_bits = 0;
  for (size_t t = 0; t < table_count; ++t) {
    dc_tables[t] = build_huffman_table(counts[t].dc);
    ac_tables[t] = build_huffman_table(counts[t].ac);
    dc_codes[t] = huffman_codes(dc_tables[t]);
    ac_codes[t] = huffman_codes(ac_tables[t]);
    scan_bits += coded_bits(counts[t].dc, counts[t].ac, dc_codes[t], ac_codes[t]);
  }

  // The coded size is known now, up to byte stuffing (about 1 byte in 256 of
  // dense data) and padding; size the output once so it rarely grows.
  const size_t estimate = static_cast<size_t>(scan_bits / 8);
  Bytes out(estimate + estimate / 128 + 4096);
  size_t length = 0;
  SegmentWriter segments(out, length);
  write_headers(segments, w, h, comps, n, quant);
  for (size_t t = 0; t < table_count; ++t) {
    write_dht(segments, static_cast<uint8_t>(0x00 | t), dc_tables[t]);
    write_dht(segments, static_cast<uint8_t>(0x10 | t), ac_tables[t]);
  }
  for (size_t c = 0; c < n; ++c) {
    write_sos(segments, comps[c]);
    const size_t t = comps[c].quant_table;
    encode_scan(comps[c].coefs, comps[c].masks, comps[c].blocks(), dc_codes[t], ac_codes[t], out, length);
  }
  segments.bytes({0xFF, 0xD9});
  out.resize(length);
  return out;
}

}  // namespace iw
