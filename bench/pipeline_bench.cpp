// Whole jobs, as a parent runs them: the real worker (one long-running process,
// requests through its pipes, so framing and copies are included) against
// libvips and ImageMagick doing the same job in-process, each on one thread.
// Prints the best CPU time of each (the worker's: every thread of its process,
// read from the kernel's scheduler statistics; the peers': this process) and
// the ratios worker / peer (below 1 is faster). CPU time, not wall time, so
// that other load on the machine does not decide the figures.
//
// The peers do what their users write for the job: libvips loads with
// sequential access and resizes with vips_resize (its own box pre-shrink plus
// the kernel), ImageMagick reads, resizes with the filter and writes a blob.

#include <wand/MagickWand.h>
#include <vips/vips.h>

#include <dirent.h>
#include <time.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "encoder_bench_util.h"
#include "worker_client.h"

namespace {

// Nanoseconds on CPU of every thread of process `pid`.
uint64_t process_cpu_ns(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  uint64_t total = 0;
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(dir + "/" + e->d_name + "/schedstat");
    uint64_t ns = 0;
    if (f >> ns) total += ns;
  }
  closedir(d);
  return total;
}

uint64_t own_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

template <class F>
double cpu_ms(uint64_t (*clock)(pid_t), pid_t pid, F&& f) {
  const uint64_t t0 = clock(pid);
  f();
  return double(clock(pid) - t0) / 1e6;
}

uint64_t own_cpu(pid_t) { return own_cpu_ns(); }

struct Job {
  const char* name;
  const std::vector<uint8_t>* input;
  std::string request;             // worker request JSON
  int out_width;                   // 0: no resize
  int out_height;
  const char* vips_suffix;         // vips save format and options
  const char* magick_format;
  int quality;
};

void fail(const char* what) {
  std::fprintf(stderr, "%s failed\n", what);
  std::exit(1);
}

void run_worker(iwc::WorkerProcess& worker, const Job& job) {
  if (!worker.send(*job.input, job.request)) fail("worker send");
  auto reply = worker.read_reply();
  if (!reply || reply->json.find("\"error\"") != std::string::npos) {
    std::fprintf(stderr, "%s\n", reply ? reply->json.c_str() : "no reply");
    fail("worker");
  }
}

void run_vips(const Job& job) {
  VipsImage* in = vips_image_new_from_buffer(job.input->data(), job.input->size(), "", "access",
                                             VIPS_ACCESS_SEQUENTIAL, nullptr);
  if (!in) fail("vips load");
  VipsImage* img = in;
  VipsImage* resized = nullptr;
  if (job.out_width > 0) {
    const double h = double(job.out_width) / in->Xsize;
    const double v = double(job.out_height) / in->Ysize;
    if (vips_resize(in, &resized, h, "vscale", v, "kernel", VIPS_KERNEL_LANCZOS3, nullptr)) fail("vips resize");
    img = resized;
  }
  void* buf = nullptr;
  size_t len = 0;
  if (job.out_width < 0) {  // metadata: the header fields only
    volatile int w = vips_image_get_width(in), h = vips_image_get_height(in), b = vips_image_get_bands(in);
    (void)w, (void)h, (void)b;
  } else if (vips_image_write_to_buffer(img, job.vips_suffix, &buf, &len, nullptr)) {
    fail("vips save");
  }
  g_free(buf);
  if (resized) g_object_unref(resized);
  g_object_unref(in);
}

void run_magick(const Job& job) {
  MagickWand* wand = NewMagickWand();
  if (job.out_width < 0) {
    if (MagickPingImageBlob(wand, job.input->data(), job.input->size()) == MagickFalse) fail("magick ping");
    DestroyMagickWand(wand);
    return;
  }
  if (MagickReadImageBlob(wand, job.input->data(), job.input->size()) == MagickFalse) fail("magick read");
  if (job.out_width > 0 && MagickResizeImage(wand, job.out_width, job.out_height, LanczosFilter, 1.0) == MagickFalse)
    fail("magick resize");
  MagickSetImageFormat(wand, job.magick_format);
  MagickSetImageCompressionQuality(wand, job.quality);
  size_t len = 0;
  unsigned char* blob = MagickGetImageBlob(wand, &len);
  if (!blob) fail("magick write");
  MagickRelinquishMemory(blob);
  DestroyMagickWand(wand);
}

}  // namespace

int main() {
  // Photograph-like inputs (blurred plasma), made once with ImageMagick.
  const std::string dir = "/tmp/iw-pipeline-bench";
  const std::string cmd =
      "mkdir -p " + dir + " && cd " + dir +
      " && { [ -f big.jpg ] || convert -size 4000x3000 -seed 7 plasma:fractal -blur 0x1 -quality 90 big.jpg; }"
      " && { [ -f alpha.png ] || convert -size 2000x1500 -seed 9 plasma:fractal -blur 0x1"
      " \\( -size 2000x1500 radial-gradient: \\) -alpha off -compose copy_opacity -composite -depth 8 alpha.png; }";
  if (std::system(cmd.c_str()) != 0) fail("making the inputs (ImageMagick's convert)");
  const auto jpeg = iwbench::read_file(dir + "/big.jpg");
  const auto png = iwbench::read_file(dir + "/alpha.png");

  const std::vector<Job> jobs = {
      {"JPEG 4000x3000 metadata", &jpeg, R"({"metadata":{}})", -1, -1, ".jpg", "JPEG", 80},
      {"JPEG 4000x3000 -> 800x600 JPEG q80", &jpeg,
       R"({"transform":{"format":"jpeg","resize":{"width":800,"height":600}}})", 800, 600, ".jpg[Q=80]", "JPEG", 80},
      {"JPEG 4000x3000 -> JPEG q80", &jpeg, R"({"transform":{"format":"jpeg"}})", 0, 0, ".jpg[Q=80]", "JPEG", 80},
      {"JPEG 4000x3000 -> 800x600 WebP q80", &jpeg,
       R"({"transform":{"format":"webp","resize":{"width":800,"height":600}}})", 800, 600, ".webp[Q=80]", "WEBP", 80},
      {"PNG RGBA 2000x1500 -> 1000x750 PNG", &png,
       R"({"transform":{"format":"png","resize":{"width":1000,"height":750}}})", 1000, 750, ".png[compression=6]",
       "PNG", 75},
      {"PNG RGBA 2000x1500 -> 1000x750 PNG, peers filter all", &png,
       R"({"transform":{"format":"png","resize":{"width":1000,"height":750}}})", 1000, 750,
       ".png[compression=6,filter=248]", "PNG", 75},
      {"PNG RGBA 2000x1500 -> 1000x750 WebP q80", &png,
       R"({"transform":{"format":"webp","resize":{"width":1000,"height":750}}})", 1000, 750, ".webp[Q=80]", "WEBP",
       80},
  };

  if (VIPS_INIT("pipeline_bench")) fail("vips init");
  vips_concurrency_set(1);
  vips_cache_set_max(0);
  MagickWandGenesis();
  SetMagickResourceLimit(ThreadResource, 1);

  iwc::WorkerProcess worker(IW_WORKER_PATH, {"0.0.5"});
  constexpr int kRuns = 7;
  std::printf("%-52s %10s %10s %10s %8s %8s\n", "job (CPU ms)", "worker", "libvips", "magick", "w/vips",
              "w/magick");
  for (const Job& job : jobs) {
    run_worker(worker, job);  // warm-up of each
    run_vips(job);
    run_magick(job);
    double w = 1e30, v = 1e30, m = 1e30;
    for (int i = 0; i < kRuns; ++i) {
      w = std::min(w, cpu_ms(process_cpu_ns, worker.pid(), [&] { run_worker(worker, job); }));
      v = std::min(v, cpu_ms(own_cpu, 0, [&] { run_vips(job); }));
      m = std::min(m, cpu_ms(own_cpu, 0, [&] { run_magick(job); }));
    }
    std::printf("%-52s %10.2f %10.2f %10.2f %8.2f %8.2f\n", job.name, w, v, m, w / v, w / m);
  }
  worker.close_stdin();
  worker.wait();
  MagickWandTerminus();
  vips_shutdown();
  return 0;
}
