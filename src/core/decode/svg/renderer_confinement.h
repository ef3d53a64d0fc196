#pragma once
// What the processes that draw SVG documents may still do. The sanitiser
// decides what the renderer is given; this bounds what the renderer (librsvg,
// gdk-pixbuf, cairo and whatever they load) can do with it should a document
// get past the sanitiser: a drawing child holds no descriptor but its pixel
// pipe, makes no system call that drawing does not need, and ends with the
// drawing server that forked it; the server itself makes only the calls its
// own job and the start of a drawing child need.

#include <linux/filter.h>
#include <sched.h>
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <optional>
#include <vector>

namespace iw {

// The descriptor a confined child sends its pixels on.
inline constexpr int kPixelFd = 3;

// The flags glibc's pthread_create passes to clone for a thread: the one kind
// of clone a drawing child may make (a thread of its own process, sharing its
// filter, its memory and its descriptors).
inline constexpr unsigned long kThreadCloneFlags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD |
                                                  CLONE_SYSVSEM | CLONE_SETTLS | CLONE_PARENT_SETTID |
                                                  CLONE_CHILD_CLEARTID;
// The flags of glibc's fork(): the one kind of clone the drawing server makes
// besides threads (a process that it waits for and that starts confined).
inline constexpr unsigned long kForkCloneFlags = CLONE_CHILD_SETTID | CLONE_CHILD_CLEARTID | SIGCHLD;

// A seccomp filter compiled once, to be installed by processes forked later
// without compiling it again. It may compare one argument with the pid of the
// process that installs it, which install() writes in.
class SeccompProgram {
 public:
  // Sets no_new_privs and installs the filter for the rest of the calling
  // process's life, threads it starts later included. False when it could not
  // be installed; the caller must end then rather than go on unconfined.
  bool install();

 private:
  friend std::optional<SeccompProgram> compile_drawing_filter(int pixel_fd);
  friend std::optional<SeccompProgram> compile_server_filter(int channel_fd);

  std::vector<sock_filter> instructions_;
  std::optional<size_t> own_pid_at_;  // the instruction that compares with the caller's pid
};

// The filter of a drawing child. It allows the calls drawing needs (memory,
// threads of its own, clocks, writing to `pixel_fd` and to descriptors 1 and
// 2, SIGABRT to itself, ending); a few that libraries try and do without fail
// with an error (openat with EACCES, clone3 with ENOSYS); any other call, a
// clone other than a thread's, an madvise other than the allocators', and any
// call through another ABI (i386 `int 0x80`, x32 numbers), ends the process
// with SIGSYS. nullopt when it cannot be compiled. Allocates.
std::optional<SeccompProgram> compile_drawing_filter(int pixel_fd);

// The filter of the drawing server, whose channel to the worker is
// `channel_fd`: the drawing filter's calls (the server's filter stays under
// every child's own), the server's (receiving on and writing to its channel,
// fresh memory for a document, forking, waiting for and killing its
// children), and what a child does before its own filter (the steps of
// enter_drawing_child). Everything else ends the server with SIGSYS.
std::optional<SeccompProgram> compile_server_filter(int channel_fd);

// `null_fd` (open on /dev/null) on descriptors 0, 1 and 2, `fd` on `at`
// (above 2), and every other descriptor of the calling process closed: what
// a process forked without exec keeps of its parent's is gone. False when a
// step failed.
bool hold_only(int fd, int at, int null_fd);

// Everything a freshly forked drawing child does before it reads anything,
// in this order:
// 1. hold_only(pixel_fd, kPixelFd, null_fd): whatever its parent holds is
//    gone (a fork without exec keeps it all);
// 2. end_with_parent(parent);
// 3. not dumpable: no core dump of its memory;
// 4. `cpu_limit` of processor time (all threads together), after which the
//    kernel ends the child (less under a lower hard limit that it inherited);
// 5. `filter` (compile_drawing_filter(kPixelFd)) installed.
// False when a step failed; the caller must end then rather than go on.
bool enter_drawing_child(pid_t parent, int pixel_fd, int null_fd, std::chrono::milliseconds cpu_limit,
                         SeccompProgram& filter);

// Asks the kernel to send SIGKILL to the calling process when the thread that
// forked it ends (the worker and the drawing server fork from their main
// threads, which live as long as they do), then checks that the parent is
// still `parent`, the pid it had before the fork: one that ended before the
// request took effect never sends the signal. False when the parent is gone or
// the request failed; the caller must end then.
bool end_with_parent(pid_t parent);

}  // namespace iw
