#pragma once
// Image helpers of the output e2e tests: plain inputs made in memory (PNG with
// an optional iCCP chunk, JPEG with an optional ICC profile), readers for the
// worker's replies (PNG, JPEG, WebP; GIF through gif_file_reader.h), request
// and reply JSON, and a worker session that checks the process ends cleanly.

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/libjpeg_error.h"

#include "worker_harness.h"

namespace iwtest {

using iwc::Bytes;

// 8-bit pixels, channels interleaved: 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA.
struct Image {
  uint32_t width = 0, height = 0;
  int channels = 0;
  Bytes px;

  Image() = default;
  Image(uint32_t w, uint32_t h, int c) : width(w), height(h), channels(c), px(size_t{w} * h * c) {}
  uint8_t* at(uint32_t x, uint32_t y) { return &px[(size_t{y} * width + x) * channels]; }
  const uint8_t* at(uint32_t x, uint32_t y) const { return &px[(size_t{y} * width + x) * channels]; }
};

inline Bytes fixture(const std::string& path) {
  auto bytes = iwc::read_file(std::string(IW_FIXTURES_DIR) + "/" + path);
  EXPECT_TRUE(bytes) << "missing fixture " << path;
  return bytes ? *bytes : Bytes{};
}

// A deterministic byte sequence (xorshift), for noise images.
class Noise {
 public:
  explicit Noise(uint32_t seed) : s_(seed | 1) {}
  uint8_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 17;
    s_ ^= s_ << 5;
    return static_cast<uint8_t>(s_ >> 11);
  }

 private:
  uint32_t s_;
};

// A photograph-like picture: smooth gradients with some texture, every channel
// different, alpha (when present) a soft diagonal ramp from 0 to 255.
inline Image photo_like(uint32_t w, uint32_t h, int channels, uint32_t seed = 7) {
  Image im(w, h, channels);
  Noise noise(seed);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = im.at(x, y);
      const int t = static_cast<int>(noise.next() % 17) - 8;
      const int r = static_cast<int>(x * 255 / (w > 1 ? w - 1 : 1)) + t;
      const int g = static_cast<int>(y * 255 / (h > 1 ? h - 1 : 1)) - t;
      const int b = static_cast<int>((x + y) * 255 / (w + h)) / 2 + 64 + t;
      auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
      const uint8_t alpha = clamp(static_cast<int>((x + y) * 255 / (w + h > 2 ? w + h - 2 : 1)));
      switch (channels) {
        case 1: p[0] = clamp((r + g) / 2); break;
        case 2: p[0] = clamp((r + g) / 2), p[1] = alpha; break;
        case 3: p[0] = clamp(r), p[1] = clamp(g), p[2] = clamp(b); break;
        default: p[0] = clamp(r), p[1] = clamp(g), p[2] = clamp(b), p[3] = alpha; break;
      }
    }
  }
  return im;
}

// ---- PNG ----------------------------------------------------------------

namespace detail {
inline void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
inline void png_quiet(png_structp, png_const_charp) {}
inline void png_append(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
inline void png_no_flush(png_structp) {}
}  // namespace detail

// Writes `im` as an 8-bit PNG of its own colour type, with an iCCP chunk
// holding `icc` when given (libpng checks the profile it is handed, so only
// well-formed profiles reach the file this way).
inline Bytes encode_png(const Image& im, const Bytes* icc = nullptr) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, detail::png_fail, detail::png_quiet);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write the test input";
    return {};
  }
  static constexpr int kTypes[5] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                    PNG_COLOR_TYPE_RGBA};
  png_set_write_fn(png, &out, detail::png_append, detail::png_no_flush);
  png_set_IHDR(png, info, im.width, im.height, 8, kTypes[im.channels], PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (icc) {
    png_set_iCCP(png, info, "icc", PNG_COMPRESSION_TYPE_BASE, icc->data(), static_cast<png_uint_32>(icc->size()));
  }
  png_write_info(png, info);
  for (uint32_t y = 0; y < im.height; ++y) png_write_row(png, im.at(0, y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Reads a PNG in its own channel count (1 to 4).
inline Image decode_png(const Bytes& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    ADD_FAILURE() << "libpng: " << image.message;
    return {};
  }
  image.format &= PNG_FORMAT_FLAG_ALPHA | PNG_FORMAT_FLAG_COLOR;  // 8-bit, no colour map
  Image im(image.width, image.height, static_cast<int>(PNG_IMAGE_SAMPLE_CHANNELS(image.format)));
  if (!png_image_finish_read(&image, nullptr, im.px.data(), 0, nullptr)) {
    ADD_FAILURE() << "libpng: " << image.message;
    return {};
  }
  return im;
}

// ---- JPEG ---------------------------------------------------------------

// Writes `im` (1 or 3 channels) as a baseline JPEG without chroma subsampling,
// with `icc` as its ICC profile when given (split over APP2 markers). With
// `keep_rgb` colour is stored as R, G, B components instead of YCbCr, so that
// flat 8 x 8 blocks at quality 100 decode to exactly their colour.
inline Bytes encode_jpeg(const Image& im, int quality, const Bytes* icc = nullptr, bool keep_rgb = false) {
  jpeg_compress_struct c{};
  LibjpegError err;
  c.err = err.install();
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    std::free(mem);
    ADD_FAILURE() << "libjpeg could not write the test input: " << err.message;
    return {};
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = im.width;
  c.image_height = im.height;
  c.input_components = im.channels;
  c.in_color_space = im.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (keep_rgb && im.channels == 3) jpeg_set_colorspace(&c, JCS_RGB);
  for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  jpeg_start_compress(&c, TRUE);
  if (icc) jpeg_write_icc_profile(&c, icc->data(), static_cast<unsigned>(icc->size()));
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(im.at(0, c.next_scanline));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(mem, mem + size);
  std::free(mem);
  return out;
}

// The SOF marker of a JPEG file (0 when the segments before it are broken).
inline uint8_t frame_marker(const Bytes& f) {
  size_t p = 2;
  while (p + 4 <= f.size() && f[p] == 0xFF) {
    const uint8_t m = f[p + 1];
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) return m;
    if (m == 0xDA) return 0;
    p += 2 + ((size_t{f[p + 2]} << 8) | f[p + 3]);
  }
  return 0;
}

struct JpegFile {
  bool ok = false;
  std::string error;
  Image image;  // 1 or 3 channels, as stored
  bool progressive = false;
  uint8_t sof = 0;  // the frame marker: 0xC0 baseline, 0xC2 progressive...
  long warnings = 0;
  std::vector<std::vector<unsigned>> quant;  // the stored tables by slot, natural order
};

inline JpegFile decode_jpeg(const Bytes& file) {
  JpegFile out;
  jpeg_decompress_struct d{};
  LibjpegError err;
  d.err = err.install();
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    out.ok = false;
    out.error = err.message;
    return out;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&d, TRUE);
  out.progressive = d.progressive_mode;
  out.sof = frame_marker(file);
  for (int slot = 0; slot < NUM_QUANT_TBLS; ++slot) {
    if (!d.quant_tbl_ptrs[slot]) break;
    out.quant.emplace_back(d.quant_tbl_ptrs[slot]->quantval, d.quant_tbl_ptrs[slot]->quantval + DCTSIZE2);
  }
  jpeg_start_decompress(&d);
  out.image = Image(d.output_width, d.output_height, d.output_components);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = out.image.at(0, d.output_scanline);
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  out.warnings = err.mgr.num_warnings;
  jpeg_destroy_decompress(&d);
  out.ok = true;
  return out;
}

// ---- WebP ---------------------------------------------------------------

struct WebpFile {
  bool ok = false;
  int width = 0, height = 0;
  bool has_alpha = false;
  bool lossless = false;  // the bitstream is VP8L
  Image rgba;             // always 4 channels
};

inline WebpFile decode_webp(const Bytes& file) {
  WebpFile out;
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(file.data(), file.size(), &f) != VP8_STATUS_OK) return out;
  out.width = f.width;
  out.height = f.height;
  out.has_alpha = f.has_alpha;
  out.lossless = f.format == 2;
  out.rgba = Image(f.width, f.height, 4);
  out.ok = WebPDecodeRGBAInto(file.data(), file.size(), out.rgba.px.data(), out.rgba.px.size(),
                              static_cast<int>(f.width * 4)) != nullptr;
  return out;
}

// ---- requests and replies -----------------------------------------------

inline std::string transform_json(const std::string& options) { return R"({"transform":{)" + options + "}}"; }

inline std::string transform_reply(const std::string& format, uint32_t width, uint32_t height, int channels) {
  return R"({"type":"transform","meta":{"format":")" + format + R"(","width":)" + std::to_string(width) +
         R"(,"height":)" + std::to_string(height) + R"(,"channels":)" + std::to_string(channels) + "}}";
}

// One worker for a test. Every transform must send its progress frame; at the
// end the worker must still be serving, end with status 0 when its input
// closes, and have written nothing on standard error.
class Session {
 public:
  Session() : w_(start_worker()) {}
  ~Session() {
    w_->close_stdin();
    EXPECT_EQ(w_->wait(), 0);
    EXPECT_EQ(w_->stderr_text(), "");
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  iwc::Frame transform(const Bytes& image, const std::string& options) {
    bool progress = false;
    iwc::Frame reply = round_trip(*w_, image, transform_json(options), &progress);
    EXPECT_TRUE(progress) << options;
    return reply;
  }
  iwc::Frame metadata(const Bytes& image) { return round_trip(*w_, image, R"({"metadata":{}})"); }

 private:
  std::unique_ptr<iwc::WorkerProcess> w_;
};

// Largest difference between two equally shaped byte runs (256 when the
// shapes differ).
inline int max_abs_diff(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
  return worst;
}

}  // namespace iwtest
