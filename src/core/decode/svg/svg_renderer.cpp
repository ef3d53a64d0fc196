#include "core/decode/svg/svg_renderer.h"

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>

#include "core/decode/svg/drawing_server.h"
#include "core/decode/svg/svg_caps.h"
#include "core/memory/allocation_limit.h"
#include "core/memory/uncounted_scope.h"
#include "core/protocol/number_format.h"
#include "core/protocol/stdio.h"

namespace iw {

namespace {

// glib's slice allocator keeps its own slabs and magazines, which hides its
// blocks from the counting allocator. It reads its setting when glib's own
// constructor first allocates, before main() and before any constructor of
// this executable; only a pre-init function of the executable runs earlier.
// Setting the configuration there has the effect of G_SLICE=always-malloc
// (the variable itself would be read from the environment glib sees later).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void use_malloc_for_glib_slices(int, char**, char**) { g_slice_set_config(G_SLICE_CONFIG_ALWAYS_MALLOC, TRUE); }
#pragma GCC diagnostic pop
[[gnu::section(".preinit_array"), gnu::used]] void (*const g_preinit_slices)(int, char**, char**) =
    &use_malloc_for_glib_slices;

// Draws `handle` into the ARGB32 pixels at `base` (width x height, rows of
// width x 4 bytes), which must hold transparent black. Cairo surfaces are at
// most kMaxSurfaceSide on a side, so larger canvases are drawn tile by tile,
// each tile a surface over its part of the canvas with the origin moved.
void draw_tiles(RsvgHandle* handle, SvgSize size, uint32_t width, uint32_t height, uint8_t* base) {
  const size_t stride = size_t{width} * 4;  // width <= 536870911, so this fits an int
  const float sx = static_cast<float>(width) / size.width;
  const float sy = static_cast<float>(height) / size.height;
  const RsvgRectangle viewport{0, 0, size.width, size.height};
  for (uint32_t y0 = 0; y0 < height; y0 += kMaxSurfaceSide) {
    const uint32_t th = std::min(kMaxSurfaceSide, height - y0);
    for (uint32_t x0 = 0; x0 < width; x0 += kMaxSurfaceSide) {
      const uint32_t tw = std::min(kMaxSurfaceSide, width - x0);
      cairo_surface_t* surface =
          cairo_image_surface_create_for_data(base + y0 * stride + size_t{x0} * 4, CAIRO_FORMAT_ARGB32,
                                              static_cast<int>(tw), static_cast<int>(th), static_cast<int>(stride));
      cairo_t* cr = cairo_create(surface);
      cairo_translate(cr, -static_cast<double>(x0), -static_cast<double>(y0));
      cairo_scale(cr, sx, sy);
      // A failure here means some part could not be drawn; what was drawn stays.
      GError* error = nullptr;
      rsvg_handle_render_document(handle, cr, &viewport, &error);
      if (error) g_error_free(error);
      cairo_destroy(cr);
      cairo_surface_finish(surface);
      cairo_surface_destroy(surface);
    }
  }
}

// Loads the clean document. Without the "unlimited" flag libxml2 refuses
// attribute values above 10 MB, and an embedded image re-encoded as PNG can be
// that long; the document has been bounded by our own reader already.
RsvgHandle* load_handle(std::string_view svg) {
  GInputStream* stream = g_memory_input_stream_new_from_data(svg.data(), static_cast<gssize>(svg.size()), nullptr);
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_stream_sync(stream, nullptr, RSVG_HANDLE_FLAG_UNLIMITED, nullptr, &error);
  if (error) g_error_free(error);
  g_object_unref(stream);
  if (handle) rsvg_handle_set_dpi(handle, 72);
  return handle;
}

}  // namespace

void warm_up_renderer() {
  static bool done = false;
  if (done) return;
  done = true;
  UncountedScope uncounted;
  static constexpr char kDocument[] =
      "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='2' height='1'>"
      "<image width='1' height='1' xlink:href='data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJ"
      "AAAADUlEQVQI12NgYPhfDwACggF/7T5K5AAAAABJRU5ErkJggg=='/>"
      "<image x='1' width='1' height='1' xlink:href='data:image/svg+xml;base64,"
      "PHN2ZyB4bWxucz0naHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmcnIHdpZHRoPScxJyBoZWlnaHQ9JzEnLz4='/></svg>";
  uint8_t pixels[8] = {};
  draw_document(kDocument, SvgSize{2, 1}, 2, 1, pixels);
}

void draw_document(std::string_view svg, SvgSize size, uint32_t width, uint32_t height, uint8_t* canvas) {
  if (RsvgHandle* handle = load_handle(svg)) {
    draw_tiles(handle, size, width, height, canvas);
    g_object_unref(handle);
  }
}

namespace {

// Whether a child was ended by its processor-time bound (enter_drawing_child).
bool ended_by_time_bound(const DrawingEnd& end, std::chrono::milliseconds limit) {
  if (!WIFSIGNALED(end.status)) return false;
  if (WTERMSIG(end.status) == SIGPROF) return true;
  return (WTERMSIG(end.status) == SIGKILL || WTERMSIG(end.status) == SIGXCPU) && end.cpu >= limit;
}

// Why a drawing child that ended outside its bounds left no picture, as the
// end of "the SVG renderer ...".
std::string why_not_drawn(const DrawingEnd& end, size_t bytes) {
  if (!WIFEXITED(end.status)) return describe_end(end.status);
  switch (WEXITSTATUS(end.status)) {
    case 0: return "sent " + std::to_string(end.got) + " of " + std::to_string(bytes) + " pixel bytes";
    case kChildNotConfined: return "could not confine itself";
    case kChildWithoutCanvas: return "could not map its canvas";
    case kChildPixelsNotSent: return "could not send its pixels";
    default: return describe_end(end.status);
  }
}

}  // namespace

Result<void> draw_svg_in_process(std::string_view svg, SvgSize size, uint32_t width, uint32_t height,
                                 uint8_t* out) {
  warm_up_renderer();
  std::memset(out, 0, size_t{width} * height * 4);
  draw_document(svg, size, width, height, out);
  return {};
}

Result<void> draw_svg(std::string_view svg, SvgSize size, uint32_t width, uint32_t height, uint8_t* out,
                      std::chrono::milliseconds cpu_limit, std::chrono::milliseconds wall_limit) {
  DrawingJob job;
  job.size = size;
  job.width = width;
  job.height = height;
  job.cpu_limit_ms = cpu_limit.count();
  job.wall_limit_ms = wall_limit.count();
  // The child runs under what the request's limit leaves, as this process does.
  job.heap_allowance = allocation_allowance();
  job.document_bytes = svg.size();
  auto drawn = draw_in_server(job, svg, out);
  if (!drawn) return std::move(drawn).error();
  const DrawingEnd& end = *drawn;
  const size_t bytes = size_t{width} * height * 4;
  if (end.timed_out) {
    return make_error(ErrorKind::LimitExceeded, "SVG rendering exceeds the limit of " +
                                                    format_plain_decimal(wall_limit.count() / 1000.0) +
                                                    " seconds of wall-clock time");
  }
  if (ended_by_time_bound(end, cpu_limit)) {
    return make_error(ErrorKind::LimitExceeded, "SVG rendering exceeds the limit of " +
                                                    format_plain_decimal(cpu_limit.count() / 1000.0) +
                                                    " seconds of processor time");
  }
  if (WIFEXITED(end.status)) {
    const int code = WEXITSTATUS(end.status);
    // The child ran under the request's allocation limit; its end by the limit
    // or by the heap is this process's.
    if (code == EXIT_MEMORY_LIMIT || code == EXIT_HEAP_REFUSED) exit_now(code);
    if (code == 0 && end.got == bytes) return {};
  }
  // A renderer that did not finish (it crashed, was killed, or could not run
  // at all) has drawn nothing that may stand for the document.
  return make_error(ErrorKind::Internal, "the SVG renderer " + why_not_drawn(end, bytes));
}

}  // namespace iw
