// AVIF decoding at 1920 x 1080: dav1d's frame decode against our conversion
// of the same picture (planes to RGB), for a 12-bit 4:4:4 and an 8-bit 4:2:0
// image. The inputs are made once with ImageMagick and avifenc in the
// temporary directory. Prints the best of 25 rounds of each (the least
// disturbed by other work on the machine) and conversion / dav1d.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "avif/av1_decoder.h"
#include "avif/avif_container.h"
#include "avif/color_convert.h"
#include "avif/picture_planes.h"

using namespace iw;
using Clock = std::chrono::steady_clock;

namespace {

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string make_input(const char* name, const char* options) {
  const std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  const std::string png = dir + "/iw_avif_bench_source.png";
  const std::string avif = dir + "/iw_avif_bench_" + name + ".avif";
  if (!std::ifstream(avif).good()) {
    const std::string make_png = "convert -size 1920x1080 -seed 7 plasma:fractal -depth 16 " + png;
    const std::string encode = std::string("avifenc -s 8 --min 18 --max 26 ") + options + " " + png + " " + avif +
                               " >/dev/null";
    if (std::system(make_png.c_str()) != 0 || std::system(encode.c_str()) != 0) {
      std::fprintf(stderr, "cannot make the %s input (ImageMagick and avifenc are needed)\n", name);
      std::exit(1);
    }
  }
  return avif;
}

double best_ms(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void run(const char* name, const char* options) {
  const Bytes file = read_file(make_input(name, options));
  auto container = read_avif_container(file);
  if (!container) {
    std::fprintf(stderr, "%s: %s\n", name, container.error().text);
    std::exit(1);
  }
  const int rounds = 25;
  std::vector<double> dav1d_ms, ours_ms;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    auto decoder = Av1Decoder::open(1);
    auto picture = decode_av1_frame(*decoder, container->primary_item);
    const auto t1 = Clock::now();
    if (!picture) {
      std::fprintf(stderr, "%s: %s\n", name, avif_error_text(picture.error()).c_str());
      std::exit(1);
    }
    const PictureFacts& f = picture->facts();
    const auto planes = picture_planes(f);
    const ColorInfo color{f.matrix_coefficients, f.full_range};
    const size_t samples = size_t{f.width} * f.height * 3;
    AvifStatus s;
    // The worker's pixel buffer is zero-filled before the decode; so is this one.
    std::vector<uint16_t> out16(planes->bit_depth > 8 ? samples : 0);
    std::vector<uint8_t> out8(planes->bit_depth > 8 ? 0 : samples);
    const auto t2 = Clock::now();
    if (planes->bit_depth > 8) {
      s = yuv16_to_rgb(color, planes->y, planes->u, planes->v, planes->subsampling, planes->bit_depth, out16.data(),
                       samples, false);
    } else {
      s = yuv8_to_rgb(color, planes->y, planes->u, planes->v, planes->subsampling, out8.data(), samples, false);
    }
    const auto t3 = Clock::now();
    if (!s) std::exit(1);
    dav1d_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    ours_ms.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
  }
  const double d = best_ms(dav1d_ms), o = best_ms(ours_ms);
  std::printf("%-22s dav1d %7.2f ms   conversion %6.2f ms   conversion / dav1d %.3f\n", name, d, o, o / d);
}

}  // namespace

int main() {
  run("12bit_444", "-d 12 -y 444 --cicp 9/16/9 -r full");
  run("8bit_420", "-d 8 -y 420 --cicp 1/13/1 -r limited");
  return 0;
}
