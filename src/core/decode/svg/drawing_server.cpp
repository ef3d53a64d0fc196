#include "core/decode/svg/drawing_server.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "core/decode/svg/renderer_confinement.h"
#include "core/decode/svg/svg_renderer.h"
#include "core/memory/allocation_limit.h"
#include "core/protocol/stdio.h"

namespace iw {

namespace {

using Clock = std::chrono::steady_clock;

// The server's channel to the worker, in the server.
constexpr int kChannelFd = 3;

// How long the worker waits for the server past a drawing's wall-clock bound
// before it counts the server as stuck; the server reports a child at that
// bound at once, so this only covers scheduling.
constexpr std::chrono::seconds kServerGrace{5};

// What the server answers on a job, once the child has ended (or could not
// be started).
struct Report {
  int32_t start_error = 0;  // errno of a child that could not be started (no memory for the document, fork)
  int32_t status = 0;       // the child's wait status
  int32_t timed_out = 0;    // 1: still running at its wall-clock bound, and killed
  int64_t cpu_us = 0;       // the processor time it used
};

// ---------------------------------------------------------------------------
// The server

#if defined(IW_FUZZ_DRAWING_FAULT)
// Fuzz builds made to show that the fuzz targets see each kind of fault in a
// drawing child (never the worker): the fault IW_FUZZ_DRAWING_FAULT names,
// right after the child's confinement.
[[gnu::noinline]] void inject_drawing_fault() {
  const std::string_view fault = IW_FUZZ_DRAWING_FAULT;
  volatile int zero = 0;
  if (fault == "heap-overflow") {
    char* volatile block = static_cast<char*>(std::malloc(16));
    block[zero + 16] = 1;
  } else if (fault == "undefined") {
    volatile int most = INT_MAX;
    volatile int sum = most + (zero + 1);
    (void)sum;
  } else if (fault == "segv") {
    *reinterpret_cast<volatile int*>(static_cast<uintptr_t>(zero) + 8) = 1;
  } else if (fault == "bus") {
    // Alignment checking on, then a misaligned load.
    asm volatile("pushf\n orl $0x40000, (%%rsp)\n popf" ::: "memory", "cc");
    alignas(8) char bytes[16] = {};
    (void)*reinterpret_cast<volatile int*>(bytes + 1 + zero);
  } else if (fault == "fpe") {
    int quotient = 1;
    asm volatile("cltd\n idivl %1" : "+a"(quotient) : "r"(zero + 0) : "edx", "cc");
  } else if (fault == "ill") {
    __builtin_trap();
  } else if (fault == "sys") {
    (void)getppid();  // not on the drawing child's list
  }
}
#endif

// The child's whole life: confine itself, draw into fresh zero pages, send
// them, end. `document` is the server's mapping, which the child inherited.
[[noreturn]] void draw_child(const DrawingJob& job, const char* document, int pixels, pid_t server,
                             SeccompProgram& filter) {
  // Everything the child needs from outside is at hand: the server's warm-up
  // loaded gdk-pixbuf's loader list and its SVG loader, PNG (the one raster
  // type the sanitiser re-embeds) is built into gdk-pixbuf, and no text is
  // drawn. The server's descriptor 0 is /dev/null.
  if (!enter_drawing_child(server, pixels, STDIN_FILENO, std::chrono::milliseconds(job.cpu_limit_ms), filter)) {
    _exit(kChildNotConfined);
  }
#if defined(IW_FUZZ_DRAWING_FAULT)
  inject_drawing_fault();
#endif
  limit_allocations_to(job.heap_allowance);
  const size_t bytes = size_t{job.width} * job.height * 4;
  // Fresh anonymous pages are zero (transparent black); populated at once, in
  // one call instead of a fault per page. They stand for the canvas the
  // worker has already counted, so they are not counted again.
  void* canvas = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (canvas == MAP_FAILED) _exit(kChildWithoutCanvas);
  draw_document(std::string_view(document, job.document_bytes), job.size, job.width, job.height,
                static_cast<uint8_t*>(canvas));
  _exit(write_all(kPixelFd, canvas, bytes) ? 0 : kChildPixelsNotSent);
}

// Receives a job and the pixel pipe sent with it; false at the end of the
// channel or on a message that is not a job.
bool receive_job(DrawingJob& job, int& pixels) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  iovec part{&job, sizeof job};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  while ((n = recvmsg(kChannelFd, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return false;
  const cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (header == nullptr || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS ||
      header->cmsg_len != CMSG_LEN(sizeof(int)) || (message.msg_flags & MSG_CTRUNC) != 0) {
    return false;
  }
  std::memcpy(&pixels, CMSG_DATA(header), sizeof pixels);
  // The rest of the job, should the message have come in parts.
  const auto got = static_cast<size_t>(n);
  if (got < sizeof job &&
      read_full(kChannelFd, reinterpret_cast<char*>(&job) + got, sizeof job - got) !=
          static_cast<long long>(sizeof job - got)) {
    return false;
  }
  return job.width >= 1 && job.width <= 536870911 && job.height >= 1 && job.cpu_limit_ms > 0 &&
         job.wall_limit_ms > 0;
}

// Reads and drops `bytes` of the channel: a document there is no room for.
bool skip_document(uint64_t bytes) {
  char sink[4096];
  while (bytes > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, sizeof sink));
    if (read_full(kChannelFd, sink, n) != static_cast<long long>(n)) return false;
    bytes -= n;
  }
  return true;
}

std::chrono::microseconds processor_time(const rusage& used) {
  return std::chrono::seconds(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
         std::chrono::microseconds(used.ru_utime.tv_usec + used.ru_stime.tv_usec);
}

// The set of SIGCHLD alone: the server blocks it and waits for it.
sigset_t child_ended() {
  sigset_t ended;
  sigemptyset(&ended);
  sigaddset(&ended, SIGCHLD);
  return ended;
}

// Waits for `child` to end, until `deadline`, when it is killed. SIGCHLD is
// blocked in the server, so its arrival wakes the wait without a handler.
Report wait_for(pid_t child, Clock::time_point deadline) {
  const sigset_t ended = child_ended();
  Report report;
  int status = 0;
  rusage used{};
  for (;;) {
    const pid_t r = wait4(child, &status, WNOHANG, &used);
    if (r == child) break;
    if (r < 0 && errno != EINTR) _exit(1);  // the child is ours; not being able to wait for it is a broken server
    const auto left = std::chrono::ceil<std::chrono::nanoseconds>(deadline - Clock::now());
    if (r == 0 && left.count() <= 0) {
      // The child is not reaped yet, so its pid cannot have been given to another process.
      (void)kill(child, SIGKILL);
      while (wait4(child, &status, 0, &used) < 0) {
        if (errno != EINTR) _exit(1);
      }
      report.timed_out = 1;
      break;
    }
    if (r == 0) {
      const timespec wait{static_cast<time_t>(left.count() / 1'000'000'000),
                          static_cast<long>(left.count() % 1'000'000'000)};
      (void)sigtimedwait(&ended, nullptr, &wait);
    }
  }
  report.status = status;
  report.cpu_us = processor_time(used).count();
  return report;
}

// One job: receive it and its document, fork the child that draws it, unmap
// the document, wait for the child, report. Ends the server at the end of
// the channel.
void serve_job(SeccompProgram& drawing) {
  DrawingJob job;
  int pixels = -1;
  if (!receive_job(job, pixels)) _exit(0);
  Report report;
  // The document goes into a mapping of its own, which the child inherits
  // and the server unmaps before it takes the next job: no later child holds
  // a byte of it.
  const size_t length = static_cast<size_t>(std::max<uint64_t>(job.document_bytes, 1));
  void* document = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (document == MAP_FAILED) {
    report.start_error = errno;
    close(pixels);
    if (!skip_document(job.document_bytes)) _exit(0);
  } else if (read_full(kChannelFd, document, job.document_bytes) != static_cast<long long>(job.document_bytes)) {
    _exit(0);
  } else {
    const pid_t server = getpid();
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(job.wall_limit_ms);
    const pid_t child = fork();
    if (child == 0) draw_child(job, static_cast<const char*>(document), pixels, server, drawing);
    if (child < 0) report.start_error = errno;
    munmap(document, length);
    // The child holds the pipe now; it is the only writer left.
    close(pixels);
    if (child > 0) report = wait_for(child, deadline);
  }
  if (!write_all(kChannelFd, &report, sizeof report)) _exit(0);
}

// Ends a server whose set-up failed, after telling the worker why on
// `channel`: the errno of the step that failed (never 0, which says ready).
[[noreturn]] void fail_set_up(int channel) {
  const int32_t error = errno != 0 ? errno : EINVAL;
  (void)write_all(channel, &error, sizeof error);
  _exit(1);
}

// The server's whole life. `worker` is the process it must end with.
[[noreturn]] void serve(int channel, pid_t worker) {
  const int null = open("/dev/null", O_RDWR);
  // Until hold_only has put it there, the channel is not on kChannelFd.
  if (null < 0 || !hold_only(channel, kChannelFd, null)) fail_set_up(channel);
  if (!end_with_parent(worker)) _exit(1);  // the worker is gone
  // What ps and pgrep show, whether forked or run by exec; the children
  // inherit it.
  (void)prctl(PR_SET_NAME, kDrawingServerName);
  // Neither the server nor its children may be attached to or dumped.
  if (prctl(PR_SET_DUMPABLE, 0) != 0) fail_set_up(kChannelFd);
  // A Rust panic that cannot unwind prints its message and aborts, without
  // reading files for a backtrace (which the children's filter refuses).
  setenv("RUST_BACKTRACE", "0", 1);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGCHLD, SIG_DFL);
  const sigset_t ended = child_ended();
  if (sigprocmask(SIG_BLOCK, &ended, nullptr) != 0) fail_set_up(kChannelFd);
  reset_allocation_limit();
  // glibc installs its own thread signals' handlers when a process starts its
  // first thread; done here, the children's thread pools find them in place
  // and need no rt_sigaction under their filter. (A process limit may refuse
  // the thread.)
  pthread_t thread;
  if (const int error = pthread_create(&thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr)) {
    errno = error;
    fail_set_up(kChannelFd);
  }
  pthread_join(thread, nullptr);
  warm_up_renderer();
  std::optional<SeccompProgram> drawing = compile_drawing_filter(kPixelFd);
  std::optional<SeccompProgram> own = compile_server_filter(kChannelFd);
  if (!drawing || !own || !own->install()) fail_set_up(kChannelFd);
  const int32_t ready = 0;
  if (!write_all(kChannelFd, &ready, sizeof ready)) _exit(0);
  for (;;) serve_job(*drawing);
}

// A server started by exec: this binary run with argv[0] kDrawingServerName,
// the worker's pid as its one argument and a Unix stream socket on
// kChannelFd. It serves before the program's own start (glibc hands
// constructors the program's arguments) and never returns to it; anything
// else starts the program as usual.
[[gnu::constructor]] void serve_when_started_as_server(int argc, char** argv, char**) {
  if (argc != 2 || argv == nullptr || argv[0] == nullptr || std::strcmp(argv[0], kDrawingServerName) != 0) return;
  char* end = nullptr;
  errno = 0;
  const long worker = std::strtol(argv[1], &end, 10);
  if (errno != 0 || end == argv[1] || *end != '\0' || worker <= 0 || worker > INT_MAX) return;
  int type = 0;
  int domain = 0;
  socklen_t length = sizeof type;
  if (getsockopt(kChannelFd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) return;
  length = sizeof domain;
  if (getsockopt(kChannelFd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_UNIX) return;
  serve(kChannelFd, static_cast<pid_t>(worker));
}

// ---------------------------------------------------------------------------
// The worker's side

struct Server {
  pid_t pid = 0;       // not reaped while set, so never another process's
  int channel = -1;    // the worker's end of the channel
  bool ready = false;  // its report that it is set up has been read
};
Server g_server;
// A process forks its first server; a later one is a fresh image by exec.
bool g_started_before = false;
void (*g_observer)(int) = nullptr;

// The running binary, opened on first use (in the worker: at its start) and
// kept, so that starting a replacement needs neither /proc nor the binary's
// path. Close-on-exec, above kChannelFd (where a replacement's channel goes
// just before the exec), and hold_only closes it in a forked server. -1 with
// errno set when it cannot be opened.
int running_binary() {
  static int fd = -1;
  if (fd >= 0) return fd;
  int opened = open("/proc/self/exe", O_PATH | O_CLOEXEC);
  if (opened < 0) {
    // Without /proc: the path the binary was started by, which still names
    // it as the process has not changed its folder.
    const auto* path = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (path != nullptr) opened = open(path, O_PATH | O_CLOEXEC);
  }
  if (opened < 0) return -1;
  fd = fcntl(opened, F_DUPFD_CLOEXEC, kChannelFd + 1);
  close(opened);
  return fd;
}

// Starts a server: a fork of the calling process, or (`exec`) a fresh image
// of the running binary. 0, or the errno of the failure; a server that fails
// later says why on its channel.
int start_server(bool exec) {
  const int binary = exec ? running_binary() : -1;
  if (exec && binary < 0) return errno;
  const pid_t worker = getpid();
  char worker_pid[16];
  std::snprintf(worker_pid, sizeof worker_pid, "%d", static_cast<int>(worker));
  char* const args[] = {const_cast<char*>(kDrawingServerName), worker_pid, nullptr};
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return errno;
  const pid_t pid = fork();
  if (pid == 0) {
    if (!exec) serve(ends[1], worker);
    // Between fork and exec in a process with other threads: system calls only.
    if (end_with_parent(worker) &&
        (ends[1] == kChannelFd ? fcntl(kChannelFd, F_SETFD, 0) == 0 : dup2(ends[1], kChannelFd) == kChannelFd)) {
      execveat(binary, "", args, environ, AT_EMPTY_PATH);
      const int32_t error = errno;
      (void)write_all(kChannelFd, &error, sizeof error);
    }
    _exit(127);
  }
  const int error = pid < 0 ? errno : 0;
  close(ends[1]);
  if (pid < 0) {
    close(ends[0]);
    return error;
  }
  g_server = Server{pid, ends[0], false};
  return 0;
}

// Kills the server (a no-op once it has ended), reaps it and closes the
// channel. Returns its wait status.
int stop_server() {
  (void)kill(g_server.pid, SIGKILL);
  int status = 0;
  while (waitpid(g_server.pid, &status, 0) < 0 && errno == EINTR) {
  }
  close(g_server.channel);
  g_server = Server{};
  return status;
}

CoreError cannot_start(const std::string& why) {
  return make_error(ErrorKind::Internal, "cannot start the SVG renderer: " + why);
}

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

// Reads the server's report that it is set up (sent once, before its first
// job), waiting until `deadline`. A server that failed to set itself up,
// ended first or did not report is stopped, and the error says why.
Result<void> await_ready(Clock::time_point deadline) {
  pollfd report{g_server.channel, POLLIN, 0};
  int n;
  while ((n = poll(&report, 1, milliseconds_until(deadline))) < 0 && errno == EINTR) {
  }
  int32_t error = 0;
  if (n <= 0) {
    stop_server();
    return cannot_start("its server did not answer");
  }
  if (read_full(g_server.channel, &error, sizeof error) != static_cast<long long>(sizeof error)) {
    return cannot_start("its server " + describe_end(stop_server()));
  }
  if (error != 0) {
    stop_server();
    return cannot_start(std::strerror(error));
  }
  g_server.ready = true;
  return {};
}

// Whether the server has ended (or closed its channel) while it had no job:
// an idle server that is set up never writes.
bool ended_while_idle() {
  pollfd channel{g_server.channel, POLLIN | POLLRDHUP, 0};
  return poll(&channel, 1, 0) > 0;
}

// A server that is set up for the next job: the one that runs, unless it
// ended while idle or never got set up, else a new one.
Result<void> have_server(Clock::time_point deadline) {
  if (g_server.pid != 0) {
    // A failure stops the server.
    const bool ready = g_server.ready || await_ready(deadline);
    if (ready && ended_while_idle()) stop_server();
  }
  if (g_server.pid != 0) return {};
  const int error = start_server(g_started_before);
  g_started_before = true;
  if (error != 0) return cannot_start(std::strerror(error));
  return await_ready(deadline);
}

// Sends the job with the descriptor `pixels` in it.
bool send_job(const DrawingJob& job, int pixels) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  iovec part{const_cast<DrawingJob*>(&job), sizeof job};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &pixels, sizeof pixels);
  ssize_t n;
  while ((n = sendmsg(g_server.channel, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  // The rest, should the channel have taken only a part.
  const auto sent = static_cast<size_t>(std::max<ssize_t>(n, 0));
  return n > 0 && (sent == sizeof job || write_all(g_server.channel, reinterpret_cast<const char*>(&job) + sent,
                                                   sizeof job - sent));
}

// Sends `data` on the channel, waiting for room until `deadline`.
bool send_document(std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    const ssize_t n = send(g_server.channel, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    pollfd room{g_server.channel, POLLOUT, 0};
    const int wait = milliseconds_until(deadline);
    if (wait == 0 || (poll(&room, 1, wait) < 0 && errno != EINTR)) return false;
  }
  return true;
}

enum class Heard { Report, Ended, Silent };

// Receives up to `bytes` pixel bytes from `pixels` into `out` (adding to
// `got`) until the server reports the child's end into `report`, it ends, or
// `deadline` passes.
Heard collect(int pixels, uint8_t* out, size_t bytes, Clock::time_point deadline, size_t& got, Report& report) {
  bool reading = true;
  for (;;) {
    const int wait = milliseconds_until(deadline);
    if (wait == 0) return Heard::Silent;
    pollfd watched[2] = {{g_server.channel, POLLIN, 0}, {reading && got < bytes ? pixels : -1, POLLIN, 0}};
    if (poll(watched, 2, wait) < 0) {
      if (errno == EINTR) continue;
      return Heard::Silent;
    }
    if (watched[1].revents != 0) {
      const ssize_t n = read(pixels, out + got, bytes - got);
      if (n > 0) got += static_cast<size_t>(n);
      else if (n == 0 || errno != EINTR) reading = false;
    }
    if (watched[0].revents != 0) {
      if (read_full(g_server.channel, &report, sizeof report) != static_cast<long long>(sizeof report)) {
        return Heard::Ended;
      }
      // The child has ended and the server holds no copy of the pipe: what
      // the child wrote is in it, up to its end.
      const long long rest = reading && got < bytes ? read_full(pixels, out + got, bytes - got) : 0;
      if (rest > 0) got += static_cast<size_t>(rest);
      return Heard::Report;
    }
  }
}

}  // namespace

void start_drawing_server() {
  (void)running_binary();
  g_started_before = true;
  (void)start_server(false);
}

void stop_drawing_server() {
  if (g_server.pid != 0) stop_server();
}

std::string describe_end(int wait_status) {
  if (!WIFSIGNALED(wait_status)) return "ended with status " + std::to_string(WEXITSTATUS(wait_status));
  const int signal = WTERMSIG(wait_status);
  const char* name = sigabbrev_np(signal);
  return "ended by signal " + std::to_string(signal) + (name != nullptr ? std::string(" (SIG") + name + ")" : "");
}

void set_drawing_child_observer(void (*observer)(int wait_status)) { g_observer = observer; }

Result<DrawingEnd> draw_in_server(const DrawingJob& job, std::string_view document, uint8_t* out) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(job.wall_limit_ms) + kServerGrace;
  if (auto server = have_server(deadline); !server) return std::move(server).error();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return cannot_start(std::strerror(errno));
  const size_t bytes = size_t{job.width} * job.height * 4;
  // A larger pipe takes the pixels in fewer rounds between the two processes
  // (the system may refuse; the default then serves).
  (void)fcntl(fds[0], F_SETPIPE_SZ, static_cast<int>(std::min<size_t>(bytes, 1u << 20)));
  const bool sent = send_job(job, fds[1]) && send_document(document, deadline);
  close(fds[1]);
  size_t got = 0;
  Report report;
  const Heard heard = sent ? collect(fds[0], out, bytes, deadline, got, report) : Heard::Ended;
  close(fds[0]);
  if (heard != Heard::Report) {
    stop_server();
    return make_error(ErrorKind::Internal, heard == Heard::Ended ? "the SVG renderer's server has ended"
                                                                 : "the SVG renderer's server stopped answering");
  }
  if (report.start_error != 0) return cannot_start(std::strerror(report.start_error));
  if (g_observer != nullptr) g_observer(report.status);
  DrawingEnd end;
  end.timed_out = report.timed_out != 0;
  end.status = report.status;
  end.cpu = std::chrono::microseconds(report.cpu_us);
  end.got = got;
  return end;
}

}  // namespace iw
