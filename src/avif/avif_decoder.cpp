#include "avif/avif_decoder.h"

#include "avif/avif_container.h"

namespace iw {

namespace {

// The reply texts of the three CodecError forms an AVIF input produces.
CoreError core_error_of(CodecError e) {
  switch (e.kind) {
    case CodecErrorKind::NotSupported:
      return make_error(ErrorKind::UnsupportedFormat,
                        "The decoder for Avif does not support the format features " + e.what);
    case CodecErrorKind::OverLimit:
      return make_error(ErrorKind::LimitExceeded, e.limit_issue == LimitIssue::SizeLimit
                                                      ? "Image size exceeds limit"
                                                      : "Memory limit exceeded");
    default: return make_error(ErrorKind::DecodeFailed, "Format error decoding Avif: " + e.detail.value_or(""));
  }
}

CoreError core_error_of(AvifError e) { return core_error_of(avif_error_to_codec_error(std::move(e))); }

}  // namespace

CodecError avif_error_to_codec_error(AvifError error) {
  CodecError out;
  out.codec_format = CodecFormat::Avif;
  const bool container = error.kind == AvifError::Kind::Container;
  if (error.kind == AvifError::Kind::Unsupported ||
      (container && error.container.kind == ContainerError::Kind::Unsupported)) {
    out.kind = CodecErrorKind::NotSupported;
    out.unsupported_issue = UnsupportedIssue::Feature;
    out.what = container ? error.container.text : error.text;
    return out;
  }
  if (container && error.container.kind == ContainerError::Kind::OutOfMemory) {
    out.kind = CodecErrorKind::OverLimit;
    out.limit_issue = LimitIssue::MemoryLimit;
    return out;
  }
  out.kind = CodecErrorKind::BadData;
  out.detail = avif_error_text(error);
  return out;
}

AvifItemDecoder::AvifItemDecoder(AvifDecodeRequest request, uint32_t width, uint32_t height,
                                 AvifPixelLayout layout)
    : request_(std::move(request)), width_(width), height_(height), layout_(layout) {}

CodecResult<bool> AvifItemDecoder::apply_limits(const DecoderLimits& limits) {
  if ((limits.max_width && *limits.max_width < width_) || (limits.max_height && *limits.max_height < height_)) {
    CodecError e;
    e.kind = CodecErrorKind::OverLimit;
    e.codec_format = CodecFormat::Avif;
    e.limit_issue = LimitIssue::SizeLimit;
    return e;
  }
  return true;
}

CodecResult<bool> AvifItemDecoder::read_pixels(std::span<uint8_t> out) {
  if (consumed_) {
    CodecError e;
    e.kind = CodecErrorKind::BadParameter;
    e.codec_format = CodecFormat::Avif;
    e.parameter_issue = ParameterIssue::FailedAlready;
    return e;
  }
  consumed_ = true;
  const AvifStatus decoded = decode_avif_into(std::move(request_), out);
  request_ = AvifDecodeRequest{};
  if (!decoded) return avif_error_to_codec_error(decoded.error());
  return true;
}

Result<std::unique_ptr<RasterDecoder>> open_avif_decoder(std::span<const uint8_t> data, uint64_t,
                                                         AnimatedPolicy animated) {
  if (animated == AnimatedPolicy::Reject && avif_is_animated(data)) {
    return make_error(ErrorKind::Animated, "input is an animated AVIF");
  }
  auto container = read_avif_container(data);
  if (!container) return core_error_of(AvifError::from_container(container.error()));
  AvifDecodeRequest request;
  request.thread_count = 1;
  request.primary_item = std::move(container->primary_item);
  request.alpha_item = std::move(container->alpha_item);
  request.premultiplied_alpha = container->premultiplied_alpha;
  const auto probe = probe_avif_layout(request);
  if (!probe) return core_error_of(probe.error());
  return std::unique_ptr<RasterDecoder>(
      std::make_unique<AvifItemDecoder>(std::move(request), probe->width, probe->height, probe->layout));
}

}  // namespace iw
