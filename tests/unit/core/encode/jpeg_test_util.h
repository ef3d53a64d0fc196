#pragma once
// Shared by the JPEG encoder tests: a marker-segment reader, a decoder over
// the system libjpeg-turbo that also reports warnings and the stored
// quantisation tables, synthetic images and PSNR.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "core/encode/jpeg_tables.h"
#include "core/types.h"
#include "support/libjpeg_error.h"

namespace iwtest {

struct Segment {
  uint8_t marker = 0;         // the byte after 0xFF
  std::vector<uint8_t> body;  // without the marker and the length field
  size_t entropy_bytes = 0;   // for SOS: bytes of entropy-coded data that follow
};

// Splits a JPEG file into its marker segments; returns false when the
// structure is broken (a length past the end, a stray byte between segments).
inline bool read_segments(const std::vector<uint8_t>& f, std::vector<Segment>& out) {
  size_t p = 0;
  while (p + 1 < f.size()) {
    if (f[p] != 0xFF) return false;
    Segment s;
    s.marker = f[p + 1];
    p += 2;
    if (s.marker == 0xD8 || s.marker == 0xD9) {
      out.push_back(s);
      if (s.marker == 0xD9) return p == f.size();
      continue;
    }
    if (p + 2 > f.size()) return false;
    const size_t len = (size_t{f[p]} << 8) | f[p + 1];
    if (len < 2 || p + len > f.size()) return false;
    s.body.assign(f.begin() + static_cast<long>(p) + 2, f.begin() + static_cast<long>(p + len));
    p += len;
    if (s.marker == 0xDA) {
      const size_t start = p;
      // Entropy-coded data runs to the next marker that is not a stuffed 0x00.
      while (p + 1 < f.size() && !(f[p] == 0xFF && f[p + 1] != 0x00)) p += f[p] == 0xFF ? 2 : 1;
      s.entropy_bytes = p - start;
    }
    out.push_back(std::move(s));
  }
  return false;
}

struct DecodedJpeg {
  bool ok = false;
  std::string error;
  int width = 0, height = 0, components = 0;
  bool progressive = false;
  long warnings = 0;
  std::vector<uint8_t> pixels;
  std::vector<std::vector<unsigned>> quant;  // stored tables, row-major, by slot
  std::vector<int> quant_slot;               // per component
};

// Decodes with libjpeg-turbo (grey stays grey, colour becomes RGB).
inline DecodedJpeg decode_jpeg(const std::vector<uint8_t>& file) {
  DecodedJpeg out;
  jpeg_decompress_struct d{};
  LibjpegError err;
  d.err = err.install();
  std::vector<uint8_t>& pixels = out.pixels;
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_decompress(&d);
    out.ok = false;
    out.error = err.message;
    return out;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&d, TRUE);
  out.progressive = d.progressive_mode;
  for (int t = 0; t < NUM_QUANT_TBLS; ++t) {
    if (!d.quant_tbl_ptrs[t]) break;
    out.quant.emplace_back(d.quant_tbl_ptrs[t]->quantval, d.quant_tbl_ptrs[t]->quantval + 64);
  }
  for (int c = 0; c < d.num_components; ++c) out.quant_slot.push_back(d.comp_info[c].quant_tbl_no);
  if (d.num_components == 3) d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  out.width = static_cast<int>(d.output_width);
  out.height = static_cast<int>(d.output_height);
  out.components = d.output_components;
  pixels.resize(static_cast<size_t>(out.width) * out.height * out.components);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = pixels.data() + size_t{d.output_scanline} * out.width * out.components;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  out.warnings = err.mgr.num_warnings;
  jpeg_destroy_decompress(&d);
  out.ok = true;
  return out;
}

// libjpeg-turbo's own baseline encode with optimised Huffman codes (4:2:0 for
// colour, the integer DCT): the reference our encoders are measured against.
// With `table`, that table in both quantisation slots; otherwise libjpeg's
// tables at `quality`.
inline iw::Bytes libjpeg_baseline(const iw::DecodedImage& img, int quality,
                                  const iw::QuantTable* table = nullptr) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = img.width;
  c.image_height = img.height;
  const bool grey = img.layout == iw::PixelLayout::L8;
  c.input_components = grey ? 1 : 3;
  c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  if (table) {
    unsigned int t[64];
    std::copy(table->begin(), table->end(), t);
    jpeg_add_quant_table(&c, 0, t, 100, TRUE);
    jpeg_add_quant_table(&c, 1, t, 100, TRUE);
  } else {
    jpeg_set_quality(&c, quality, TRUE);
  }
  c.optimize_coding = TRUE;
  c.dct_method = JDCT_ISLOW;
  jpeg_start_compress(&c, TRUE);
  const size_t stride = img.row_bytes();
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(img.pixels.data()) + c.next_scanline * stride;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  iw::Bytes out(buf, buf + size);
  jpeg_destroy_compress(&c);
  std::free(buf);
  return out;
}

// A deterministic photograph-like image: smooth shading, texture, noise and
// a few hard edges in colour.
inline iw::DecodedImage synthetic_image(uint32_t w, uint32_t h, bool grey, uint32_t seed = 1) {
  iw::DecodedImage img;
  img.layout = grey ? iw::PixelLayout::L8 : iw::PixelLayout::Rgb8;
  img.width = w;
  img.height = h;
  const size_t ch = grey ? 1 : 3;
  img.pixels = iw::PixelBuffer::uninitialized(size_t{w} * h * ch);
  uint32_t state = seed * 2654435761u + 12345u;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      state = state * 1664525u + 1013904223u;
      const double noise = static_cast<double>(state >> 24) / 255.0 * 12.0 - 6.0;
      const double fx = static_cast<double>(x) / w, fy = static_cast<double>(y) / h;
      const double shade = 40.0 * std::sin(fx * 7.0 + fy * 3.0) + 30.0 * std::cos(fy * 11.0 - fx * 2.0);
      const bool patch = ((x / 23) + (y / 17)) % 5 == 0;
      double c[3] = {120 + shade + 90 * fx, 110 + shade * 0.8 + 70 * fy, 100 - shade * 0.6 + 60 * (1 - fx)};
      if (patch) c[0] = 230, c[1] = 40, c[2] = 60;
      uint8_t* p = img.pixels.data() + (size_t{y} * w + x) * ch;
      for (size_t k = 0; k < ch; ++k) {
        const double v = (grey ? (c[0] + c[1] + c[2]) / 3 : c[k]) + noise;
        p[k] = static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
      }
    }
  }
  return img;
}

inline iw::DecodedImage copy_image(const iw::DecodedImage& src) {
  iw::DecodedImage img;
  img.layout = src.layout;
  img.width = src.width;
  img.height = src.height;
  img.pixels = iw::PixelBuffer::uninitialized(src.pixels.size());
  std::copy(src.pixels.data(), src.pixels.data() + src.pixels.size(), img.pixels.data());
  return img;
}

inline double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    se += d * d;
  }
  if (se == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / se);
}

}  // namespace iwtest
