/*
 * Runs a worker program as a child process joined by three pipes and trades length-prefixed frames
 * with it. A request body is the image bytes, then the JSON text, then the JSON length as four
 * little-endian bytes, and the frame puts an eight-byte little-endian body length in front. A
 * reply frame's body is a four-byte JSON length, the JSON, then the payload, while a zero length
 * marks a progress frame that read_reply skips. The object owns the parent's pipe ends and the
 * child's pid. The destructor closes stdin, kills and reaps a child not yet waited for, and closes
 * the read ends.
 */
#include "worker_client.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

extern char** environ;

namespace iwc {

namespace {

// Loops because write may take fewer bytes than asked; an interrupted call is retried, and any
// other error gives false.
bool write_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool read_exact(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // End of file before n bytes have arrived counts as failure, so a truncated frame is never
    // returned as whole.
    if (r == 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Builds the value from the last byte down, so the bytes 01 02 give 0x0201.
uint64_t get_le(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

Bytes make_request_body(const Bytes& image, std::string_view json) {
  Bytes body(image);
  body.insert(body.end(), json.begin(), json.end());
  const uint32_t l = static_cast<uint32_t>(json.size());
  // A 300-byte JSON text appends 2C 01 00 00.
  for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(l >> (8 * i)));
  return body;
}

Bytes make_request_frame(const Bytes& body) {
  Bytes frame;
  frame.reserve(body.size() + 8);
  const uint64_t n = body.size();
  for (int i = 0; i < 8; ++i) frame.push_back(static_cast<uint8_t>(n >> (8 * i)));
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

// Ignores SIGPIPE for the whole process, so writing to a worker that has exited makes write_all
// return false instead of ending this process.
WorkerProcess::WorkerProcess(const std::string& path, const std::vector<std::string>& args) {
  ::signal(SIGPIPE, SIG_IGN);
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  // O_CLOEXEC keeps the pipe ends out of the child except where dup2 puts them on 0 to 2. On
  // failure, errno is saved before the close calls can change it.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) {
    const int pipe_error = errno;
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
      if (fd >= 0) ::close(fd);
    }
    throw std::runtime_error(std::string("cannot make the worker's pipes: ") + std::strerror(pipe_error));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // Nothing else of this process's: the worker starts with the three pipes
  // alone, whatever this process inherited.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // glibc's posix_spawn reports a failed exec (a missing or non-executable
  // file) as its own result, having reaped the child, so no process is left
  // behind when it fails.
  const int rc = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
  // The child's ends are closed here so that reads on out_ and err_ see end of file once the
  // worker exits.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    // The destructor does not run for a constructor that throws.
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error("cannot start " + path + ": " + std::strerror(rc));
  }
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
}

WorkerProcess::~WorkerProcess() {
  close_stdin();
  // A negative status_ means wait has not yet reaped the child. It is killed and then reaped so
  // that no zombie is left.
  if (status_ < 0 && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

bool WorkerProcess::write_raw(const Bytes& bytes) {
  return in_ >= 0 && write_all(in_, bytes.data(), bytes.size());
}

bool WorkerProcess::send(const Bytes& image, std::string_view json) {
  return write_raw(make_request_frame(make_request_body(image, json)));
}

std::optional<Frame> WorkerProcess::read_frame() {
  uint8_t header[8];
  if (!read_exact(out_, header, 8)) return std::nullopt;
  const uint64_t n = get_le(header, 8);
  Frame frame;
  if (n == 0) {
    frame.progress = true;
    return frame;
  }
  // A nonzero length under 4 cannot hold the JSON length field.
  if (n < 4) return std::nullopt;
  uint8_t jl[4];
  if (!read_exact(out_, jl, 4)) return std::nullopt;
  const uint64_t j = get_le(jl, 4);
  // The JSON must fit in the rest of the body. For example, n = 10 and j = 4 leave 2 payload
  // bytes.
  if (j > n - 4) return std::nullopt;
  frame.json.resize(j);
  if (!read_exact(out_, reinterpret_cast<uint8_t*>(frame.json.data()), j)) return std::nullopt;
  frame.payload.resize(n - 4 - j);
  if (!read_exact(out_, frame.payload.data(), frame.payload.size())) return std::nullopt;
  return frame;
}

std::optional<Frame> WorkerProcess::read_reply(bool* saw_progress) {
  if (saw_progress) *saw_progress = false;
  for (;;) {
    auto frame = read_frame();
    // Returns at end of output, on a malformed frame, or at the first frame that is not a progress
    // frame.
    if (!frame || !frame->progress) return frame;
    if (saw_progress) *saw_progress = true;
  }
}

void WorkerProcess::close_stdin() {
  if (in_ >= 0) {
    ::close(in_);
    in_ = -1;
  }
}

Bytes WorkerProcess::read_rest() {
  Bytes rest;
  uint8_t buf[4096];
  for (;;) {
    const ssize_t r = ::read(out_, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    // Reads until end of file, so it blocks until the worker closes its standard output.
    if (r <= 0) break;
    rest.insert(rest.end(), buf, buf + r);
  }
  return rest;
}

int WorkerProcess::wait() {
  if (status_ >= 0) return status_;
  int st = 0;
  // Another error returns -1 and leaves status_ unset, so a later call tries again.
  while (::waitpid(pid_, &st, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child killed by SIGKILL (9) gives 137.
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return status_;
}

std::string WorkerProcess::stderr_text() {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t r = ::read(err_, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    text.append(buf, static_cast<size_t>(r));
  }
  return text;
}

std::optional<Bytes> read_file(const std::string& path, std::string* reason) {
  auto fail = [&](int error) -> std::optional<Bytes> {
    if (reason) *reason = std::strerror(error);
    return std::nullopt;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  Bytes bytes;
  int error = 0;
  // A bad_alloc from growing the buffer is reported as ENOMEM, so the descriptor is still closed
  // and nothing is thrown.
  try {
    uint8_t buf[65536];
    for (;;) {
      const ssize_t r = ::read(fd, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) error = errno;  // a folder gives EISDIR here, not at open
      if (r <= 0) break;
      bytes.insert(bytes.end(), buf, buf + r);
    }
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  }
  ::close(fd);
  if (error != 0) return fail(error);
  return bytes;
}

}  // namespace iwc
