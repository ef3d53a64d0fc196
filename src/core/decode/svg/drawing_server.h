#pragma once
// The drawing server: a small process that the worker starts before it reads
// any request, and that forks one confined child per SVG drawing. The
// children are forks of a process that never held a request, so a drawing
// child holds no byte of any request but the document it draws, which the
// server receives into a mapping of its own and unmaps before the next job.
//
// Its life: the worker forks it first thing, before the reader thread starts
// (start_drawing_server). It holds /dev/null on descriptors 0 to 2 and its
// channel to the worker, nothing else, is not dumpable, is named
// kDrawingServerName (cut to 15 characters), and ends with the worker (a
// parent-death signal, and the end of its channel); each drawing child ends
// with the server in the same way. Once set up, it says so on its channel
// (or why it could not be). A server that dies during a job costs that
// request (Internal); one found dead before a job is sent is replaced first.
// A replacement is a fresh image of the running binary, run by exec from a
// descriptor opened when the worker started (so that neither /proc nor the
// binary's path is needed then), with argv[0] kDrawingServerName, the
// worker's pid as its one argument and its channel on descriptor 3; it holds
// nothing of the worker's either, and ties itself to the worker again, as an
// exec may have cleared the parent-death signal.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/decode/svg/svg_tree.h"
#include "core/protocol/core_error.h"

namespace iw {

inline constexpr char kDrawingServerName[] = "image-worker-svg-server";

// What one drawing needs: everything but the document and the pixel pipe.
struct DrawingJob {
  SvgSize size;                  // the document's intrinsic size
  uint32_t width = 0;            // the canvas, 1 to 536870911
  uint32_t height = 0;           // 1 or more
  int64_t cpu_limit_ms = 0;      // processor time of the child, all its threads together
  int64_t wall_limit_ms = 0;     // time on the clock, from the fork of the child
  uint64_t heap_allowance = 0;   // what the child may allocate (UINT64_MAX: no limit)
  uint64_t document_bytes = 0;   // the length of the document that follows the job
};

// The exit statuses of a drawing child that failed itself, apart from 0
// (drawn and sent), 90 and 86 (the allocation limit and the heap, which end
// the worker too) and 1 (a sanitizer report's).
inline constexpr int kChildNotConfined = 71;   // a step of enter_drawing_child failed
inline constexpr int kChildWithoutCanvas = 72;  // its canvas could not be mapped
inline constexpr int kChildPixelsNotSent = 73;  // writing its pixels failed

// How a drawing child ended.
struct DrawingEnd {
  bool timed_out = false;            // still running at the wall-clock bound, and killed
  int status = 0;                    // its wait status
  std::chrono::microseconds cpu{0};  // the processor time it used
  size_t got = 0;                    // pixel bytes received
};

// Opens the running binary for later replacements, then forks the drawing
// server from the calling process, which must hold no request yet and run no
// other thread (the worker calls it first thing). A failure is not reported:
// the first drawing then starts a server by exec.
void start_drawing_server();

// Kills and reaps the drawing server, if one runs; the next drawing starts
// one by exec.
void stop_drawing_server();

// Has a drawing child of the server draw `document` as `job` says, and
// receives its pixels (job.width x job.height x 4 bytes of cairo's ARGB32)
// into `out`. Starts a server when none runs, or when the one that ran has
// ended while it had no job or never got set up (by fork in a process that
// never started one, else by fork and exec). Internal when no server could be
// started ("cannot start the SVG renderer: " and why) or the server ended or
// stopped answering before it reported the child's end; such a server is
// killed and reaped, and the next call starts another.
Result<DrawingEnd> draw_in_server(const DrawingJob& job, std::string_view document, uint8_t* out);

// How a process ended, from its wait status: "ended by signal 9 (SIGKILL)"
// or "ended with status 3".
std::string describe_end(int wait_status);

// Called with the wait status of every drawing child once it has ended, when
// set: the fuzz targets turn a child's fault into a finding through it.
void set_drawing_child_observer(void (*observer)(int wait_status));

}  // namespace iw
