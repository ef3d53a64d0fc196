// Our baseline JPEG encoder against libjpeg-turbo configured alike (4:2:0,
// optimised Huffman tables, quality 80, its default integer DCT) on a
// 4000 x 3000 photograph-like RGB image. Prints the best of several runs of
// each and the ratio ours / libjpeg-turbo.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "core/encode/jpeg_encoder.h"

namespace {

// Smooth shading at several scales, fine texture, sensor-like noise and some
// hard-edged objects: roughly the statistics of a photograph.
iw::DecodedImage photo_like(uint32_t w, uint32_t h) {
  iw::DecodedImage img;
  img.layout = iw::PixelLayout::Rgb8;
  img.width = w;
  img.height = h;
  img.pixels = iw::PixelBuffer::uninitialized(size_t{w} * h * 3);
  // Fixed seed for a 32-bit linear congruential generator (unsigned arithmetic wraps modulo 2^32),
  // so every run builds the same image.
  uint32_t state = 12345;
  for (uint32_t y = 0; y < h; ++y) {
    const double fy = static_cast<double>(y) / h;
    for (uint32_t x = 0; x < w; ++x) {
      const double fx = static_cast<double>(x) / w;
      state = state * 1664525u + 1013904223u;
      // The top 8 bits of the state give 0..255, mapped linearly to -5..+5: 0 gives -5.0, 255
      // gives +5.0.
      const double noise = static_cast<double>(state >> 24) / 255.0 * 10.0 - 5.0;
      const double broad = 60.0 * std::sin(fx * 3.1 + fy * 1.7) + 40.0 * std::cos(fy * 4.3 - fx * 2.2);
      const double fine = 14.0 * std::sin(x * 0.21 + std::sin(y * 0.05) * 3.0) * std::cos(y * 0.17);
      // Objects are a disc of radius 0.18 around (0.35, 0.55) plus a bar 0.16 wide centred at fx =
      // 0.75 below fy = 0.2, in fractions of the image size.
      const bool object = std::hypot(fx - 0.35, fy - 0.55) < 0.18 || (std::fabs(fx - 0.75) < 0.08 && fy > 0.2);
      double r = 128 + broad + fine + noise, g = 118 + broad * 0.8 + fine * 0.9 + noise,
             b = 105 - broad * 0.5 + fine * 0.7 + noise;
      // Inside an object each channel is pulled toward a fixed tint, so its outline becomes a hard
      // colour edge.
      if (object) r = 0.6 * r + 90, g = 0.4 * g + 20, b = 0.5 * b + 10;
      uint8_t* p = img.pixels.data() + (size_t{y} * w + x) * 3;
      // The sums can leave 0..255, and converting such a double to uint8_t is undefined, so it is
      // clamped first.
      p[0] = static_cast<uint8_t>(std::clamp(r, 0.0, 255.0));
      p[1] = static_cast<uint8_t>(std::clamp(g, 0.0, 255.0));
      p[2] = static_cast<uint8_t>(std::clamp(b, 0.0, 255.0));
    }
  }
  return img;
}

// Returns only the compressed size; the output buffer is freed before returning.
size_t encode_turbo(const iw::DecodedImage& img, int quality) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = img.width;
  c.image_height = img.height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // jpeg_set_defaults reads in_color_space, so it must come after that field is set and before the
  // quality and Huffman settings it would overwrite.
  jpeg_set_defaults(&c);  // 4:2:0 for colour
  jpeg_set_quality(&c, quality, TRUE);
  c.optimize_coding = TRUE;
  jpeg_start_compress(&c, TRUE);
  const size_t stride = img.row_bytes();
  JSAMPROW rows[16];
  while (c.next_scanline < c.image_height) {
    // Rows are passed in batches of up to 16; for 3000 rows that is 187 full batches and a last
    // one of 8.
    const uint32_t n = std::min<uint32_t>(16, c.image_height - c.next_scanline);
    for (uint32_t i = 0; i < n; ++i) rows[i] = const_cast<uint8_t*>(img.pixels.data()) + (c.next_scanline + i) * stride;
    jpeg_write_scanlines(&c, rows, n);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  free(buf);
  return size;
}

// Deep copy, because encode_jpeg takes its image by move while src must stay intact for the later
// runs and for libjpeg-turbo.
iw::DecodedImage copy_of(const iw::DecodedImage& src) {
  iw::DecodedImage img;
  img.layout = src.layout;
  img.width = src.width;
  img.height = src.height;
  img.pixels = iw::PixelBuffer::uninitialized(src.pixels.size());
  std::copy(src.pixels.data(), src.pixels.data() + src.pixels.size(), img.pixels.data());
  return img;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  const iw::DecodedImage src = photo_like(4000, 3000);
  constexpr int kRuns = 7;
  // Seconds, started high so that the first measured run always becomes the best.
  double ours = 1e9, turbo = 1e9;
  size_t ours_bytes = 0, turbo_bytes = 0;
  for (int run = 0; run < kRuns; ++run) {
    iw::DecodedImage img = copy_of(src);  // encode_jpeg consumes its input; copy outside the timing
    auto t0 = std::chrono::steady_clock::now();
    auto r = iw::encode_jpeg(std::move(img), iw::JpegSettings{false, 80});
    ours = std::min(ours, seconds_since(t0));
    if (!r.ok()) {
      std::printf("our encoder failed: %s\n", r.error().message.c_str());
      return 1;
    }
    ours_bytes = r->size();
    t0 = std::chrono::steady_clock::now();
    // libjpeg-turbo reads src directly, so it needs no copy and its timing includes setting up and
    // destroying its compressor.
    turbo_bytes = encode_turbo(src, 80);
    turbo = std::min(turbo, seconds_since(t0));
  }
  std::printf("4000x3000 Rgb8, quality 80, 4:2:0, optimised Huffman (best of %d)\n", kRuns);
  std::printf("  ours:          %7.1f ms  %8zu bytes\n", ours * 1e3, ours_bytes);
  std::printf("  libjpeg-turbo: %7.1f ms  %8zu bytes\n", turbo * 1e3, turbo_bytes);
  // Below 1 means our encoder was faster.
  std::printf("  ratio ours / libjpeg-turbo: %.2f\n", ours / turbo);
  return 0;
}
