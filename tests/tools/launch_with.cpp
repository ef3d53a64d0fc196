// Starts a program in a setting a parent may leave it, for the e2e tests:
//   launch_with [--ignore-sigchld] [--refuse CALL]... [--close FD]...
//               [--max-processes N] [--max-cpu-seconds N] [--user UID] -- PROGRAM [ARG]...
// --ignore-sigchld starts it with SIGCHLD ignored (which survives exec);
// --refuse CALL makes the system call CALL fail with ENOSYS in it and its
// descendants, as an older kernel or a container profile does; --close FD
// starts it without descriptor FD; --max-processes and --max-cpu-seconds set
// RLIMIT_NPROC and RLIMIT_CPU (soft and hard); --user UID starts it as that
// user and group, without supplementary groups (which takes root). The
// program replaces this process, so it keeps its pid and its other standard
// streams.

#include <grp.h>
#include <seccomp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The number in `text`, or ends with a usage error.
long number(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0) {
    std::fprintf(stderr, "launch_with: not a number: %s\n", text);
    std::exit(2);
  }
  return value;
}

bool set_limit(int resource, long value) {
  const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
  return setrlimit(resource, &limit) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool ignore_sigchld = false;
  std::vector<int> refused;
  std::vector<int> closed;
  long max_processes = -1;
  long max_cpu_seconds = -1;
  long user = -1;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--ignore-sigchld") == 0) {
      ignore_sigchld = true;
    } else if (std::strcmp(argv[i], "--refuse") == 0 && has_value) {
      const int call = seccomp_syscall_resolve_name(argv[++i]);
      if (call == __NR_SCMP_ERROR) {
        std::fprintf(stderr, "launch_with: unknown call %s\n", argv[i]);
        return 2;
      }
      refused.push_back(call);
    } else if (std::strcmp(argv[i], "--close") == 0 && has_value) {
      closed.push_back(static_cast<int>(number(argv[++i])));
    } else if (std::strcmp(argv[i], "--max-processes") == 0 && has_value) {
      max_processes = number(argv[++i]);
    } else if (std::strcmp(argv[i], "--max-cpu-seconds") == 0 && has_value) {
      max_cpu_seconds = number(argv[++i]);
    } else if (std::strcmp(argv[i], "--user") == 0 && has_value) {
      user = number(argv[++i]);
    } else {
      std::fprintf(stderr, "launch_with: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (i + 1 >= argc) {
    std::fprintf(stderr,
                 "usage: launch_with [--ignore-sigchld] [--refuse CALL]... [--close FD]... [--max-processes N] "
                 "[--max-cpu-seconds N] [--user UID] -- PROGRAM [ARG]...\n");
    return 2;
  }
  if ((max_processes >= 0 && !set_limit(RLIMIT_NPROC, max_processes)) ||
      (max_cpu_seconds >= 0 && !set_limit(RLIMIT_CPU, max_cpu_seconds))) {
    std::perror("launch_with: setrlimit");
    return 2;
  }
  if (!refused.empty()) {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    bool ok = filter != nullptr;
    for (int call : refused) ok = ok && seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), call, 0) == 0;
    if (!ok || seccomp_load(filter) != 0) {
      std::fprintf(stderr, "launch_with: cannot install the filter\n");
      return 2;
    }
    seccomp_release(filter);
  }
  if (user >= 0) {
    const auto id = static_cast<uid_t>(user);
    if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) {
      std::perror("launch_with: cannot become the user");
      return 2;
    }
  }
  if (ignore_sigchld) std::signal(SIGCHLD, SIG_IGN);
  for (int fd : closed) close(fd);
  execv(argv[i + 1], argv + i + 1);
  std::perror("launch_with: exec");
  return 2;
}
