/*
 * Connects AVIF input to the RasterDecoder interface. open_avif_decoder can refuse animated files,
 * moves the container's items into a single-threaded AvifDecodeRequest and probes it, so the
 * returned AvifItemDecoder knows its size and layout before any frame is decoded. read_pixels
 * hands the request to decode_avif_into once, and avif_error_to_codec_error maps any AvifError to
 * the codec layer's error.
 */
#include "avif/avif_decoder.h"

#include "avif/avif_container.h"

namespace iw {

namespace {

// Goes through the codec error, so open-time faults take the same mapping that read_pixels
// applies.
CoreError core_error_of(AvifError e) { return core_error_from_codec_error(avif_error_to_codec_error(std::move(e))); }

}  // namespace

CodecError avif_error_to_codec_error(AvifError error) {
  // Unsupported is checked at both levels, taking the text from error.container.text for a
  // container fault and from error.text otherwise; a Usage error such as "output buffer size"
  // falls through to BadData.
  const bool container = error.kind == AvifError::Kind::Container;
  if (error.kind == AvifError::Kind::Unsupported ||
      (container && error.container.kind == ContainerError::Kind::Unsupported)) {
    return unsupported_feature(CodecFormat::Avif, container ? error.container.text : error.text);
  }
  if (container && error.container.kind == ContainerError::Kind::OutOfMemory) {
    CodecError e = over_limit(LimitIssue::MemoryLimit);
    e.codec_format = CodecFormat::Avif;
    return e;
  }
  return bad_data(CodecFormat::Avif, avif_error_text(error));
}

AvifItemDecoder::AvifItemDecoder(AvifDecodeRequest request, uint32_t width, uint32_t height,
                                 AvifPixelLayout layout)
    : request_(std::move(request)), width_(width), height_(height), layout_(layout) {}

CodecStatus AvifItemDecoder::apply_limits(const DecoderLimits& limits) {
  return check_size_limits(limits, width_, height_);
}

CodecStatus AvifItemDecoder::read_pixels(std::span<uint8_t> out) {
  // A second call fails with FailedAlready. consumed_ is set before decoding, so a failed decode
  // cannot be retried either, since its item buffers were already released.
  if (consumed_) {
    CodecError e;
    e.kind = CodecErrorKind::BadParameter;
    e.codec_format = CodecFormat::Avif;
    e.parameter_issue = ParameterIssue::FailedAlready;
    return e;
  }
  consumed_ = true;
  const AvifStatus decoded = decode_avif_into(std::move(request_), out);
  // Leaves request_ in a fresh empty state rather than a moved-from one.
  request_ = AvifDecodeRequest{};
  if (!decoded) return avif_error_to_codec_error(decoded.error());
  return true;
}

Result<std::unique_ptr<RasterDecoder>> open_avif_decoder(std::span<const uint8_t> data, uint64_t,
                                                         AnimatedPolicy animated) {
  // The animated check reads only the raw header bytes, so it runs before the full container
  // parse.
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
