// Decoding: a metadata request must read headers only. For a large image of
// each format this prints the time of decode_image without pixels, with
// pixels, and their ratio (a header-only read is thousands of times faster).
// The images are made once with ImageMagick in the system's temp directory.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/decode/decode_image.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> make_image(const std::string& name, const std::string& args) {
  const std::string path = "/tmp/iw-decode-bench-" + name;
  std::ifstream probe(path, std::ios::binary);
  if (!probe.good()) {
    const std::string cmd = "convert -size 4000x3000 plasma:fractal -seed 3 " + args + " " + path;
    if (std::system(cmd.c_str()) != 0) return {};
  }
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double seconds_per_run(const std::vector<uint8_t>& data, iw::InputFormat format, bool pixels, int runs) {
  iw::ResolvedLimits limits;
  limits.allowedInputFormats = {format};
  const auto start = Clock::now();
  for (int i = 0; i < runs; ++i) {
    auto r = iw::decode_image(data, format, limits, pixels);
    if (!r) {
      std::printf("  error: %s\n", r.error().message.c_str());
      return 0;
    }
  }
  return std::chrono::duration<double>(Clock::now() - start).count() / runs;
}

}  // namespace

int main() {
  struct Case {
    const char* name;
    const char* args;
    iw::InputFormat format;
  };
  const Case cases[] = {
      {"big.jpg", "-quality 90", iw::InputFormat::Jpeg},
      {"big.png", "", iw::InputFormat::Png},
      {"big.webp", "-quality 90", iw::InputFormat::Webp},
      {"big.gif", "", iw::InputFormat::Gif},
      {"big.tif", "-compress lzw", iw::InputFormat::Tiff},
  };
  std::printf("%-9s %14s %14s %10s\n", "file", "metadata (us)", "pixels (ms)", "ratio");
  for (const auto& c : cases) {
    const auto data = make_image(c.name, c.args);
    if (data.empty()) {
      std::printf("%-9s could not be made (is ImageMagick installed?)\n", c.name);
      continue;
    }
    const double meta = seconds_per_run(data, c.format, false, 200);
    const double full = seconds_per_run(data, c.format, true, 3);
    std::printf("%-9s %14.1f %14.1f %9.0fx\n", c.name, meta * 1e6, full * 1e3, meta > 0 ? full / meta : 0.0);
  }
  return 0;
}
