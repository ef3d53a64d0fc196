#pragma once
// What the forked child that draws an SVG document may still do. The
// sanitiser decides what the renderer is given; this bounds what the renderer
// (librsvg, gdk-pixbuf, pango and whatever they load) can do with it should a
// document get past the sanitiser: open no file, make no socket, run no
// program, and end with the worker.

#include <sys/types.h>

namespace iw {

// Asks the kernel to send SIGKILL to the calling process when the thread that
// forked it ends (the worker forks from its main thread, which lives as long
// as the worker), then checks that the parent is still `parent`, the pid the
// worker had before the fork: one that ended before the request took effect
// never sends the signal. False when the parent is gone or the request failed;
// the caller must end then.
bool end_with_parent(pid_t parent);

// Sets no_new_privs and installs a seccomp filter for the rest of the calling
// process's life, threads it starts later included. Under it every call that
// opens a file or gets a handle to one, creates a file or a socket, or runs a
// program fails with EACCES, so a library that tries loads nothing and goes
// on; a system call made through another ABI (i386 `int 0x80`, x32 numbers)
// ends the process with SIGSYS. Call it once the process has opened what it
// needs. False when the filter could not be installed; the caller must end
// then rather than go on unconfined. Allocates through malloc while it builds
// the filter.
bool confine_to_drawing();

}  // namespace iw
