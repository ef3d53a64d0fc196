#pragma once
// A small client of the worker protocol: starts the worker with pipes, sends
// request frames and reads reply frames. Used by the demo, the e2e tests and
// the benchmarks.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace iwc {

using Bytes = std::vector<uint8_t>;

// A request body: image bytes, JSON text, JSON length as u32 LE.
Bytes make_request_body(const Bytes& image, std::string_view json);
// The 8-byte length and the body.
Bytes make_request_frame(const Bytes& body);

struct Frame {
  bool progress = false;  // the eight-zero-byte progress frame
  std::string json;       // reply JSON (empty for a progress frame)
  Bytes payload;
};

class WorkerProcess {
 public:
  // Starts `path` with the given arguments (argv[0] is added). Throws
  // std::runtime_error, one line naming `path` and the reason, when it cannot
  // be started (a missing or non-executable file among them).
  WorkerProcess(const std::string& path, const std::vector<std::string>& args);
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  // Writes raw bytes to the worker's standard input; false when the pipe is closed.
  bool write_raw(const Bytes& bytes);
  bool send(const Bytes& image, std::string_view json);
  // The next frame, or nullopt at end of output (or a malformed frame).
  std::optional<Frame> read_frame();
  // The next reply, skipping a progress frame; `saw_progress` tells whether one came.
  std::optional<Frame> read_reply(bool* saw_progress = nullptr);
  void close_stdin();
  // Bytes left on standard output after the process ended.
  Bytes read_rest();
  // Waits for the process; returns its exit status, or 128 + signal.
  int wait();
  pid_t pid() const { return pid_; }
  // Everything the worker wrote to standard error (after it ended).
  std::string stderr_text();

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  int status_ = -1;
};

// The bytes of the file at `path`, or nullopt when it cannot be read (missing,
// a folder, no permission, a read error, no memory for it); `reason` then
// gets strerror's text for the failure, when given. Throws nothing.
std::optional<Bytes> read_file(const std::string& path, std::string* reason = nullptr);

}  // namespace iwc
