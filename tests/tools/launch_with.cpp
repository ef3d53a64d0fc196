// Starts a program in a setting a parent may leave it, for the e2e tests:
//   launch_with [--ignore-sigchld] [--refuse CALL]... -- PROGRAM [ARG]...
// --ignore-sigchld starts it with SIGCHLD ignored (which survives exec);
// --refuse CALL makes the system call CALL fail with ENOSYS in it and its
// descendants, as an older kernel or a container profile does. The program
// replaces this process, so it keeps its pid and standard streams.

#include <seccomp.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  bool ignore_sigchld = false;
  std::vector<int> refused;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--ignore-sigchld") == 0) {
      ignore_sigchld = true;
    } else if (std::strcmp(argv[i], "--refuse") == 0 && i + 1 < argc) {
      const int call = seccomp_syscall_resolve_name(argv[++i]);
      if (call == __NR_SCMP_ERROR) {
        std::fprintf(stderr, "launch_with: unknown call %s\n", argv[i]);
        return 2;
      }
      refused.push_back(call);
    } else {
      std::fprintf(stderr, "launch_with: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (i + 1 >= argc) {
    std::fprintf(stderr, "usage: launch_with [--ignore-sigchld] [--refuse CALL]... -- PROGRAM [ARG]...\n");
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
  if (ignore_sigchld) std::signal(SIGCHLD, SIG_IGN);
  execv(argv[i + 1], argv + i + 1);
  std::perror("launch_with: exec");
  return 2;
}
