#pragma once
// What the forked child that draws an SVG document may still do. The
// sanitiser decides what the renderer is given; this bounds what the renderer
// (librsvg, gdk-pixbuf, cairo and whatever they load) can do with it should a
// document get past the sanitiser: the child holds no descriptor of the
// worker's, makes no system call that drawing does not need, and ends with
// the worker.

#include <sys/types.h>

#include <chrono>

namespace iw {

// The descriptor a confined child sends its pixels on.
inline constexpr int kPixelFd = 3;

// Everything a freshly forked drawing child does before it reads anything,
// in this order:
// 1. /dev/null on descriptors 0, 1 and 2, `pixel_fd` moved to kPixelFd, and
//    every other descriptor closed: the worker's request channel and
//    whatever else it holds are gone (a fork without exec keeps them all);
// 2. end_with_parent(parent);
// 3. not dumpable: no core dump of the worker's memory;
// 4. `cpu_limit` of processor time (all threads together), after which the
//    kernel ends the child;
// 5. confine_to_drawing(kPixelFd).
// False when a step failed; the caller must end then rather than go on.
bool enter_drawing_child(pid_t parent, int pixel_fd, std::chrono::milliseconds cpu_limit);

// Asks the kernel to send SIGKILL to the calling process when the thread that
// forked it ends (the worker forks from its main thread, which lives as long
// as the worker), then checks that the parent is still `parent`, the pid the
// worker had before the fork: one that ended before the request took effect
// never sends the signal. False when the parent is gone or the request failed;
// the caller must end then.
bool end_with_parent(pid_t parent);

// Sets no_new_privs and installs a seccomp filter for the rest of the calling
// process's life, threads it starts later included. The filter allows the
// calls drawing needs (memory, threads, clocks, writing to `pixel_fd` and to
// descriptors 1 and 2, ending); a few that libraries try and do without fail
// with an error (openat with EACCES, clone3 with ENOSYS); any other call, and
// any call through another ABI (i386 `int 0x80`, x32 numbers), ends the
// process with SIGSYS. False when the filter could not be installed; the
// caller must end then rather than go on unconfined. Allocates through malloc
// while it builds the filter.
bool confine_to_drawing(int pixel_fd);

}  // namespace iw
