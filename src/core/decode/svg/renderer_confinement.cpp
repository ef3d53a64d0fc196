#include "core/decode/svg/renderer_confinement.h"

#include <seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace iw {

namespace {

// The calls the drawing child is refused. A list of what is refused, not of
// what is allowed: librsvg, glib, cairo, pixman and the Rust runtime under
// them use a broad and version-dependent set of calls (threads, memory,
// clocks, futexes), and refusing one of those would break drawing in ways no
// test shows.
constexpr int kRefused[] = {
    // Opening a file, or getting a descriptor or handle for one: a handle from
    // name_to_handle_at opens with open_by_handle_at; open_tree and the
    // fsopen family give descriptors of paths and mounts; pidfd_getfd copies
    // one from another process; fanotify events carry descriptors of the
    // files they report; uselib maps a library file.
    SCMP_SYS(open), SCMP_SYS(openat), SCMP_SYS(openat2), SCMP_SYS(creat), SCMP_SYS(open_by_handle_at),
    SCMP_SYS(name_to_handle_at), SCMP_SYS(open_tree), SCMP_SYS(fsopen), SCMP_SYS(fspick), SCMP_SYS(fsmount),
    SCMP_SYS(pidfd_getfd), SCMP_SYS(fanotify_init), SCMP_SYS(uselib),
    // Creating a file: nodes, directories, links, and memory-backed files
    // (memfd_create's file could be filled with a program).
    SCMP_SYS(mknod), SCMP_SYS(mknodat), SCMP_SYS(mkdir), SCMP_SYS(mkdirat), SCMP_SYS(link), SCMP_SYS(linkat),
    SCMP_SYS(symlink), SCMP_SYS(symlinkat), SCMP_SYS(memfd_create),
    // Sockets, connected pairs included.
    SCMP_SYS(socket), SCMP_SYS(socketpair),
    // Programs.
    SCMP_SYS(execve), SCMP_SYS(execveat),
    // io_uring runs openat, socket and the like from its queue without the
    // system call that the filter would see.
    SCMP_SYS(io_uring_setup),
};

}  // namespace

bool end_with_parent(pid_t parent) {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
  return getppid() == parent;
}

bool confine_to_drawing() {
  // Without no_new_privs an unprivileged process cannot install a filter; set
  // it here so that the filter does not depend on libseccomp doing it.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) return false;
  // The filter holds the native ABI only. Calls through another ABI, i386's
  // int 0x80 (other numbers for the same calls) and x32's numbers (the native
  // architecture with bit 30 set, which libseccomp checks), take this action.
  bool ok = seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) == 0;
  for (int call : kRefused) ok = ok && seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), call, 0) == 0;
  ok = ok && seccomp_load(filter) == 0;
  seccomp_release(filter);
  return ok;
}

}  // namespace iw
