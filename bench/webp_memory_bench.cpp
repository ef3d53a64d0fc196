// Peak resident memory of one whole job, PNG to WebP at the worker's default
// settings (quality 80, method 4), on a 4000 x 4000 RGB noise picture: the real
// worker against cwebp -q 80 -m 4 on the same file. cwebp's own default quality
// is 75; its token buffers, most of the peak on noise, grow with the quality,
// so both run at 80 to do the same work. Noise is the worst case for the
// encoder's working memory, and libwebp touches its big buffers sparsely, so
// the figure shows how the worker's allocator backs memory it does not fill
// itself.
//
// Each run uses a fresh worker process so that earlier requests do not raise
// the peak; the worker's peak is VmHWM from /proc/<pid>/status, read after the
// reply and before it exits; cwebp's is ru_maxrss from wait4. Both are the
// kernel's high-water mark of resident pages (KiB). Prints the largest peak of
// each over the runs and the ratio worker / cwebp (the goal is below 1.3).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "encoder_bench_util.h"
#include "worker_client.h"

namespace {

constexpr int kRuns = 3;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s failed\n", what.c_str());
  std::exit(1);
}

// VmHWM of process `pid` in KiB, or 0 when it cannot be read.
long peak_kib(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (f >> key) {
    if (key == "VmHWM:") {
      long kib = 0;
      f >> kib;
      return kib;
    }
    f.ignore(1 << 12, '\n');
  }
  return 0;
}

// One fresh worker, one request; its peak in KiB.
long worker_peak_kib(const iwc::Bytes& png) {
  iwc::WorkerProcess worker(IW_WORKER_PATH, {"0.0.5"});
  if (!worker.send(png, R"({"transform":{"format":"webp"}})")) fail("worker send");
  const auto reply = worker.read_reply();
  if (!reply || reply->json.find("\"error\"") != std::string::npos || reply->payload.empty()) {
    std::fprintf(stderr, "%s\n", reply ? reply->json.c_str() : "no reply");
    fail("worker");
  }
  const long kib = peak_kib(worker.pid());
  worker.close_stdin();
  if (worker.wait() != 0) fail("worker exit");
  if (kib == 0) fail("reading the worker's VmHWM");
  return kib;
}

// cwebp at the worker's default settings on `png`; its peak in KiB (ru_maxrss
// of this child alone).
long cwebp_peak_kib(const std::string& png, const std::string& out) {
  const pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    execlp("cwebp", "cwebp", "-quiet", "-q", "80", "-m", "4", png.c_str(), "-o", out.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) fail("wait4");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("cwebp (Debian package webp)");
  return usage.ru_maxrss;
}

double mib(long kib) { return double(kib) / 1024.0; }

}  // namespace

int main() {
  const std::string dir = "/tmp/iw-webp-memory-bench";
  const std::string png = dir + "/noise.png";
  const std::string cmd = "mkdir -p " + dir + " && { [ -f " + png +
                          " ] || convert -size 4000x4000 -seed 3 xc: +noise Random -depth 8 " + png + "; }";
  if (std::system(cmd.c_str()) != 0) fail("making the input (ImageMagick's convert)");
  const auto input = iwbench::read_file(png);
  if (input.empty()) fail("reading " + png);

  long worker = 0, cwebp = 0;
  for (int i = 0; i < kRuns; ++i) {
    worker = std::max(worker, worker_peak_kib(input));
    cwebp = std::max(cwebp, cwebp_peak_kib(png, dir + "/cwebp.webp"));
  }
  std::printf("%-52s %10s %10s %8s\n", "job (peak resident MiB)", "worker", "cwebp", "w/cwebp");
  std::printf("%-52s %10.1f %10.1f %8.2f\n", "PNG RGB 4000x4000 noise -> WebP q80 (defaults)", mib(worker), mib(cwebp),
              double(worker) / double(cwebp));
  return 0;
}
