#include "worker/request_loop.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sys/prctl.h>
#include <unistd.h>

#include "core/color/icc.h"
#include "core/decode/decode_image.h"
#include "core/decode/detect.h"
#include "core/decode/svg/drawing_server.h"
#include "core/decode/svg/svg.h"
#include "core/encode/encode.h"
#include "core/ops/resize.h"
#include "core/ops/to_8bit.h"
#include "core/orientation/d4.h"
#include "core/protocol/request_json.h"
#include "core/protocol/resolve.h"
#include "core/protocol/stdio.h"
#include "worker/counting_allocator.h"
#include "worker/reader_thread.h"

namespace iw {

namespace {

// Installs the request's memory limit for as long as it lives; the limit is
// unlimited again once the request's work is done, on every path.
class InstalledLimit {
 public:
  explicit InstalledLimit(uint64_t limit) { set_allocation_limit(limit); }
  ~InstalledLimit() { reset_allocation_limit(); }
  InstalledLimit(const InstalledLimit&) = delete;
  InstalledLimit& operator=(const InstalledLimit&) = delete;
};

Result<MetadataReply> handle_metadata(PixelBuffer body, std::span<const uint8_t> image,
                                      LimitOptions options) {
  auto limits = resolve_limits(std::move(options));
  if (!limits) return std::move(limits).error();
  InstalledLimit installed(limits->limitAllocatorMemoryBytes);

  auto format = detect_format(image, *limits);
  if (!format) return std::move(format).error();

  MetadataReply reply{};
  reply.format = *format;
  if (*format == InputFormat::Svg) {
    auto document = parse_svg(image, *limits);
    if (!document) return std::move(document).error();
    reply.width = document->width;
    reply.height = document->height;
    reply.hasAlpha = true;
    reply.orientation = 1;
    reply.hasProfile = false;
  } else {
    auto decoded = decode_image(image, *format, *limits, false);
    if (!decoded) return std::move(decoded).error();
    reply.width = decoded->width;
    reply.height = decoded->height;
    reply.hasAlpha = decoded->has_alpha;
    reply.orientation = ORIENTATION_TO_EXIF[decoded->orientation & 7];
    reply.hasProfile = decoded->icc_profile.has_value();
  }
  // Everything the request held goes before the limit is lifted.
  body.reset();
  return reply;
}

struct TransformResult {
  TransformReply reply;
  Bytes bytes;
};

Result<TransformResult> handle_transform(PixelBuffer body, std::span<const uint8_t> image,
                                         std::unique_ptr<TransformOptions> options,
                                         void (*progress)()) {
  auto resolved = resolve_transform(*options);
  options.reset();
  if (!resolved) return std::move(resolved).error();
  ResolvedTransform& transform = *resolved;
  const ResolvedLimits& limits = transform.limits;
  InstalledLimit installed(limits.limitAllocatorMemoryBytes);

  auto format = detect_format(image, limits);
  if (!format) return std::move(format).error();

  DecodedImage decoded;
  std::optional<Bytes> icc_profile;
  OrientationOp stored = 0;
  if (*format == InputFormat::Svg) {
    auto document = parse_svg(image, limits);
    if (!document) return std::move(document).error();
    double scale = 1.0;
    if (transform.resize) {
      scale = svg_render_scale(document->width, document->height, *transform.resize,
                               d4_from_rotate(transform.rotate));
    }
    auto rendered = render_svg(*document, scale, limits);
    { SvgDocument released = std::move(*document); }
    if (!rendered) return std::move(rendered).error();
    decoded = std::move(*rendered);
  } else {
    auto input = decode_image(image, *format, limits, true);
    if (!input) return std::move(input).error();
    if (!input->image) {
      std::fputs("decode_image returned no image although pixels were asked for\n", stderr);
      std::abort();
    }
    icc_profile = std::move(input->icc_profile);
    stored = input->orientation;
    decoded = convert_to_8bit(std::move(*input->image));
  }
  body.reset();
  progress();

  EncodeSettings settings;
  if (transform.encodeSettings) {
    settings = *transform.encodeSettings;
  } else {
    auto defaults = default_encode_settings(*format);
    if (!defaults) return std::move(defaults).error();
    settings = *defaults;
  }

  const D4Element exif = transform.autoOrient ? d4_from_exif(stored) : d4_from_exif(0);
  const D4Element total = d4_compose(exif, d4_from_rotate(transform.rotate));

  if (transform.resize) {
    auto resized = resize_image(std::move(decoded), *transform.resize, total, limits);
    if (!resized) return std::move(resized).error();
    decoded = std::move(*resized);
  }
  if (icc_profile) decoded = convert_to_srgb(std::move(decoded), *icc_profile);
  apply_d4(decoded, total);

  auto encoded = encode_image(std::move(decoded), settings, limits);
  if (!encoded) return std::move(encoded).error();
  auto checked = check_output_bytes(limits, encoded->bytes.size());
  if (!checked) return std::move(checked).error();
  icc_profile.reset();

  TransformResult result;
  result.reply = TransformReply{output_format_of(settings), encoded->width, encoded->height,
                                encoded->channels};
  result.bytes = std::move(encoded->bytes);
  return result;
}

Served error_served(const CoreError& error) { return Served{error_reply_of(error), {}}; }

}  // namespace

Served serve_request(PixelBuffer body, void (*progress)()) {
  auto parts = split_request({body.data(), body.size()});
  if (!parts) return error_served(parts.error());
  auto request = parse_request(parts->json);
  if (!request) return error_served(request.error());
  const std::span<const uint8_t> image = parts->image;

  if (auto* metadata = std::get_if<MetadataRequest>(&*request)) {
    auto reply = handle_metadata(std::move(body), image, std::move(metadata->limits));
    if (!reply) return error_served(reply.error());
    return Served{*reply, {}};
  }
  auto& transform = std::get<TransformRequest>(*request);
  auto result = handle_transform(std::move(body), image, std::move(transform.options), progress);
  if (!result) return error_served(result.error());
  return Served{result->reply, std::move(result->bytes)};
}

void request_loop(RequestChannel& channel) {
  for (;;) {
    std::optional<PixelBuffer> body = channel.receive();
    if (!body) return;
    Served served = serve_request(std::move(*body), write_progress_frame);
    write_response(served.response, served.payload);
  }
}

int worker_main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], PROTOCOL_VERSION) != 0) exit_now(EXIT_PROTOCOL_MISMATCH);
  // A standard stream the parent left closed behaves as closed, and nothing
  // the worker or its drawing server makes (the server's channel, pipes)
  // takes its place.
  hold_closed_standard_streams();
  // A closed standard output must show as a failed write (ending the process
  // with status 0), not as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  // How the drawing server ends is the worker's to learn, whatever the parent
  // left: an ignored SIGCHLD survives exec and would have the system reap
  // the server unasked (and the server inherits the setting from here).
  std::signal(SIGCHLD, SIG_DFL);
  // No other process of the same user, the SVG drawing processes among them,
  // may attach to the worker or read or write its memory; nor is a core dump
  // of it written. (The call cannot fail with this argument.)
  (void)prctl(PR_SET_DUMPABLE, 0);
  // The drawing server is a fork of the worker as it is now: before any
  // other thread runs and before any byte of a request is read.
  start_drawing_server();

  static RequestChannel channel;
  // Under a process limit that leaves room for the reader thread but not for
  // the server as well, the thread comes first: SVG requests then fail, as
  // no server can be started, and the others are served.
  if (start_reader_thread(channel) != 0) {
    stop_drawing_server();
    if (const int error = start_reader_thread(channel); error != 0) {
      std::fprintf(stderr, "cannot start the reader thread: %s\n", std::strerror(error));
      std::abort();
    }
  }
  request_loop(channel);
  return 0;
}

}  // namespace iw
