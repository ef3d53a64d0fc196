// Our PNG writer against libpng on the same 2000 x 2000 Rgba8 image at zlib
// level 6: ours with its adaptive filter choice, libpng with all its filters.
// Prints the median CPU time of each, the file sizes and the ratio ours / libpng.

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

#include "core/encode/png_encoder.h"

namespace {

constexpr uint32_t kSide = 2000;
constexpr int kRuns = 7;

// Photo-like content: smooth shading, fine noise, a few hard edges, and an
// alpha channel that is opaque except for a soft gradient band.
iw::DecodedImage make_image() {
  iw::DecodedImage image;
  image.layout = iw::PixelLayout::Rgba8;
  image.width = kSide;
  image.height = kSide;
  image.pixels = iw::PixelBuffer::uninitialized(size_t{kSide} * kSide * 4);
  std::mt19937 rng(1);
  uint8_t* p = image.pixels.data();
  for (uint32_t y = 0; y < kSide; ++y) {
    for (uint32_t x = 0; x < kSide; ++x) {
      const double fx = x / 300.0, fy = y / 300.0;
      const int noise = static_cast<int>(rng() % 7) - 3;
      const bool band = ((x / 250) + (y / 400)) % 3 == 0;
      const int r = static_cast<int>(128 + 90 * std::sin(fx) * std::cos(fy * 0.7)) + noise;
      const int g = static_cast<int>(110 + 80 * std::cos(fx * 0.5 + fy)) + noise + (band ? 40 : 0);
      const int b = static_cast<int>(100 + 60 * std::sin(fx * 0.3 - fy * 0.4)) + noise;
      const int a = y < 1500 ? 255 : 255 - static_cast<int>((y - 1500) / 2);
      p[0] = static_cast<uint8_t>(std::clamp(r, 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(g, 0, 255));
      p[2] = static_cast<uint8_t>(std::clamp(b, 0, 255));
      p[3] = static_cast<uint8_t>(std::clamp(a, 0, 255));
      p += 4;
    }
  }
  return image;
}

struct Memory {
  std::vector<uint8_t> bytes;
};

void write_to_memory(png_structp png, png_bytep data, png_size_t length) {
  auto* m = static_cast<Memory*>(png_get_io_ptr(png));
  m->bytes.insert(m->bytes.end(), data, data + length);
}
void no_flush(png_structp) {}
void on_error(png_structp png, png_const_charp) { longjmp(png_jmpbuf(png), 1); }
void on_warning(png_structp, png_const_charp) {}

std::vector<uint8_t> encode_libpng(const iw::DecodedImage& image) {
  Memory out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows(image.height);
  for (uint32_t y = 0; y < image.height; ++y) {
    rows[y] = const_cast<png_bytep>(image.pixels.data() + size_t{y} * image.width * 4);
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, write_to_memory, no_flush);
  png_set_compression_level(png, 6);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::move(out.bytes);
}

// CPU time of the calling thread: other work on the machine slows both
// encoders alike instead of whichever happens to run at a busy moment.
double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const iw::DecodedImage image = make_image();
  size_t ours_size = 0, libpng_size = 0;
  std::vector<double> ours_ms, libpng_ms;
  // The two encoders take turns; the first round only warms up.
  for (int i = 0; i <= kRuns; ++i) {
    double t = cpu_ms();
    auto png = iw::encode_png(image, iw::PngSettings{true, 6});
    ours_size = png.ok() ? png->size() : 0;
    if (i > 0) ours_ms.push_back(cpu_ms() - t);
    t = cpu_ms();
    libpng_size = encode_libpng(image).size();
    if (i > 0) libpng_ms.push_back(cpu_ms() - t);
  }
  const double ours = median(ours_ms), libpng = median(libpng_ms);
  if (ours_size == 0 || libpng_size == 0) {
    std::printf("an encoder failed\n");
    return 1;
  }
  std::printf("png encode 2000x2000 Rgba8, level 6, adaptive filters (median CPU time of %d runs)\n", kRuns);
  std::printf("  ours    %8.1f ms  %9zu bytes\n", ours, ours_size);
  std::printf("  libpng  %8.1f ms  %9zu bytes\n", libpng, libpng_size);
  std::printf("  ratio ours/libpng %.3f (goal <= 1.0)\n", ours / libpng);
  return 0;
}
