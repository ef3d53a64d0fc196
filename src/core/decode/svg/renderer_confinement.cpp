#include "core/decode/svg/renderer_confinement.h"

#include <fcntl.h>
#include <seccomp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace iw {

namespace {

// The calls a drawing child may make, found by drawing the renderer's own test
// documents and every SVG fixture and fuzz seed of ours with the calls logged.
// Each names who needs it.
constexpr int kAllowed[] = {
    // Memory: malloc's heap and arenas, Rust's and glib's allocations through
    // it, thread stacks, cairo's and pixman's surfaces. (mmap is allowed
    // below for anonymous memory only; realloc of a large block moves it
    // with mremap.)
    SCMP_SYS(brk), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(mprotect), SCMP_SYS(madvise),
    // Threads: librsvg's filters run on a thread pool (rayon), whose threads
    // glibc starts (clone is allowed below for threads only) and which wait
    // on futexes and spin with sched_yield; rayon sizes its pool with
    // sched_getaffinity. Every new thread registers its robust-futex list and
    // its restartable-sequence area; glibc blocks signals around clone, and a
    // signal handler a library installs returns through rt_sigreturn.
    SCMP_SYS(futex), SCMP_SYS(set_robust_list), SCMP_SYS(rseq), SCMP_SYS(sched_yield), SCMP_SYS(sched_getaffinity),
    SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn),
    // Clocks, which the C library reads through the vDSO and falls back to
    // these calls for when the machine's clock source has no vDSO reading.
    SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday),
    // Random seeds of hash tables (Rust's HashMap, glib's), and the ids the
    // C library asks for itself.
    SCMP_SYS(getrandom), SCMP_SYS(getpid), SCMP_SYS(gettid),
    // The end: the child's own, and of a thread.
    SCMP_SYS(exit), SCMP_SYS(exit_group),
};

#if defined(__SANITIZE_ADDRESS__)
#define IW_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IW_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(IW_ADDRESS_SANITIZER)
// The sanitizer builds only (tests and fuzzing): the AddressSanitizer runtime
// gives every thread an alternate signal stack when it starts and takes it
// down when it ends, and checks whether memory is readable by writing it into
// a pipe it makes and closes at once (which needs writes to any descriptor).
constexpr int kSanitizerAllowed[] = {
    SCMP_SYS(sigaltstack),
    SCMP_SYS(pipe2),
    SCMP_SYS(close),
};
#endif

// Calls that libraries try and do without, refused with an error so that
// they go on.
struct Refused {
  int call;
  int error;
};
constexpr Refused kRefused[] = {
    // Rust's standard library reads /proc/self/cgroup to size the thread
    // pool, and its panic handler reads the loaded libraries for a
    // backtrace; both go on without.
    {SCMP_SYS(openat), EACCES},
    // glibc starts threads with clone3 first and falls back to clone, whose
    // flags (unlike clone3's, which sit in memory) the filter can read.
    {SCMP_SYS(clone3), ENOSYS},
};

// Allows `call`, when every one of `conditions` on its arguments holds.
template <typename... Conditions>
bool allow(scmp_filter_ctx filter, int call, Conditions... conditions) {
  return seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, sizeof...(conditions), conditions...) == 0;
}

// Descriptors 0, 1 and 2 on /dev/null, the pixel pipe on kPixelFd and
// nothing else.
bool keep_only_pixel_fd(int pixel_fd) {
  // Moved above the standard descriptors first, so that placing /dev/null on
  // them cannot close it.
  const int moved = fcntl(pixel_fd, F_DUPFD, kPixelFd);
  if (moved < 0) return false;
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return false;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fd != null && dup2(null, fd) < 0) return false;
  }
  if (moved != kPixelFd && dup2(moved, kPixelFd) < 0) return false;
  return close_range(kPixelFd + 1, ~0u, 0) == 0;
}

// Bounds the calling process's processor time: SIGPROF, whose default action
// ends the process, comes when `limit` has been used, and the kernel's hard CPU
// limit kills it a second (or more) later should the signal not end it.
bool bound_processor_time(std::chrono::milliseconds limit) {
  std::signal(SIGPROF, SIG_DFL);
  sigset_t prof;
  sigemptyset(&prof);
  sigaddset(&prof, SIGPROF);
  if (sigprocmask(SIG_UNBLOCK, &prof, nullptr) != 0) return false;
  itimerval timer{};
  timer.it_value.tv_sec = static_cast<time_t>(limit.count() / 1000);
  timer.it_value.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
  if (setitimer(ITIMER_PROF, &timer, nullptr) != 0) return false;
  const rlim_t hard = static_cast<rlim_t>(limit.count() / 1000 + 2);
  const rlimit cpu{hard, hard};
  return setrlimit(RLIMIT_CPU, &cpu) == 0;
}

}  // namespace

bool enter_drawing_child(pid_t parent, int pixel_fd, std::chrono::milliseconds cpu_limit) {
  if (!keep_only_pixel_fd(pixel_fd)) return false;
  // A worker that is killed takes its drawing with it; the child's own
  // processor-time bound would leave it running for seconds.
  if (!end_with_parent(parent)) return false;
  // A child that aborts leaves no core dump behind: writing one would take a
  // copy of the worker's memory to disk.
  if (prctl(PR_SET_DUMPABLE, 0) != 0) return false;
  // A fresh process starts with no processor time used.
  return bound_processor_time(cpu_limit) && confine_to_drawing(kPixelFd);
}

bool end_with_parent(pid_t parent) {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
  return getppid() == parent;
}

bool confine_to_drawing(int pixel_fd) {
  // Without no_new_privs an unprivileged process cannot install a filter; set
  // it here so that the filter does not depend on libseccomp doing it.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
  if (filter == nullptr) return false;
  // The filter holds the native ABI only. Calls through another ABI, i386's
  // int 0x80 (other numbers for the same calls) and x32's numbers (the native
  // architecture with bit 30 set, which libseccomp checks), take this action.
  bool ok = seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) == 0;
  for (int call : kAllowed) ok = ok && allow(filter, call);
  for (const Refused& r : kRefused) ok = ok && seccomp_rule_add(filter, SCMP_ACT_ERRNO(r.error), r.call, 0) == 0;
  // Fresh memory only: a mapping of a file would need a descriptor of one.
  ok = ok && allow(filter, SCMP_SYS(mmap), SCMP_A3(SCMP_CMP_MASKED_EQ, MAP_ANONYMOUS, MAP_ANONYMOUS));
  // Threads of this process only: no other process, and so nothing that
  // outlives the drawing or leaves the filter's reach.
  ok = ok && allow(filter, SCMP_SYS(clone), SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
#if defined(IW_ADDRESS_SANITIZER)
  (void)pixel_fd;
  for (int call : kSanitizerAllowed) ok = ok && allow(filter, call);
  ok = ok && allow(filter, SCMP_SYS(write));
#else
  // The pixels, and what libraries print (descriptors 1 and 2 are /dev/null).
  for (int fd : {pixel_fd, STDOUT_FILENO, STDERR_FILENO}) {
    ok = ok && allow(filter, SCMP_SYS(write), SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(fd)));
  }
#endif
  ok = ok && seccomp_load(filter) == 0;
  seccomp_release(filter);
  return ok;
}

}  // namespace iw
