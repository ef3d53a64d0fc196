#pragma once
// Drawing a clean SVG document (as the sanitiser writes it) with librsvg onto
// a cairo image surface. librsvg can abort on hostile input, so the drawing
// runs in a child process of the drawing server (drawing_server.h) that sends
// the pixels back through a pipe; a child that dies costs the request (an
// Internal error), never the worker. The child holds nothing but its document
// and its pixel pipe, makes only the system calls drawing needs, and ends
// with the server (renderer_confinement.h) or when its time is up.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "core/decode/svg/svg_caps.h"
#include "core/decode/svg/svg_tree.h"
#include "core/protocol/core_error.h"

namespace iw {

// Draws `svg`, whose intrinsic size is `size`, scaled to fill `width` x
// `height` pixels (x by width / size.width and y by height / size.height, both
// in single precision), and stores the pixels in `out` (width x height x 4
// bytes) as cairo's premultiplied ARGB32: one native-endian 32-bit word per
// pixel, alpha in the top byte. Runs in a child process that may allocate
// what the caller's allocation limit leaves: a child ended by the limit
// (status 90) or by a refused heap (86) ends the calling process with the same
// status. The child may use `cpu_limit` of processor time (all its threads
// together) and `wall_limit` on the clock; one that passes either is ended and
// the drawing fails with LimitExceeded. The pixels count only when the child
// exited with 0 after sending all of them; any other end is Internal, with a
// message that says how the renderer ended ("the SVG renderer ended by signal
// 6 (SIGABRT)", "the SVG renderer could not confine itself"). Internal too
// when no drawing server could draw.
Result<void> draw_svg(std::string_view svg, SvgSize size, uint32_t width, uint32_t height, uint8_t* out,
                      std::chrono::milliseconds cpu_limit = kSvgRenderCpuLimit,
                      std::chrono::milliseconds wall_limit = kSvgRenderWallLimit);

// The same drawing in the calling process. For measuring the cost of the
// child; never used on a request.
Result<void> draw_svg_in_process(std::string_view svg, SvgSize size, uint32_t width, uint32_t height,
                                 uint8_t* out);

// The drawing server's part. The first drawing in a process registers
// librsvg's and gdk-pixbuf's types, reads gdk-pixbuf's loader list and loads
// its SVG loader (used for embedded SVG documents): the server does that once,
// on a trusted document, before it forks any child, so that no child repeats
// it and none needs to open a file. Its blocks live as long as the process and
// are not counted.
void warm_up_renderer();

// Draws `svg` as draw_svg does, in the calling process, onto `canvas`
// (width x height ARGB32 pixels, which must hold transparent black). A
// document librsvg refuses draws nothing.
void draw_document(std::string_view svg, SvgSize size, uint32_t width, uint32_t height, uint8_t* canvas);

}  // namespace iw
