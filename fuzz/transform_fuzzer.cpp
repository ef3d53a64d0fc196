// Whole requests through the request loop's serve_request: a header picks the
// transform options (limits, policy, orientation, resize, output format and
// its settings), the rest is the input file of any format. Every stage runs as
// in the worker, under the request's memory limit (the allocation guard reads
// the limit the loop installs). Invariants: the reply is a transform reply or
// an error (never Internal, but for an SVG renderer that aborted: librsvg
// panics on some documents); a transform reply comes after exactly one progress
// frame, its payload fits the output limit and reads back through our own
// decoders as the reported format, size and channels; the metadata request for
// the same input succeeds too, and without resize its size, oriented, is the
// output's.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <variant>

#include "core/decode/decode_image.h"
#include "core/decode/detect.h"
#include "core/orientation/d4.h"
#include "core/protocol/framing.h"
#include "fuzz_support.h"
#include "worker/request_loop.h"

namespace {

using namespace iw;
using iwfuzz::ByteSource;

constexpr size_t kMaxInput = 64 * 1024;
constexpr uint64_t kMemoryLimits[4] = {2u << 20, 4u << 20, 8u << 20, 16u << 20};
constexpr const char* kKernels[4] = {"nearest", "linear", "cubic", "lanczos3"};

struct Options {
  std::string limits;  // the JSON of the limits record
  bool resize = false;
  int rotate = 0;
  bool auto_orient = false;
  uint64_t output_limit = 0;
  std::string json;  // the whole transform request
};

std::string format_options(uint8_t kind, uint8_t value) {
  const bool a = kind & 8, b = kind & 16, c = kind & 32;
  char text[256];
  switch (kind % 5) {
    case 1:
      std::snprintf(text, sizeof text, R"(,"format":"jpeg","jpeg":{"quality":%d,"mozjpeg":%s})", 1 + value % 100,
                    a ? "true" : "false");
      return text;
    case 2:
      std::snprintf(text, sizeof text, R"(,"format":"png","png":{"compressionLevel":%d,"adaptiveFiltering":%s})",
                    value % 10, a ? "true" : "false");
      return text;
    case 3:
      std::snprintf(text, sizeof text,
                    R"(,"format":"webp","webp":{"quality":%d,"alphaQuality":%d,"lossless":%s,)"
                    R"("nearLossless":%s,"smartSubsample":%s,"effort":%d})",
                    1 + value % 100, (value * 7) % 101, a ? "true" : "false", b ? "true" : "false",
                    c ? "true" : "false", (kind >> 6) + (value & 3));
      return text;
    case 4:
      std::snprintf(text, sizeof text, R"(,"format":"gif","gif":{"effort":%d})", 1 + value % 10);
      return text;
    default:
      return "";  // the input's own format decides
  }
}

Options read_options(ByteSource& in) {
  Options o;
  const uint8_t l = in.u8();
  const uint64_t memory = kMemoryLimits[l & 3];
  o.output_limit = l & 4 ? 300 : memory;
  // At most 1/64 of the memory limit in pixels, so that the decoded image
  // stays far below the limit (see the allocation guard).
  const uint64_t pixels = std::min<uint64_t>(memory / 64, 65536);
  o.limits = R"({"limitInputPixels":)" + std::to_string(pixels) + R"(,"limitAllocatorMemoryBytes":)" +
             std::to_string(memory) + R"(,"limitOutputBytes":)" + std::to_string(o.output_limit) +
             R"(,"allowedInputFormats":["jpeg","png","webp","gif","tiff","avif")" + (l & 16 ? R"(,"svg"])" : "]") +
             R"(,"animated":")" + (l & 8 ? "reject" : "first-frame") + "\"}";
  o.auto_orient = l & 32;
  o.rotate = (in.u8() % 9 - 4) * 90;
  const uint8_t kind = in.u8();
  const uint8_t value = in.u8();

  std::string resize;
  const uint8_t r = in.u8();
  const int shift = r & 0x80 ? 8 : 0;
  const uint32_t tw = (1u + in.u8()) << shift, th = (1u + in.u8()) << shift;
  if (r & 1) {
    o.resize = true;
    resize = R"(,"resize":{)";
    if (r & 2) resize += R"("width":)" + std::to_string(tw) + ",";
    if (r & 4) resize += R"("height":)" + std::to_string(th) + ",";
    resize += std::string(R"("kernel":")") + kKernels[r >> 3 & 3] + R"(","withoutEnlargement":)" +
              (r & 0x20 ? "true" : "false") + R"(,"withoutReduction":)" + (r & 0x40 ? "true" : "false") + "}";
  }
  o.json = R"({"transform":{"limits":)" + o.limits + R"(,"autoOrient":)" + (o.auto_orient ? "true" : "false") +
           R"(,"rotate":)" + std::to_string(o.rotate) + resize + format_options(kind, value) + "}}";
  return o;
}

PixelBuffer body_of(std::span<const uint8_t> image, const std::string& json) {
  PixelBuffer body = PixelBuffer::uninitialized(image.size() + json.size() + 4);
  uint8_t* p = body.data();
  if (!image.empty()) std::memcpy(p, image.data(), image.size());
  std::memcpy(p + image.size(), json.data(), json.size());
  for (int i = 0; i < 4; ++i) p[image.size() + json.size() + i] = static_cast<uint8_t>(json.size() >> (8 * i));
  return body;
}

int progress_frames = 0;
void count_progress() { ++progress_frames; }

void check_reply_error(const ErrorReply& e) {
  // A librsvg panic ends its drawing child by SIGABRT, which the request
  // answers so (a drawing child's faults are findings of their own).
  FUZZ_CHECK(e.code != ErrorCode::Internal ||
             e.message == "Internal error: the SVG renderer ended by signal 6 (SIGABRT)");
  iwfuzz::check_error_reply(e);
}

void check_output(const TransformReply& reply, const Bytes& payload, const Options& o) {
  FUZZ_CHECK(payload.size() <= o.output_limit);
  static const InputFormat kFormats[4] = {InputFormat::Jpeg, InputFormat::Png, InputFormat::Webp, InputFormat::Gif};
  const InputFormat format = kFormats[static_cast<int>(reply.format)];
  ResolvedLimits roomy = iwfuzz::small_limits(1u << 30);
  auto detected = detect_format(payload, roomy);
  FUZZ_CHECK(detected.ok() && *detected == format);
  auto decoded = decode_image(payload, format, roomy, true);
  FUZZ_CHECK(decoded.ok());
  FUZZ_CHECK(decoded->width == reply.width && decoded->height == reply.height);
  const unsigned channels = layout_channels(decoded->image->layout);
  switch (reply.format) {
    case OutputFormat::Jpeg:
    case OutputFormat::Png: FUZZ_CHECK(channels == reply.channels); break;
    default:
      FUZZ_CHECK(reply.channels == 3 || reply.channels == 4);
      FUZZ_CHECK(reply.channels == 4 || channels == 3);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  iwfuzz::install_allocation_guard();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  iwfuzz::OutputWatch watch;
  ByteSource in({data, size});
  const Options o = read_options(in);
  const std::span<const uint8_t> image = in.rest();

  progress_frames = 0;
  Served served = serve_request(body_of(image, o.json), count_progress);
  FUZZ_CHECK(progress_frames <= 1);
  FUZZ_CHECK(!std::holds_alternative<MetadataReply>(served.response));
  if (const auto* e = std::get_if<ErrorReply>(&served.response)) {
    check_reply_error(*e);
    FUZZ_CHECK(served.payload.empty());
    return 0;
  }
  const TransformReply reply = std::get<TransformReply>(served.response);
  FUZZ_CHECK(progress_frames == 1);
  check_output(reply, served.payload, o);

  // The same input as a metadata request under the same limits.
  Served facts = serve_request(body_of(image, R"({"metadata":)" + o.limits + "}"), count_progress);
  FUZZ_CHECK(progress_frames == 1);
  const auto* meta = std::get_if<MetadataReply>(&facts.response);
  FUZZ_CHECK(meta != nullptr);
  if (!o.resize) {
    const D4Element stored = o.auto_orient ? D4Element{EXIF_TO_D4[meta->orientation - 1]} : kIdentity;
    const bool swap = d4_swaps_axes(d4_compose(stored, d4_from_rotate(o.rotate)));
    FUZZ_CHECK(reply.width == (swap ? meta->height : meta->width));
    FUZZ_CHECK(reply.height == (swap ? meta->width : meta->height));
  }
  return 0;
}
