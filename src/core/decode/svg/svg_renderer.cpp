#include "core/decode/svg/svg_renderer.h"

#include <cairo.h>
#include <fcntl.h>
#include <librsvg/rsvg.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <string>

#include "core/decode/svg/renderer_confinement.h"
#include "core/decode/svg/svg_caps.h"
#include "core/memory/uncounted_scope.h"
#include "core/protocol/number_format.h"
#include "core/protocol/stdio.h"

namespace iw {

namespace {

// glib's slice allocator keeps its own slabs and magazines, which hides its
// blocks from the counting allocator. It reads its setting when glib's own
// constructor first allocates, before main() and before any constructor of
// this executable; only a pre-init function of the executable runs earlier.
// Setting the configuration there has the effect of G_SLICE=always-malloc
// (the variable itself would be read from the environment glib sees later).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void use_malloc_for_glib_slices(int, char**, char**) { g_slice_set_config(G_SLICE_CONFIG_ALWAYS_MALLOC, TRUE); }
#pragma GCC diagnostic pop
[[gnu::section(".preinit_array"), gnu::used]] void (*const g_preinit_slices)(int, char**, char**) =
    &use_malloc_for_glib_slices;

// Status codes of the drawing child: 0 when the pixels were sent, the
// counting allocator's own exit statuses, or a failure of the child itself.
constexpr int kChildFailed = 1;
constexpr int kExitHeapRefused = 86;
constexpr int kExitMemoryLimit = 90;

// Draws `handle` into the ARGB32 pixels at `base` (width x height, rows of
// width x 4 bytes), which must hold transparent black. Cairo surfaces are at
// most kMaxSurfaceSide on a side, so larger canvases are drawn tile by tile,
// each tile a surface over its part of the canvas with the origin moved.
void draw_tiles(RsvgHandle* handle, SvgSize size, uint32_t width, uint32_t height, uint8_t* base) {
  const size_t stride = size_t{width} * 4;  // width <= 536870911, so this fits an int
  const float sx = static_cast<float>(width) / size.width;
  const float sy = static_cast<float>(height) / size.height;
  const RsvgRectangle viewport{0, 0, size.width, size.height};
  for (uint32_t y0 = 0; y0 < height; y0 += kMaxSurfaceSide) {
    const uint32_t th = std::min(kMaxSurfaceSide, height - y0);
    for (uint32_t x0 = 0; x0 < width; x0 += kMaxSurfaceSide) {
      const uint32_t tw = std::min(kMaxSurfaceSide, width - x0);
      cairo_surface_t* surface =
          cairo_image_surface_create_for_data(base + y0 * stride + size_t{x0} * 4, CAIRO_FORMAT_ARGB32,
                                              static_cast<int>(tw), static_cast<int>(th), static_cast<int>(stride));
      cairo_t* cr = cairo_create(surface);
      cairo_translate(cr, -static_cast<double>(x0), -static_cast<double>(y0));
      cairo_scale(cr, sx, sy);
      // A failure here means some part could not be drawn; what was drawn stays.
      GError* error = nullptr;
      rsvg_handle_render_document(handle, cr, &viewport, &error);
      if (error) g_error_free(error);
      cairo_destroy(cr);
      cairo_surface_finish(surface);
      cairo_surface_destroy(surface);
    }
  }
}

// Loads the clean document. Without the "unlimited" flag libxml2 refuses
// attribute values above 10 MB, and an embedded image re-encoded as PNG can be
// that long; the document has been bounded by our own reader already.
RsvgHandle* load_handle(std::string_view svg) {
  GInputStream* stream = g_memory_input_stream_new_from_data(svg.data(), static_cast<gssize>(svg.size()), nullptr);
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_stream_sync(stream, nullptr, RSVG_HANDLE_FLAG_UNLIMITED, nullptr, &error);
  if (error) g_error_free(error);
  g_object_unref(stream);
  if (handle) rsvg_handle_set_dpi(handle, 72);
  return handle;
}

// The first drawing in a process registers librsvg's and gdk-pixbuf's types,
// reads gdk-pixbuf's loader list and loads its SVG loader (used for embedded
// SVG documents). Doing that once in the worker, on a trusted document, keeps
// every child from repeating it. Its blocks live as long as the process and
// are not charged to the request that happens to come first.
void warm_up_once() {
  static bool done = false;
  if (done) return;
  done = true;
  UncountedScope uncounted;
  static constexpr char kDocument[] =
      "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='2' height='1'>"
      "<image width='1' height='1' xlink:href='data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJ"
      "AAAADUlEQVQI12NgYPhfDwACggF/7T5K5AAAAABJRU5ErkJggg=='/>"
      "<image x='1' width='1' height='1' xlink:href='data:image/svg+xml;base64,"
      "PHN2ZyB4bWxucz0naHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmcnIHdpZHRoPScxJyBoZWlnaHQ9JzEnLz4='/></svg>";
  uint8_t pixels[8] = {};
  if (RsvgHandle* handle = load_handle(kDocument)) {
    draw_tiles(handle, SvgSize{2, 1}, 2, 1, pixels);
    g_object_unref(handle);
  }
}

// Whether a child that ended with `status` after `used` of processor time was
// ended by its processor-time bound (enter_drawing_child).
bool ended_by_time_bound(int status, const rusage& used, std::chrono::milliseconds limit) {
  if (!WIFSIGNALED(status)) return false;
  if (WTERMSIG(status) == SIGPROF) return true;
  const auto cpu = std::chrono::seconds(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                   std::chrono::microseconds(used.ru_utime.tv_usec + used.ru_stime.tv_usec);
  return (WTERMSIG(status) == SIGKILL || WTERMSIG(status) == SIGXCPU) && cpu >= limit;
}

// The child's whole life: confine itself, draw into fresh zero pages, send
// them, end.
[[noreturn]] void child_main(std::string_view svg, SvgSize size, uint32_t width, uint32_t height, int fd,
                             std::chrono::milliseconds cpu_limit, pid_t parent) {
  // Everything the child needs from outside is at hand: the worker's warm-up
  // loaded gdk-pixbuf's loader list and its SVG loader, PNG (the one raster
  // type the sanitiser re-embeds) is built into gdk-pixbuf, and no text is
  // drawn. From here on the child holds nothing of the worker's but its
  // memory, and nothing can be opened; a child that cannot be confined draws
  // nothing.
  if (!enter_drawing_child(parent, fd, cpu_limit)) _exit(kChildFailed);
  const size_t bytes = size_t{width} * height * 4;
  // Fresh anonymous pages are zero (transparent black) and are not copies of
  // the worker's pages; populated at once, in one call instead of a fault per
  // page. They stand for the canvas the worker has already counted, so they
  // are not counted again.
  void* canvas = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (canvas == MAP_FAILED) _exit(kChildFailed);
  RsvgHandle* handle = load_handle(svg);
  if (handle) draw_tiles(handle, size, width, height, static_cast<uint8_t*>(canvas));
  // A document librsvg refuses draws nothing: the transparent canvas is sent.
  _exit(write_all(kPixelFd, canvas, bytes) ? 0 : kChildFailed);
}

// How a drawing child ended.
struct ChildEnd {
  bool timed_out = false;  // it was still running at the deadline and has been killed
  int status = 0;          // its wait status
  rusage used{};         // the processor time it used
  size_t got = 0;        // pixel bytes received
};

// Kills the child `pid` unless it has ended, and reaps it.
void reap(pid_t pid, bool ended, ChildEnd& end) {
  if (!ended) (void)kill(pid, SIGKILL);
  while (wait4(pid, &end.status, 0, &end.used) < 0 && errno == EINTR) {
  }
}

// Receives up to `bytes` pixel bytes from `pixels` into `out` while waiting
// for the child `pid` to end (`exited`, its pidfd, becomes readable), until
// `deadline`; a child still running then (or when waiting fails) is killed.
// The child is reaped either way.
ChildEnd collect(pid_t pid, int exited, int pixels, uint8_t* out, size_t bytes,
                 std::chrono::steady_clock::time_point deadline) {
  ChildEnd end;
  bool reading = true;
  bool ended = false;
  while (!ended) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      end.timed_out = true;
      break;
    }
    pollfd watched[2] = {{exited, POLLIN, 0}, {reading && end.got < bytes ? pixels : -1, POLLIN, 0}};
    const int ready = poll(watched, 2, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[1].revents != 0) {
      const ssize_t n = read(pixels, out + end.got, bytes - end.got);
      if (n > 0) end.got += static_cast<size_t>(n);
      else if (n == 0 || errno != EINTR) reading = false;
    }
    if (watched[0].revents != 0) {
      // Whatever the child wrote before it ended is still in the pipe, whose
      // only writer has gone: the rest of it ends at the end of the pipe.
      const long long rest = reading ? read_full(pixels, out + end.got, bytes - end.got) : 0;
      if (rest > 0) end.got += static_cast<size_t>(rest);
      ended = true;
    }
  }
  reap(pid, ended, end);
  return end;
}

// A renderer that dies draws nothing: the picture is transparent, like any
// part of a document the renderer cannot draw, and the request goes on.
Result<void> nothing_drawn(uint8_t* out, size_t bytes) {
  std::memset(out, 0, bytes);
  return {};
}

}  // namespace

Result<void> draw_svg_in_process(std::string_view svg, SvgSize size, uint32_t width, uint32_t height,
                                 uint8_t* out) {
  warm_up_once();
  std::memset(out, 0, size_t{width} * height * 4);
  RsvgHandle* handle = load_handle(svg);
  if (handle) {
    draw_tiles(handle, size, width, height, out);
    g_object_unref(handle);
  }
  return {};
}

Result<void> draw_svg(std::string_view svg, SvgSize size, uint32_t width, uint32_t height, uint8_t* out,
                      std::chrono::milliseconds cpu_limit, std::chrono::milliseconds wall_limit) {
  warm_up_once();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return make_error(ErrorKind::Internal, std::string("cannot start the SVG renderer: ") + std::strerror(errno));
  }
  const size_t bytes = size_t{width} * height * 4;
  // A larger pipe takes the pixels in fewer rounds between the two processes
  // (the system may refuse; the default then serves).
  (void)fcntl(fds[0], F_SETPIPE_SZ, static_cast<int>(std::min<size_t>(bytes, 1u << 20)));
  // The worker has one other thread, the request reader, which holds no lock
  // the child needs: glibc's fork makes malloc usable in the child, and the
  // child touches neither the request channel nor stdio.
  //
  // After fork every private page of the worker is shared copy-on-write, and
  // the worker's first write to each costs a fault. The canvas is written
  // whole right after and the child never touches it, so its whole pages are
  // kept out of the child (the malloc headers around it stay shared).
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t first = (reinterpret_cast<uintptr_t>(out) + page - 1) & ~(page - 1);
  const uintptr_t last = (reinterpret_cast<uintptr_t>(out) + bytes) & ~(page - 1);
  const bool kept_out = last > first && madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTFORK) == 0;
  const pid_t parent = getpid();
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  const int fork_error = errno;
  if (pid != 0 && kept_out) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_DOFORK);
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return make_error(ErrorKind::Internal, std::string("cannot start the SVG renderer: ") + std::strerror(fork_error));
  }
  if (pid == 0) child_main(svg, size, width, height, fds[1], cpu_limit, parent);
  close(fds[1]);
  // The child's end, as a descriptor that poll waits on beside the pixels.
  const int exited = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (exited < 0) {
    const int error = errno;
    ChildEnd ignored;
    reap(pid, false, ignored);
    close(fds[0]);
    return make_error(ErrorKind::Internal, std::string("cannot watch the SVG renderer: ") + std::strerror(error));
  }
  const ChildEnd end = collect(pid, exited, fds[0], out, bytes, started + wall_limit);
  close(exited);
  close(fds[0]);
  if (end.timed_out) {
    return make_error(ErrorKind::LimitExceeded, "SVG rendering exceeds the limit of " +
                                                    format_plain_decimal(wall_limit.count() / 1000.0) +
                                                    " seconds of wall-clock time");
  }
  if (ended_by_time_bound(end.status, end.used, cpu_limit)) {
    return make_error(ErrorKind::LimitExceeded, "SVG rendering exceeds the limit of " +
                                                    format_plain_decimal(cpu_limit.count() / 1000.0) +
                                                    " seconds of processor time");
  }
  if (WIFEXITED(end.status)) {
    const int code = WEXITSTATUS(end.status);
    // The child ran under the request's allocation limit; its end by the limit
    // or by the heap is the worker's.
    if (code == kExitMemoryLimit || code == kExitHeapRefused) exit_now(code);
    if (code == 0 && end.got == bytes) return {};
  }
  return nothing_drawn(out, bytes);
}

}  // namespace iw
