// iw-client: sends requests to the worker and prints its replies.
//
//   iw-client [--worker PATH] INPUT JSON [-o OUTPUT] [INPUT JSON [-o OUTPUT]]...
//
// Each INPUT JSON pair is one request: INPUT is the image file ("-" for no
// image bytes), JSON the request JSON. For every reply the client prints
// whether a progress frame came first, the reply JSON and the payload size; the
// payload of a transform is written to OUTPUT when given. Standard input of the
// worker is closed after the last reply and its exit status is printed.
//
// The worker is PATH, by default the image-worker in the folder of this
// executable. Exit status: 0 when every request got its reply, 1 when the
// worker ended before one, 2 for a usage error, an INPUT that cannot be read,
// an OUTPUT that cannot be written or a worker that cannot be started (with one
// line on standard error; the requests after it are not sent).

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "worker_client.h"

namespace {

struct Job {
  std::string input;
  std::string json;
  std::string output;
};

int usage() {
  std::fprintf(stderr, "usage: iw-client [--worker PATH] INPUT JSON [-o OUTPUT] [INPUT JSON [-o OUTPUT]]...\n");
  return 2;
}

// The image-worker beside this executable, found through /proc/self/exe so
// that the client works from any folder. Without that link the bare name is
// left, and starting it fails with a message that names it.
std::string default_worker_path() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof self) return "image-worker";
  const std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + "image-worker";
}

// Writes `bytes` to `path`, created or truncated. Returns the reason
// (strerror) when opening, writing or closing fails; the file may then hold
// part of the bytes.
std::optional<std::string> write_file(const std::string& path, const iwc::Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return std::strerror(errno);
  std::optional<std::string> fault;
  if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) fault = std::strerror(errno);
  // The bytes can wait in the stream's buffer until fclose, so a full device
  // may refuse them only there.
  if (std::fclose(f) != 0 && !fault) fault = std::strerror(errno);
  return fault;
}

// Ends the client on a failure of its own: `line` on standard error, after
// what was printed of the earlier replies; status 2.
int fail(const std::string& line) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", line.c_str());
  return 2;
}

int run(int argc, char** argv) {
  std::string worker = default_worker_path();
  std::vector<std::string> plain;
  std::vector<Job> jobs;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--worker" && i + 1 < argc) {
      worker = argv[++i];
    } else if (a == "-o" && i + 1 < argc) {
      if (jobs.empty() || !plain.empty()) return usage();
      jobs.back().output = argv[++i];
    } else {
      plain.push_back(a);
      if (plain.size() == 2) {
        jobs.push_back({plain[0], plain[1], {}});
        plain.clear();
      }
    }
  }
  if (jobs.empty() || !plain.empty()) return usage();

  std::unique_ptr<iwc::WorkerProcess> started;
  try {
    started = std::make_unique<iwc::WorkerProcess>(worker, std::vector<std::string>{"0.0.5"});
  } catch (const std::runtime_error& e) {
    return fail(e.what());
  }
  iwc::WorkerProcess& process = *started;
  int failures = 0;
  for (const Job& job : jobs) {
    iwc::Bytes image;
    if (job.input != "-") {
      std::string reason;
      auto data = iwc::read_file(job.input, &reason);
      if (!data) return fail("cannot read " + job.input + ": " + reason);
      image = std::move(*data);
    }
    process.send(image, job.json);
    bool progress = false;
    auto reply = process.read_reply(&progress);
    if (!reply) {
      std::printf("no reply (the worker ended)\n");
      ++failures;
      break;
    }
    std::printf("%s%s\n", progress ? "progress, then " : "", reply->json.c_str());
    if (!reply->payload.empty()) {
      std::printf("payload: %zu bytes", reply->payload.size());
      if (!job.output.empty()) {
        if (const auto fault = write_file(job.output, reply->payload)) {
          std::printf("\n");
          return fail("cannot write " + job.output + ": " + *fault);
        }
        std::printf(", written to %s", job.output.c_str());
      }
      std::printf("\n");
    }
  }
  process.close_stdin();
  std::printf("worker exit status: %d\n", process.wait());
  return failures == 0 ? 0 : 1;
}

}  // namespace

// No exception reaches the terminal: one the client does not expect (no
// memory for a large INPUT's request, say) is one line and status 2 as well.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    return fail(std::string("iw-client: ") + e.what());
  }
}
