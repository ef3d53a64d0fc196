#pragma once
// Shared pieces of the encoder benchmarks: a photograph-like test image made
// with ImageMagick, wall-clock timing of our calls and of peer commands.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace iwbench {

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Best wall time of `runs` calls of `f`.
inline double best_of(int runs, const std::function<void()>& f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, seconds_since(t0));
  }
  return best;
}

// Best wall time of a shell command; exits when it fails.
inline double best_of_command(int runs, const std::string& cmd) {
  return best_of(runs, [&] {
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
      std::exit(1);
    }
  });
}

inline std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// A 1600 x 1200 photograph stand-in (a blurred plasma fractal: smooth regions,
// texture and some two million distinct colours) as PNG and as raw RGB.
struct Photo {
  std::string dir;
  std::string png;
  std::vector<uint8_t> rgb;
  uint32_t width = 1600, height = 1200;
};

inline Photo make_photo() {
  Photo p;
  char tmpl[] = "/tmp/iw-bench-XXXXXX";
  if (!mkdtemp(tmpl)) std::exit(1);
  p.dir = tmpl;
  p.png = p.dir + "/photo.png";
  const std::string raw = p.dir + "/photo.rgb";
  const std::string cmd = "convert -size 1600x1200 -seed 42 plasma:fractal -blur 0x1 " + p.png +
                          " && convert " + p.png + " -depth 8 rgb:" + raw;
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "ImageMagick's convert is needed to make the test image\n");
    std::exit(1);
  }
  p.rgb = read_file(raw);
  return p;
}

}  // namespace iwbench
