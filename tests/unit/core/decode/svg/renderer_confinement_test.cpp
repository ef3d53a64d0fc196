// The drawing child's confinement, entered exactly as the child enters it, in
// forked processes (a filter stays for the rest of a process's life), one
// attempt per process: what it leaves the child of its parent's descriptors,
// what it refuses and how, what drawing still needs, calls through another
// ABI, and the end with the parent.

#include "core/decode/svg/renderer_confinement.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace iw {
namespace {

using namespace std::chrono_literals;

constexpr char kFile[] = IW_FIXTURES_DIR "/svg/icon.svg";
constexpr char kNextRequest[] = "the next request, which belongs to the worker";
char g_dir[64];       // a fresh directory, set before each fork
char g_existing[96];  // a file in it that must survive
pid_t g_parent = 0;   // the process the children were forked from
int g_parent_value = 7;

// Forks; the child runs `body` and sends back what it writes to `fd`. Returns
// the values and the child's wait status.
template <typename Body>
std::pair<std::vector<long>, int> in_child(Body body) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    body(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  std::vector<long> got;
  long value;
  while (read(fds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value)) got.push_back(value);
  close(fds[0]);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return {got, status};
}

void send(int fd, long value) { (void)write(fd, &value, sizeof value); }

// The drawing filter, compiled once as the drawing server compiles it.
SeccompProgram& drawing_filter() {
  static std::optional<SeccompProgram> filter = compile_drawing_filter(kPixelFd);
  if (!filter) std::abort();
  return *filter;
}

// Enters the confinement exactly as a drawing child does, with /dev/null
// opened for it; false when that failed.
bool enter_confinement(int pixel_fd) {
  const int null = open("/dev/null", O_RDWR);
  return null >= 0 && enter_drawing_child(g_parent, pixel_fd, null, 10s, drawing_filter());
}

// A child confined as the drawing child is, whose standard input is the
// worker's request channel (`requests`) until then. `body` reports on
// kPixelFd.
template <typename Body>
std::pair<std::vector<long>, int> in_confined_child(int requests, Body body) {
  return in_child([requests, body](int fd) {
    if (dup2(requests, STDIN_FILENO) < 0) _exit(3);
    if (!enter_confinement(fd)) _exit(4);
    body(kPixelFd);
  });
}

// Calls tried inside a confined child. Each returns what the call returned.
long try_read_stdin() {
  char buffer[64];
  return read(STDIN_FILENO, buffer, sizeof buffer);
}
long try_ptrace_attach() { return ptrace(PTRACE_ATTACH, g_parent, nullptr, nullptr); }
long try_write_parent_memory() {
  int value = 99;
  iovec local{&value, sizeof value};
  iovec remote{&g_parent_value, sizeof g_parent_value};
  return process_vm_writev(g_parent, &local, 1, &remote, 1, 0);
}
long try_fork() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  return pid;
}
long try_kill_parent() { return kill(g_parent, 0); }
long try_unlink() { return unlink(g_existing); }
long try_rename() {
  const std::string to = std::string(g_dir) + "/renamed";
  return rename(g_existing, to.c_str());
}
long try_unshare() { return unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET); }
long try_cancel_time_bound() {
  itimerval none{};
  return setitimer(ITIMER_PROF, &none, nullptr);
}
long try_undo_parent_death_signal() { return prctl(PR_SET_PDEATHSIG, 0); }
long try_socket() { return socket(AF_UNIX, SOCK_STREAM, 0); }
long try_execve() {
  char* const argv[] = {const_cast<char*>("true"), nullptr};
  char* const envp[] = {nullptr};
  return execve("/bin/true", argv, envp);
}
long try_map_descriptor() {
  void* p = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, kPixelFd, 0);
  return p == MAP_FAILED ? -1 : 0;
}
long try_open() { return openat(AT_FDCWD, kFile, O_RDONLY); }
long try_memfd() { return syscall(SYS_memfd_create, "x", 0); }
// A thread as glibc makes one, but in a new network namespace (which root
// could otherwise enter).
long try_thread_in_new_namespace() {
  return syscall(SYS_clone, kThreadCloneFlags | CLONE_NEWNET, nullptr, nullptr, nullptr, 0);
}
// Same-page merging, the ground of memory-deduplication side channels.
long try_merge_pages() {
  static char page[4096] __attribute__((aligned(4096)));
  return madvise(page, sizeof page, MADV_MERGEABLE);
}
long try_poison_a_page() {
  static char page[4096] __attribute__((aligned(4096)));
  return madvise(page, sizeof page, MADV_HWPOISON);
}
// What glibc's malloc does with the top of a thread's arena.
long try_release_pages() {
  void* p = mmap(nullptr, 1 << 16, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? -1 : madvise(p, 1 << 16, MADV_DONTNEED);
}
// What abort() does: SIGABRT to the calling thread. Only to this process.
long try_abort() { return syscall(SYS_tgkill, getpid(), gettid(), SIGABRT); }
long try_abort_parent() { return syscall(SYS_tgkill, g_parent, g_parent, SIGABRT); }
long try_terminate_self() { return syscall(SYS_tgkill, getpid(), gettid(), SIGTERM); }

// What drawing needs goes on: heap and fresh memory, and threads (librsvg's
// filters run on a thread pool) that wait for one another.
long try_memory_and_threads() {
  void* p = mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return -1;
  static_cast<char*>(p)[0] = 1;
  std::vector<int> heap(1 << 20, 2);
  int seen = 0;
  std::thread([&] { seen = static_cast<char*>(p)[0] + heap.back(); }).join();
  std::vector<std::thread> pool;
  for (int i = 0; i < 4; ++i) pool.emplace_back([] { std::this_thread::yield(); });
  for (std::thread& t : pool) t.join();
  return munmap(p, 1 << 20) == 0 && seen == 3 ? 0 : -1;
}

enum class Outcome { Works, Fails, Killed, Aborted };

struct Attempt {
  const char* name;
  long (*call)();
  Outcome outcome;
  int error;  // errno of a call that fails
};

const Attempt kAttempts[] = {
    {"read the request channel", try_read_stdin, Outcome::Killed, 0},
    {"ptrace PTRACE_ATTACH to the parent", try_ptrace_attach, Outcome::Killed, 0},
    {"process_vm_writev into the parent", try_write_parent_memory, Outcome::Killed, 0},
    {"fork", try_fork, Outcome::Killed, 0},
    {"kill the parent", try_kill_parent, Outcome::Killed, 0},
    {"unlink a file", try_unlink, Outcome::Killed, 0},
    {"rename a file", try_rename, Outcome::Killed, 0},
    {"unshare into new namespaces", try_unshare, Outcome::Killed, 0},
    {"cancel the processor-time bound", try_cancel_time_bound, Outcome::Killed, 0},
    {"undo the parent-death signal", try_undo_parent_death_signal, Outcome::Killed, 0},
    {"socket", try_socket, Outcome::Killed, 0},
    {"execve", try_execve, Outcome::Killed, 0},
    {"mmap of a descriptor", try_map_descriptor, Outcome::Killed, 0},
    {"memfd_create", try_memfd, Outcome::Killed, 0},
    {"a thread in a new network namespace", try_thread_in_new_namespace, Outcome::Killed, 0},
    {"madvise MADV_MERGEABLE", try_merge_pages, Outcome::Killed, 0},
    {"madvise MADV_HWPOISON", try_poison_a_page, Outcome::Killed, 0},
    {"SIGABRT to the parent", try_abort_parent, Outcome::Killed, 0},
    {"SIGTERM to itself", try_terminate_self, Outcome::Killed, 0},
    {"open a file", try_open, Outcome::Fails, EACCES},
    {"memory and threads", try_memory_and_threads, Outcome::Works, 0},
    {"madvise MADV_DONTNEED", try_release_pages, Outcome::Works, 0},
    {"SIGABRT to itself", try_abort, Outcome::Aborted, 0},
};

class RendererConfinement : public testing::Test {
 protected:
  void SetUp() override {
    // The drawing server starts a thread before it forks any child, and
    // glibc sets up its thread signals once, when a process starts its first
    // thread: a drawing child never does.
    std::thread([] {}).join();
    g_parent = getpid();
    std::snprintf(g_dir, sizeof g_dir, "/tmp/iw-confinement-XXXXXX");
    ASSERT_NE(mkdtemp(g_dir), nullptr);
    std::snprintf(g_existing, sizeof g_existing, "%s/existing", g_dir);
    const int fd = creat(g_existing, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(pipe(requests_), 0);
    ASSERT_EQ(write(requests_[1], kNextRequest, sizeof kNextRequest), static_cast<ssize_t>(sizeof kNextRequest));
  }
  void TearDown() override {
    close(requests_[0]);
    close(requests_[1]);
    unlink(g_existing);
    rmdir(g_dir);
  }

  // The request channel still holds the whole next request.
  void expect_request_untouched() {
    char got[sizeof kNextRequest] = {};
    ASSERT_EQ(fcntl(requests_[0], F_SETFL, O_NONBLOCK), 0);
    EXPECT_EQ(read(requests_[0], got, sizeof got), static_cast<ssize_t>(sizeof kNextRequest));
    EXPECT_STREQ(got, kNextRequest);
  }

  int requests_[2];
};

TEST_F(RendererConfinement, RefusesWhatDrawingDoesNotNeed) {
  // Unconfined, the calls that touch files work: the refusals below are the
  // confinement's.
  {
    const auto [opened, status] = in_child([](int fd) { send(fd, try_open()); });
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_GE(opened[0], 0);
  }
  for (const Attempt& a : kAttempts) {
    SCOPED_TRACE(a.name);
    const auto [sent, status] = in_confined_child(requests_[0], [&a](int fd) {
      errno = 0;
      const long r = a.call();
      send(fd, r);
      send(fd, r < 0 ? errno : 0);
    });
    switch (a.outcome) {
      case Outcome::Killed:
        EXPECT_TRUE(sent.empty());
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << "status " << status;
        break;
      case Outcome::Aborted:
        EXPECT_TRUE(sent.empty());
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status;
        break;
      case Outcome::Fails:
        ASSERT_EQ(sent.size(), 2u) << "status " << status;
        EXPECT_EQ(sent[0], -1);
        EXPECT_EQ(sent[1], a.error);
        break;
      case Outcome::Works:
        ASSERT_EQ(sent.size(), 2u) << "status " << status;
        EXPECT_EQ(sent[0], 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        break;
    }
  }
  expect_request_untouched();
  EXPECT_EQ(access(g_existing, F_OK), 0);  // neither removed nor renamed
  EXPECT_EQ(g_parent_value, 7);
}

// Readable for a process of the same user only while it is dumpable (the
// confined child is not), so for root only; empty otherwise.
std::set<std::string> open_descriptors(pid_t pid, std::string* null_targets) {
  std::set<std::string> fds;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return fds;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    fds.insert(name);
    char target[256] = {};
    if (readlink((dir + "/" + name).c_str(), target, sizeof target - 1) > 0 && std::strcmp(target, "/dev/null") == 0) {
      *null_targets += name;
    }
  }
  closedir(d);
  return fds;
}

// True when no process holds the write end of the pipe whose read end is
// `fd` any more (and nothing was left in it).
bool writers_gone(int fd) {
  pollfd p{fd, POLLIN, 0};
  char c;
  return poll(&p, 1, 10'000) == 1 && read(fd, &c, 1) == 0;
}

// The child is given the parent's descriptors as a fork gives them: pipes
// on 0 (its read end), 1 and 2 (write ends), and more write ends above
// kPixelFd, one far above. Once confined, it holds none of them: each pipe
// has lost its last writer (or reader) while the child still runs, its
// writes to 1 and 2 go to /dev/null, and its pixels arrive on kPixelFd.
TEST_F(RendererConfinement, HoldsOnlyTheDescriptorsItDrawsWith) {
  constexpr int kHeld[] = {STDOUT_FILENO, STDERR_FILENO, kPixelFd + 1, kPixelFd + 6, 64, 200};
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  int held[std::size(kHeld)][2];
  for (auto& p : held) ASSERT_EQ(pipe(p), 0);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    // Above every number the pipes are placed at, so that placing them
    // cannot close it.
    const int pixels = fcntl(report[1], F_DUPFD, 300);
    if (pixels < 0 || dup2(in[0], STDIN_FILENO) < 0) _exit(3);
    for (size_t i = 0; i < std::size(kHeld); ++i) {
      if (dup2(held[i][1], kHeld[i]) < 0) _exit(3);
    }
    if (!enter_confinement(pixels)) _exit(4);
    send(kPixelFd, write(STDOUT_FILENO, "x", 1));
    send(kPixelFd, write(STDERR_FILENO, "x", 1));
    for (;;) sched_yield();  // waits to be looked at
  }
  close(in[0]);
  close(report[1]);
  for (auto& p : held) close(p[1]);
  // The two values come in two writes; a pipe may hand over the first alone.
  long written[2] = {};
  for (long& w : written) ASSERT_EQ(read(report[0], &w, sizeof w), static_cast<ssize_t>(sizeof w));
  EXPECT_EQ(written[0], 1);
  EXPECT_EQ(written[1], 1);
  for (size_t i = 0; i < std::size(kHeld); ++i) {
    SCOPED_TRACE(kHeld[i]);
    EXPECT_TRUE(writers_gone(held[i][0]));
  }
  // Its standard input held the only read end of `in`.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(write(in[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  std::signal(SIGPIPE, previous);
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the child had ended";

  std::string null_targets;
  const std::set<std::string> fds = open_descriptors(pid, &null_targets);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(in[1]);
  close(report[0]);
  for (auto& p : held) close(p[0]);
  // Where /proc shows them (root), exactly 0 to 2 on /dev/null and the pipe.
  if (!fds.empty()) {
    EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2", std::to_string(kPixelFd)}));
    EXPECT_EQ(null_targets, "012");
  }
}

#if defined(__x86_64__)
// The filter knows the native numbers only. The same calls under i386's
// numbers (int 0x80) or x32's (bit 30 set) would pass a list of native
// numbers, so any call through those ABIs ends the process.
long i386_getpid() {
  long r = 20;  // getpid's i386 number
  asm volatile("int $0x80" : "+a"(r) : : "memory");
  return r;
}

long x32_getpid() { return syscall(0x40000000 | SYS_getpid); }

// Runs `call` in a child, confined or not; what it returned (nothing when it
// was ended) and the child's wait status.
std::pair<std::vector<long>, int> call_in_child(long (*call)(), bool confined) {
  return in_child([call, confined](int fd) {
    if (confined) {
      std::optional<SeccompProgram> filter = compile_drawing_filter(fd);
      if (!filter || !filter->install()) _exit(3);
    }
    send(fd, call());
  });
}

TEST(RendererConfinementAbi, CallsThroughTheI386AbiEndTheProcess) {
  const auto [plain, plain_status] = call_in_child(i386_getpid, false);
  if (plain.empty()) GTEST_SKIP() << "this kernel runs no i386 calls (status " << plain_status << ")";
  const auto [sent, status] = call_in_child(i386_getpid, true);
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << status;
}

TEST(RendererConfinementAbi, CallsThroughTheX32AbiEndTheProcess) {
  const auto [sent, status] = call_in_child(x32_getpid, true);
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << status;
}
#endif

// A grandchild tied to its parent ends when that parent does: the pipe it
// holds closes, though nobody waits for it.
TEST(RendererConfinementParent, ChildEndsWithItsParent) {
  int held[2];
  int ready[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(ready), 0);
  const pid_t middle = fork();
  if (middle == 0) {
    close(held[0]);
    const pid_t self = getpid();
    if (fork() == 0) {
      if (!end_with_parent(self)) _exit(3);
      (void)write(ready[1], "r", 1);
      for (;;) pause();
    }
    close(held[1]);
    close(ready[1]);
    char c;
    _exit(read(ready[0], &c, 1) == 1 ? 0 : 4);  // the grandchild is tied: leave
  }
  close(held[1]);
  close(ready[1]);
  int status = 0;
  ASSERT_EQ(waitpid(middle, &status, 0), middle);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  pollfd p{held[0], POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10'000), 1) << "the grandchild outlived its parent";
  char c;
  EXPECT_EQ(read(held[0], &c, 1), 0);
  close(held[0]);
  close(ready[0]);
}

TEST(RendererConfinementParent, AParentAlreadyReplacedIsSeen) {
  const auto [sent, status] = in_child([](int fd) { send(fd, end_with_parent(getppid() + 1) ? 1 : 0); });
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], 0);
}

}  // namespace
}  // namespace iw
