// WebP encoding at the default settings (quality 80, method 4) of a 1600 x 1200
// photograph against cwebp -q 80 -m 4 on the same PNG, both on one thread.
// cwebp reports its own encode time, apart from reading its input; ours covers
// the whole of encode_webp from decoded pixels, so it also does the RGB to
// YUV conversion that cwebp counts as reading its input.

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include "core/encode/webp_encoder.h"
#include "encoder_bench_util.h"

namespace {

// cwebp -v prints "Time to encode picture: 0.249s" on standard error.
double cwebp_encode_seconds(const std::string& cmd) {
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) std::exit(1);
  char line[512];
  double seconds = 1e30;
  while (std::fgets(line, sizeof line, p)) {
    double s;
    if (std::sscanf(line, "Time to encode picture: %lfs", &s) == 1) seconds = s;
  }
  if (pclose(p) != 0) std::exit(1);
  return seconds;
}

}  // namespace

int main() {
  using namespace iwbench;
  const Photo photo = make_photo();
  size_t webp_size = 0;
  auto encode_once = [&] {
    iw::DecodedImage img;
    img.layout = iw::PixelLayout::Rgb8;
    img.width = photo.width;
    img.height = photo.height;
    img.pixels = iw::PixelBuffer::uninitialized(photo.rgb.size());
    std::memcpy(img.pixels.data(), photo.rgb.data(), photo.rgb.size());
    auto out = iw::encode_webp(std::move(img), iw::WebpSettings{});
    if (!out.ok()) std::exit(1);
    webp_size = out->size();
  };
  const double copy = best_of(5, [&] {
    iw::PixelBuffer b = iw::PixelBuffer::uninitialized(photo.rgb.size());
    std::memcpy(b.data(), photo.rgb.data(), photo.rgb.size());
  });
  // Alternating runs, best of each: a busy machine slows both sides alike.
  const std::string cwebp = "cwebp -q 80 -m 4 -v " + photo.png + " -o " + photo.dir + "/c.webp";
  double ours = 1e30, peer_encode = 1e30;
  for (int i = 0; i < 10; ++i) {
    ours = std::min(ours, best_of(1, encode_once));
    peer_encode = std::min(peer_encode, cwebp_encode_seconds(cwebp));
  }
  const double peer_total = best_of_command(3, cwebp + " >/dev/null 2>&1");
  const double encode = ours - copy;
  std::printf("WebP encode 1600x1200, defaults: ours %.1f ms (%zu bytes)\n", encode * 1e3, webp_size);
  std::printf("cwebp -q 80 -m 4: encode %.1f ms, whole run %.1f ms (%zu bytes)\n", peer_encode * 1e3,
              peer_total * 1e3, read_file(photo.dir + "/c.webp").size());
  std::printf("ratio ours / cwebp encode: %.3f (goal at most 1.05)\n", encode / peer_encode);
  std::printf("ratio ours / cwebp whole run: %.3f\n", encode / peer_total);
  std::system(("rm -rf " + photo.dir).c_str());
  return 0;
}
