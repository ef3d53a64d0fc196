// Resampler against libvips, one thread each: a 4000 x 3000 photograph-like
// image reduced to 800 x 600 and a 500 x 375 one enlarged to 2000 x 1500, Rgb8
// and Rgba8, Lanczos3 and Linear. Prints the best of 15 alternating runs of each and
// the ratio ours / libvips (below 1 is faster).
//
// libvips 8.14's vips_reduce refuses factors below 1, so enlargements are
// compared with vips_resize (its enlarging path) and the same kernel. libvips
// does not multiply by alpha here; we do.

#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "core/ops/resampler.h"

namespace {

using Clock = std::chrono::steady_clock;

// Smooth shading, a few hard edges and sensor-like noise; alpha is a soft
// vignette with a transparent border.
std::vector<uint8_t> photo_like(uint32_t w, uint32_t h, unsigned channels) {
  std::vector<uint8_t> px(size_t{w} * h * channels);
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.0f, 4.0f);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const float u = float(x) / w, v = float(y) / h;
      const float base[3] = {120 + 80 * std::sin(6 * u + 2 * v), 110 + 70 * std::cos(5 * v - 3 * u),
                             90 + 60 * std::sin(9 * u * v)};
      const bool edge = ((x / 97) + (y / 61)) % 7 == 0;
      uint8_t* p = &px[(size_t{y} * w + x) * channels];
      for (unsigned c = 0; c < 3; ++c) {
        const float s = (edge ? 255 - base[c] : base[c]) + noise(rng);
        p[c] = static_cast<uint8_t>(std::clamp(s, 0.0f, 255.0f));
      }
      if (channels == 4) {
        const float r = std::hypot(u - 0.5f, v - 0.5f) * 2;
        p[3] = static_cast<uint8_t>(std::clamp((1.1f - r) * 600, 0.0f, 255.0f));
      }
    }
  }
  return px;
}

double time_ms(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void ours(const std::vector<uint8_t>& src, uint32_t w, uint32_t h, unsigned channels, uint32_t ow, uint32_t oh,
          iw::ResizeKernel kernel) {
  const iw::PixelLayout layout = channels == 4 ? iw::PixelLayout::Rgba8 : iw::PixelLayout::Rgb8;
  {
    const size_t size = size_t{ow} * oh * channels;
    std::unique_ptr<uint8_t[]> out(new uint8_t[size]);
    const iw::ResampleSource s{src.data(), src.size(), size_t{w} * channels, w, h, layout};
    const iw::ResampleDestination d{out.get(), size, size_t{ow} * channels, ow, oh, layout};
    if (iw::resample(s, d, {0, 0, double(w), double(h)}, kernel, true) != iw::ResampleStatus::Ok) {
      std::fputs("resample failed\n", stderr);
      std::exit(1);
    }
  }
}

void vips(const std::vector<uint8_t>& src, uint32_t w, uint32_t h, unsigned channels, uint32_t ow, uint32_t oh,
          iw::ResizeKernel kernel) {
  const VipsKernel k = kernel == iw::ResizeKernel::Linear ? VIPS_KERNEL_LINEAR : VIPS_KERNEL_LANCZOS3;
  {
    VipsImage* in = vips_image_new_from_memory(src.data(), src.size(), w, h, channels, VIPS_FORMAT_UCHAR);
    VipsImage* out = nullptr;
    int rc;
    if (ow < w) {
      rc = vips_reduce(in, &out, double(w) / ow, double(h) / oh, "kernel", k, nullptr);
    } else {
      rc = vips_resize(in, &out, double(ow) / w, "vscale", double(oh) / h, "kernel", k, nullptr);
    }
    size_t len = 0;
    void* mem = rc == 0 ? vips_image_write_to_memory(out, &len) : nullptr;
    if (!mem || out->Xsize != int(ow) || out->Ysize != int(oh)) {
      std::fprintf(stderr, "libvips failed: %s\n", vips_error_buffer());
      std::exit(1);
    }
    g_free(mem);
    g_object_unref(out);
    g_object_unref(in);
  }
}

}  // namespace

int main(int, char** argv) {
  if (VIPS_INIT(argv[0])) return 1;
  vips_concurrency_set(1);
  vips_cache_set_max(0);
  struct Case {
    uint32_t w, h, ow, oh;
  };
  const Case cases[] = {{4000, 3000, 800, 600}, {500, 375, 2000, 1500}};
  std::printf("%-26s %-6s %-9s %10s %10s %7s\n", "case", "layout", "kernel", "ours ms", "libvips ms", "ratio");
  double worst = 0;
  for (const Case& c : cases) {
    for (unsigned channels : {3u, 4u}) {
      const std::vector<uint8_t> src = photo_like(c.w, c.h, channels);
      for (iw::ResizeKernel kernel : {iw::ResizeKernel::Lanczos3, iw::ResizeKernel::Linear}) {
        // Alternate the two so that both meet the same machine load; keep the best of each.
        double a = 1e300, b = 1e300;
        for (int run = 0; run < 15; ++run) {
          a = std::min(a, time_ms([&] { ours(src, c.w, c.h, channels, c.ow, c.oh, kernel); }));
          b = std::min(b, time_ms([&] { vips(src, c.w, c.h, channels, c.ow, c.oh, kernel); }));
        }
        char name[64];
        std::snprintf(name, sizeof name, "%ux%u -> %ux%u", c.w, c.h, c.ow, c.oh);
        std::printf("%-26s %-6s %-9s %10.2f %10.2f %7.2f\n", name, channels == 4 ? "Rgba8" : "Rgb8",
                    kernel == iw::ResizeKernel::Linear ? "linear" : "lanczos3", a, b, a / b);
        worst = std::max(worst, a / b);
      }
    }
  }
  std::printf("worst ratio %.2f (goal: at most 0.80)\n", worst);
  vips_shutdown();
  return 0;
}
