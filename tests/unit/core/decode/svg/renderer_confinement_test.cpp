// The drawing child's confinement, tried in forked processes (a filter stays
// for the rest of a process's life): what it refuses and how, what drawing
// still needs, calls through another ABI, and the end with the parent.

#include "core/decode/svg/renderer_confinement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/io_uring.h>
#include <linux/openat2.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace iw {
namespace {

constexpr char kFile[] = IW_FIXTURES_DIR "/svg/icon.svg";
char g_new_file[256];  // a path in a fresh directory, set before each fork

long try_open() { return open(kFile, O_RDONLY); }
long try_openat() { return openat(AT_FDCWD, kFile, O_RDONLY); }
long try_openat2() {
  open_how how{};
  how.flags = O_RDONLY;
  return syscall(SYS_openat2, AT_FDCWD, kFile, &how, sizeof how);
}
long try_creat() { return creat(g_new_file, 0600); }
long try_openat_create() { return openat(AT_FDCWD, g_new_file, O_WRONLY | O_CREAT, 0600); }
long try_memfd() { return syscall(SYS_memfd_create, "x", 0); }
long try_unix_socket() { return socket(AF_UNIX, SOCK_STREAM, 0); }
long try_inet_socket() { return socket(AF_INET, SOCK_DGRAM, 0); }
long try_socketpair() {
  int fds[2];
  return socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
}
long try_execve() {
  char* const argv[] = {const_cast<char*>("true"), nullptr};
  char* const envp[] = {nullptr};
  return execve("/bin/true", argv, envp);
}
long try_execveat() {
  char* const argv[] = {const_cast<char*>("true"), nullptr};
  char* const envp[] = {nullptr};
  return syscall(SYS_execveat, AT_FDCWD, "/bin/true", argv, envp, 0);
}
long try_io_uring() {
  io_uring_params params{};
  return syscall(SYS_io_uring_setup, 4, &params);
}

// What drawing needs goes on: fresh memory and threads (librsvg's filters
// run on a thread pool).
long try_memory_and_thread() {
  void* p = mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return -1;
  static_cast<char*>(p)[0] = 1;
  int seen = 0;
  std::thread([&] { seen = static_cast<char*>(p)[0]; }).join();
  return seen == 1 ? 0 : -1;
}

struct Attempt {
  const char* name;
  long (*call)();
  int error;  // errno after the call; 0 when it must succeed
};

const Attempt kAttempts[] = {
    {"open", try_open, EACCES},
    {"openat", try_openat, EACCES},
    {"openat2", try_openat2, EACCES},
    {"creat", try_creat, EACCES},
    {"openat with O_CREAT", try_openat_create, EACCES},
    {"memfd_create", try_memfd, EACCES},
    {"a local socket", try_unix_socket, EACCES},
    {"a network socket", try_inet_socket, EACCES},
    {"socketpair", try_socketpair, EACCES},
    {"execve", try_execve, EACCES},
    {"execveat", try_execveat, EACCES},
    {"io_uring, whose queue opens files without a system call", try_io_uring, EACCES},
    {"memory and threads", try_memory_and_thread, 0},
};

// Forks; the child runs `body` and sends back what it writes to `fd`. Returns
// the bytes and the child's wait status.
template <typename Body>
std::pair<std::vector<int>, int> in_child(Body body) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    body(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  std::vector<int> got;
  int value;
  while (read(fds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value)) got.push_back(value);
  close(fds[0]);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return {got, status};
}

class RendererConfinement : public testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/iw-confinement-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    std::snprintf(g_new_file, sizeof g_new_file, "%s/new", dir);
  }
  void TearDown() override {
    unlink(g_new_file);
    rmdir(dir_.c_str());
  }
  std::string dir_;
};

TEST_F(RendererConfinement, NoFileSocketOrProgramOnceConfined) {
  // Unconfined, the same calls work: the refusals below are the filter's.
  {
    const auto [opened, status] = in_child([](int fd) {
      const int r = static_cast<int>(try_open());
      (void)write(fd, &r, sizeof r);
    });
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_GE(opened[0], 0);
  }
  const auto [errors, status] = in_child([](int fd) {
    if (!confine_to_drawing()) _exit(3);
    for (const Attempt& a : kAttempts) {
      errno = 0;
      const int error = a.call() < 0 ? errno : 0;
      (void)write(fd, &error, sizeof error);
    }
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(errors.size(), std::size(kAttempts));
  for (size_t i = 0; i < errors.size(); ++i) {
    SCOPED_TRACE(kAttempts[i].name);
    EXPECT_EQ(errors[i], kAttempts[i].error);
  }
  EXPECT_NE(access(g_new_file, F_OK), 0);  // nothing was created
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
std::pair<std::vector<int>, int> call_in_child(long (*call)(), bool confined) {
  return in_child([call, confined](int fd) {
    if (confined && !confine_to_drawing()) _exit(3);
    const int r = static_cast<int>(call());
    (void)write(fd, &r, sizeof r);
  });
}

TEST_F(RendererConfinement, CallsThroughTheI386AbiEndTheProcess) {
  const auto [plain, plain_status] = call_in_child(i386_getpid, false);
  if (plain.empty()) GTEST_SKIP() << "this kernel runs no i386 calls (status " << plain_status << ")";
  const auto [sent, status] = call_in_child(i386_getpid, true);
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << status;
}

TEST_F(RendererConfinement, CallsThroughTheX32AbiEndTheProcess) {
  const auto [sent, status] = call_in_child(x32_getpid, true);
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << status;
}
#endif

// A grandchild tied to its parent ends when that parent does: the pipe it
// holds closes, though nobody waits for it.
TEST_F(RendererConfinement, ChildEndsWithItsParent) {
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

TEST_F(RendererConfinement, AParentAlreadyReplacedIsSeen) {
  const auto [sent, status] = in_child([](int fd) {
    const int tied = end_with_parent(getppid() + 1) ? 1 : 0;
    (void)write(fd, &tied, sizeof tied);
  });
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], 0);
}

}  // namespace
}  // namespace iw
