// Request framing, the request JSON and option validation. The input is taken
// twice: as a whole request body for split_request, and as the JSON text of a
// body built around it, which is parsed and resolved. Invariant: a request
// whose settings lie in their ranges, or a CoreError of the front end's kinds
// whose reply is well formed.

#include <cstdint>
#include <cstring>
#include <span>
#include <variant>
#include <vector>

#include "core/protocol/framing.h"
#include "core/protocol/request_json.h"
#include "core/protocol/resolve.h"
#include "fuzz_support.h"

namespace {

using namespace iw;
using iwfuzz::check_error;

// Inputs over 64 KiB are skipped before any parsing, which keeps each run short.
constexpr size_t kMaxInput = 64 * 1024;

// Each resolved limit set must allow at least one input format, each of them no later than Svg in
// enum order, have all three limits positive, and choose one of the two animated policies.
void check_limits(const ResolvedLimits& l) {
  FUZZ_CHECK(!l.allowedInputFormats.empty());
  FUZZ_CHECK(l.limitInputPixels > 0 && l.limitAllocatorMemoryBytes > 0 && l.limitOutputBytes > 0);
  for (const InputFormat f : l.allowedInputFormats) FUZZ_CHECK(f <= InputFormat::Svg);
  FUZZ_CHECK(l.animated == AnimatedPolicy::FirstFrame || l.animated == AnimatedPolicy::Reject);
}

void check_settings(const EncodeSettings& s) {
  // The variant is tested alternative by alternative; the last branch takes GifSettings with
  // std::get, which throws if the variant holds anything else.
  if (const auto* j = std::get_if<JpegSettings>(&s)) {
    FUZZ_CHECK(j->quality >= 1 && j->quality <= 100);
  } else if (const auto* p = std::get_if<PngSettings>(&s)) {
    FUZZ_CHECK(p->compressionLevel <= 9);
  } else if (const auto* w = std::get_if<WebpSettings>(&s)) {
    // The cast comparison fails for a quality with a fractional part, so only whole values from 1
    // to 100 pass.
    FUZZ_CHECK(w->quality >= 1 && w->quality <= 100 && w->quality == static_cast<int>(w->quality));
    FUZZ_CHECK(w->alphaQuality <= 100 && w->effort <= 6);
  } else {
    const auto& g = std::get<GifSettings>(s);
    FUZZ_CHECK(g.effort >= 1 && g.effort <= 10);
  }
}

void check_transform(const TransformOptions& options, const ResolvedTransform& t) {
  check_limits(t.limits);
  // A rotation passes only as a multiple of 90 within ten full turns either way: 450 passes, 45
  // and 3690 fail.
  FUZZ_CHECK(t.rotate % 90 == 0 && t.rotate >= -3600 && t.rotate <= 3600);
  if (t.resize) {
    FUZZ_CHECK(!t.resize->width || *t.resize->width >= 1);
    FUZZ_CHECK(!t.resize->height || *t.resize->height >= 1);
  }
  // Encode settings exist exactly when the request named an output format, and then the settings'
  // own format must be that format.
  FUZZ_CHECK(t.encodeSettings.has_value() == options.format.has_value());
  if (t.encodeSettings) {
    FUZZ_CHECK(output_format_of(*t.encodeSettings) == *options.format);
    check_settings(*t.encodeSettings);
  }
}

// A body is image bytes, then JSON bytes, then a four-byte little-endian JSON length; a split that
// fails must be reported as a truncated Internal error.
void check_split(std::span<const uint8_t> body) {
  auto parts = split_request(body);
  if (!parts) {
    check_error(parts.error());
    FUZZ_CHECK(parts.error().kind == ErrorKind::Internal);
    FUZZ_CHECK(parts.error().message == "invalid request: truncated");
    return;
  }
  FUZZ_CHECK(body.size() >= 4);
  const uint8_t* tail = body.data() + body.size() - 4;
  // For example, a 12-byte body ending in 05 00 00 00 gives a JSON length of 5, a 3-byte image and
  // the 4-byte trailer.
  const uint32_t json_length = uint32_t{tail[0]} | uint32_t{tail[1]} << 8 | uint32_t{tail[2]} << 16 |
                               uint32_t{tail[3]} << 24;
  FUZZ_CHECK(parts->json.size() == json_length);
  FUZZ_CHECK(parts->image.data() == body.data());
  FUZZ_CHECK(parts->image.size() + parts->json.size() + 4 == body.size());
  FUZZ_CHECK(parts->json.data() == body.data() + parts->image.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  iwfuzz::install_allocation_guard();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  iwfuzz::OutputWatch watch;
  check_split({data, size});

  // The input as the JSON of a body with a few image bytes in front.
  std::vector<uint8_t> body(3 + size + 4, 0xAB);
  // The copy is guarded because an empty input may come with a null data pointer.
  if (size) std::memcpy(body.data() + 3, data, size);
  // The trailer states the input's size, so this body must always split into a 3-byte image and
  // exactly the input as JSON.
  for (int i = 0; i < 4; ++i) body[3 + size + i] = static_cast<uint8_t>(size >> (8 * i));
  auto parts = split_request(body);
  FUZZ_CHECK(parts.ok() && parts->image.size() == 3 && parts->json.size() == size);

  auto request = parse_request(parts->json);
  if (!request) {
    check_error(request.error());
    FUZZ_CHECK(request.error().kind == ErrorKind::InvalidOptions ||
               request.error().kind == ErrorKind::Internal);
    return 0;
  }
  // A metadata request resolves only its limits; every other request is a transform.
  if (auto* metadata = std::get_if<MetadataRequest>(&*request)) {
    auto limits = resolve_limits(std::move(metadata->limits));
    if (!limits) {
      check_error(limits.error());
      FUZZ_CHECK(limits.error().kind == ErrorKind::InvalidOptions);
      return 0;
    }
    check_limits(*limits);
    return 0;
  }
  auto& options = *std::get<TransformRequest>(*request).options;
  // The copy keeps the options as parsed, so the later check does not depend on what
  // resolve_transform does with the reference it is given.
  const TransformOptions copy = options;
  auto resolved = resolve_transform(options);
  if (!resolved) {
    check_error(resolved.error());
    FUZZ_CHECK(resolved.error().kind == ErrorKind::InvalidOptions);
    return 0;
  }
  check_transform(copy, *resolved);
  return 0;
}
