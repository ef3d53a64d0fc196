#include "core/decode/svg/renderer_confinement.h"

#include <asm/ioctls.h>
#include <fcntl.h>
#include <linux/seccomp.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>

namespace iw {

namespace {

// The calls a drawing child may make without conditions, found by drawing the
// renderer's own test documents and every SVG fixture and fuzz seed of ours
// with the calls logged. Each names who needs it.
constexpr int kDrawingCalls[] = {
    // Memory: malloc's heap and arenas, Rust's and glib's allocations through
    // it, thread stacks, cairo's and pixman's surfaces. (mmap is allowed
    // below for anonymous memory only, madvise for the allocators' advice;
    // realloc of a large block moves it with mremap.)
    SCMP_SYS(brk), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(mprotect),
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

// The advice a drawing child may give on its memory.
constexpr scmp_datum_t kDrawingAdvice[] = {
    // glibc's malloc returns the unused top of a thread's arena, and glibc
    // releases the stack of a thread that ends.
    MADV_DONTNEED,
    // The worker's allocator maps large blocks on transparent huge pages, and
    // keeps them off the last unit of an encoder library's block.
    MADV_HUGEPAGE, MADV_NOHUGEPAGE,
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
// down when it ends, checks whether memory is readable by writing it into a
// pipe it makes and closes at once (which needs writes to any descriptor),
// advises its own mappings (not to be dumped, no huge pages), and a
// sanitizer report first asks whether standard error is a terminal.
constexpr int kSanitizerCalls[] = {
    SCMP_SYS(sigaltstack),
    SCMP_SYS(pipe2),
    SCMP_SYS(close),
};
constexpr scmp_datum_t kSanitizerAdvice[] = {MADV_DONTDUMP};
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

// The drawing server's own calls besides the drawing child's (conditional
// ones below).
constexpr int kServerCalls[] = {
    // A job arrives as one message with the pixel pipe's descriptor in it.
    SCMP_SYS(recvmsg),
    // A child is waited for with SIGCHLD blocked, until its deadline.
    SCMP_SYS(wait4), SCMP_SYS(rt_sigtimedwait),
    // The server's copy of a child's pixel pipe goes once the child has it.
    SCMP_SYS(close),
    // What a child does before its own filter: descriptors (enter_drawing_child
    // moves the pixel pipe with F_DUPFD and dup2, and closes the rest), its
    // parent, its processor-time bound (SIGPROF's default action, the timer
    // and the hard limit).
    SCMP_SYS(dup2), SCMP_SYS(close_range), SCMP_SYS(getppid), SCMP_SYS(rt_sigaction), SCMP_SYS(setitimer),
    SCMP_SYS(prlimit64),
};

// The pid a compiled program compares with until install() writes the pid of
// the process that installs it: above any pid the kernel gives out (2^22 at
// most), so no other comparison of a compiled program uses it.
constexpr uint32_t kOwnPid = 0x5e1f5e1f;

// Allows `call`, when every one of `conditions` on its arguments holds.
template <typename... Conditions>
bool allow(scmp_filter_ctx filter, int call, Conditions... conditions) {
  return seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, sizeof...(conditions), conditions...) == 0;
}

// The condition that argument `arg` (from 0) equals `value`.
constexpr scmp_arg_cmp argument_is(unsigned arg, scmp_datum_t value) { return {arg, SCMP_CMP_EQ, value, 0}; }

// Allows `call` for each value in `values` of its argument `arg`.
bool allow_each(scmp_filter_ctx filter, int call, unsigned arg, std::span<const scmp_datum_t> values) {
  bool ok = true;
  for (const scmp_datum_t v : values) ok = ok && allow(filter, call, argument_is(arg, v));
  return ok;
}

// The drawing child's rules, added to `filter`; `writable` lists the
// descriptors it may write to. `abort_anyone`: SIGABRT may be sent to any
// process, not only to the installing one (a filter that stays under the
// filters of processes it forks, each of which allows its own abort).
bool add_drawing_rules(scmp_filter_ctx filter, std::span<const scmp_datum_t> writable, bool abort_anyone) {
  bool ok = true;
  for (int call : kDrawingCalls) ok = ok && allow(filter, call);
  for (const Refused& r : kRefused) ok = ok && seccomp_rule_add(filter, SCMP_ACT_ERRNO(r.error), r.call, 0) == 0;
  // Fresh memory only: a mapping of a file would need a descriptor of one.
  ok = ok && allow(filter, SCMP_SYS(mmap), SCMP_A3(SCMP_CMP_MASKED_EQ, MAP_ANONYMOUS, MAP_ANONYMOUS));
  // Threads of this process only, made exactly as glibc makes them: no
  // other process, so nothing that outlives the drawing or leaves the
  // filter's reach, and no new namespaces for a thread.
  ok = ok && allow(filter, SCMP_SYS(clone), argument_is(0, kThreadCloneFlags));
  // A Rust panic that cannot unwind aborts: glibc's abort() sends SIGABRT to
  // the calling thread of this very process, and nothing else may be sent.
  ok = ok && (abort_anyone ? allow(filter, SCMP_SYS(tgkill), argument_is(2, SIGABRT))
                           : allow(filter, SCMP_SYS(tgkill), argument_is(0, kOwnPid), argument_is(2, SIGABRT)));
#if defined(IW_ADDRESS_SANITIZER)
  (void)writable;
  for (int call : kSanitizerCalls) ok = ok && allow(filter, call);
  ok = ok && allow(filter, SCMP_SYS(write)) && allow_each(filter, SCMP_SYS(madvise), 2, kSanitizerAdvice);
  ok = ok && allow(filter, SCMP_SYS(ioctl), argument_is(0, STDERR_FILENO), argument_is(1, TCGETS));
#else
  // The pixels, and what libraries print (descriptors 1 and 2 are /dev/null).
  ok = ok && allow_each(filter, SCMP_SYS(write), 0, writable);
#endif
  ok = ok && allow_each(filter, SCMP_SYS(madvise), 2, kDrawingAdvice);
  return ok;
}

// A filter whose default kills the process, calls through another ABI
// included: i386's int 0x80 (other numbers for the same calls) and x32's
// numbers (the native architecture with bit 30 set, which libseccomp checks).
scmp_filter_ctx new_filter() {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
  if (filter != nullptr && seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) != 0) {
    seccomp_release(filter);
    return nullptr;
  }
  return filter;
}

// The program libseccomp generated for `filter`, which it releases.
std::optional<std::vector<sock_filter>> generated(scmp_filter_ctx filter, bool ok) {
  std::optional<std::vector<sock_filter>> program;
  const int fd = ok ? memfd_create("seccomp-filter", MFD_CLOEXEC) : -1;
  struct stat st;
  if (fd >= 0 && seccomp_export_bpf(filter, fd) == 0 && fstat(fd, &st) == 0 && st.st_size > 0 &&
      st.st_size % sizeof(sock_filter) == 0) {
    std::vector<sock_filter> instructions(static_cast<size_t>(st.st_size) / sizeof(sock_filter));
    if (pread(fd, instructions.data(), static_cast<size_t>(st.st_size), 0) == st.st_size) {
      program = std::move(instructions);
    }
  }
  if (fd >= 0) close(fd);
  seccomp_release(filter);
  return program;
}

// The index of the one comparison with kOwnPid in `instructions`.
std::optional<size_t> own_pid_comparison(const std::vector<sock_filter>& instructions) {
  std::optional<size_t> found;
  for (size_t i = 0; i < instructions.size(); ++i) {
    const sock_filter& insn = instructions[i];
    if (insn.code == (BPF_JMP | BPF_JEQ | BPF_K) && insn.k == kOwnPid) {
      if (found) return std::nullopt;
      found = i;
    }
  }
  return found;
}

// Bounds the calling process's processor time: SIGPROF, whose default action
// ends the process, comes when `limit` has been used, and the kernel's hard CPU
// limit kills it a second (or more) later should the signal not end it. Under
// a lower hard limit, which whoever started the worker may have set and an
// unprivileged process cannot raise, the process runs under that one.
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
  rlimit cpu{};
  if (getrlimit(RLIMIT_CPU, &cpu) != 0) return false;
  const rlim_t hard = std::min(static_cast<rlim_t>(limit.count() / 1000 + 2), cpu.rlim_max);
  cpu = rlimit{hard, hard};
  return setrlimit(RLIMIT_CPU, &cpu) == 0;
}

}  // namespace

bool hold_only(int fd, int at, int null_fd) {
  // Moved above the standard descriptors first, so that placing /dev/null on
  // them cannot close it.
  const int moved = fcntl(fd, F_DUPFD, at);
  if (moved < 0) return false;
  for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard) {
    if (standard != null_fd && dup2(null_fd, standard) < 0) return false;
  }
  if (moved != at && dup2(moved, at) < 0) return false;
  return close_range(at + 1, ~0u, 0) == 0;
}

bool SeccompProgram::install() {
  if (own_pid_at_) instructions_[*own_pid_at_].k = static_cast<uint32_t>(getpid());
  const sock_fprog program{static_cast<unsigned short>(instructions_.size()), instructions_.data()};
  // Without no_new_privs an unprivileged process cannot install a filter.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

std::optional<SeccompProgram> compile_drawing_filter(int pixel_fd) {
  scmp_filter_ctx filter = new_filter();
  if (filter == nullptr) return std::nullopt;
  const scmp_datum_t writable[] = {static_cast<scmp_datum_t>(pixel_fd), STDOUT_FILENO, STDERR_FILENO};
  const bool ok = add_drawing_rules(filter, writable, false);
  auto instructions = generated(filter, ok);
  if (!instructions) return std::nullopt;
  SeccompProgram program;
  program.own_pid_at_ = own_pid_comparison(*instructions);
  if (!program.own_pid_at_) return std::nullopt;
  program.instructions_ = std::move(*instructions);
  return program;
}

std::optional<SeccompProgram> compile_server_filter(int channel_fd) {
  scmp_filter_ctx filter = new_filter();
  if (filter == nullptr) return std::nullopt;
  const auto channel = static_cast<scmp_datum_t>(channel_fd);
  // The server answers on its channel; its children write their pixels on
  // kPixelFd and may print on 1 and 2.
  std::vector<scmp_datum_t> writable = {channel, STDOUT_FILENO, STDERR_FILENO};
  if (channel_fd != kPixelFd) writable.push_back(kPixelFd);
  bool ok = add_drawing_rules(filter, writable, true);
  for (int call : kServerCalls) ok = ok && allow(filter, call);
  // The document comes on the channel.
  ok = ok && allow(filter, SCMP_SYS(read), argument_is(0, channel));
  // Forks of its own, besides the threads the drawing rules allow.
  ok = ok && allow(filter, SCMP_SYS(clone), argument_is(0, kForkCloneFlags));
  // Only ever to end a child.
  ok = ok && allow(filter, SCMP_SYS(kill), argument_is(1, SIGKILL));
  ok = ok && allow(filter, SCMP_SYS(fcntl), argument_is(1, F_DUPFD));
  // A child's parent-death signal, dumpability and filter.
  const scmp_datum_t child_settings[] = {PR_SET_PDEATHSIG, PR_SET_DUMPABLE, PR_SET_NO_NEW_PRIVS};
  ok = ok && allow_each(filter, SCMP_SYS(prctl), 0, child_settings);
  ok = ok && allow(filter, SCMP_SYS(seccomp), argument_is(0, SECCOMP_SET_MODE_FILTER));
  auto instructions = generated(filter, ok);
  if (!instructions) return std::nullopt;
  SeccompProgram program;
  program.instructions_ = std::move(*instructions);
  return program;
}

bool enter_drawing_child(pid_t parent, int pixel_fd, int null_fd, std::chrono::milliseconds cpu_limit,
                         SeccompProgram& filter) {
  if (!hold_only(pixel_fd, kPixelFd, null_fd)) return false;
  // A server that is killed takes its drawing with it; the child's own
  // processor-time bound would leave it running for seconds.
  if (!end_with_parent(parent)) return false;
  // A child that aborts leaves no core dump behind.
  if (prctl(PR_SET_DUMPABLE, 0) != 0) return false;
  // A fresh process starts with no processor time used.
  return bound_processor_time(cpu_limit) && filter.install();
}

bool end_with_parent(pid_t parent) {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
  return getppid() == parent;
}

}  // namespace iw
