/*
 * Wraps libwebp's demuxer and decoder as a RasterDecoder over a WebP file held in memory.
 * open_webp_decoder builds the decoder and runs open, which parses the whole container and records
 * the canvas size, the animation flag, the alpha layout and the ICCP and EXIF chunks. The decoder
 * is handed out only after open succeeds, so read_pixels can rely on the demuxer that open stored.
 * read_pixels decodes frame 1 straight into the caller's canvas buffer at that frame's offset. The
 * decoder owns the demuxer and deletes it in its destructor.
 */
#include "core/decode/webp_decoder.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/mux_types.h>

#include "core/decode/exif.h"

namespace iw {

namespace {

// Any status not listed here falls to the generic "did not complete" message.
CodecError error_of(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_NOT_ENOUGH_DATA: return io_error(kUnexpectedEndText);
    case VP8_STATUS_OUT_OF_MEMORY: return over_limit(LimitIssue::MemoryLimit);
    case VP8_STATUS_UNSUPPORTED_FEATURE: return unsupported_feature(CodecFormat::WebP, "in the bitstream");
    case VP8_STATUS_INVALID_PARAM: return bad_data(CodecFormat::WebP, "invalid decoding parameter");
    case VP8_STATUS_BITSTREAM_ERROR: return bad_data(CodecFormat::WebP, "invalid bitstream");
    default: return bad_data(CodecFormat::WebP, "decoding did not complete");
  }
}

// Index 1 is the first chunk in libwebp's one-based numbering, so later chunks with the same
// FourCC are ignored. The bytes are copied before the iterator is released, and a missing chunk
// gives nullopt.
std::optional<Bytes> chunk_bytes(const WebPDemuxer* demux, const char fourcc[4]) {
  WebPChunkIterator it;
  if (!WebPDemuxGetChunk(demux, fourcc, 1, &it)) return std::nullopt;
  Bytes bytes(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
  WebPDemuxReleaseChunkIterator(&it);
  return bytes;
}

class WebpDecoder final : public RasterDecoder {
 public:
  explicit WebpDecoder(std::span<const uint8_t> data) : data_(data) {}
  ~WebpDecoder() override { WebPDemuxDelete(demux_); }

  CodecStatus open() {
    WebPData whole{data_.data(), data_.size()};
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    // The partial parser reports how far it got through `state`, which lets a truncated file be
    // told apart from a malformed one below.
    demux_ = WebPDemuxPartial(&whole, &state);
    if (state == WEBP_DEMUX_PARSE_ERROR) return bad_data(CodecFormat::WebP, "invalid container");
    // A file shorter than its RIFF header says parses only partly.
    if (!demux_ || state != WEBP_DEMUX_DONE) return io_error(kUnexpectedEndText);

    // These are the canvas dimensions, which for an animation can be larger than the first frame.
    width_ = WebPDemuxGetI(demux_, WEBP_FF_CANVAS_WIDTH);
    height_ = WebPDemuxGetI(demux_, WEBP_FF_CANVAS_HEIGHT);
    const uint32_t flags = WebPDemuxGetI(demux_, WEBP_FF_FORMAT_FLAGS);
    animated_ = (flags & ANIMATION_FLAG) != 0;

    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(data_.data(), data_.size(), &features);
    if (status != VP8_STATUS_OK) return error_of(status);
    // has_alpha is read once for the whole file and fixes the layout that read_pixels asks libwebp
    // to produce.
    layout_ = features.has_alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;

    // A missing chunk leaves icc_ empty and orientation_ at 0.
    icc_ = chunk_bytes(demux_, "ICCP");
    if (auto exif = chunk_bytes(demux_, "EXIF")) orientation_ = orientation_from_exif_chunk(*exif);
    return true;
  }

  bool animation_flag() const { return animated_; }

  std::pair<uint32_t, uint32_t> size() const override { return {width_, height_}; }
  PixelLayout layout() const override { return layout_; }
  CodecResult<std::optional<Bytes>> embedded_icc() override { return icc_; }
  CodecResult<OrientationOp> stored_orientation() override { return orientation_; }
  CodecStatus apply_limits(const DecoderLimits& limits) override {
    return check_size_limits(limits, width_, height_);
  }
  // A still image covers the canvas; an animation's first frame may not.
  bool writes_every_byte() const override { return !animated_; }

  CodecStatus read_pixels(std::span<uint8_t> out) override {
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demux_, 1, &frame)) return bad_data(CodecFormat::WebP, "no frame");
    const int x = frame.x_offset, y = frame.y_offset, w = frame.width, h = frame.height;
    const WebPData fragment = frame.fragment;
    // `fragment` points into data_ rather than into the iterator, so it stays usable after the
    // release.
    WebPDemuxReleaseIterator(&frame);
    // The demuxer has checked that every frame lies inside the canvas.
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || uint64_t(x) + w > width_ || uint64_t(y) + h > height_) {
      return bad_data(CodecFormat::WebP, "frame outside the canvas");
    }

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return bad_data(CodecFormat::WebP, "library version mismatch");
    const size_t bpp = layout_bytes_per_pixel(layout_);
    // The stride is the canvas row, not the frame row, so each frame row lands at its canvas
    // position.
    const size_t stride = size_t{width_} * bpp;
    config.output.colorspace = layout_ == PixelLayout::Rgba8 ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    // For example, with an Rgba8 canvas 100 wide (stride 400) and a frame at x=10, y=5, writing
    // starts at byte 5*400 + 10*4 = 2040.
    config.output.u.RGBA.rgba = out.data() + size_t(y) * stride + size_t(x) * bpp;
    config.output.u.RGBA.stride = static_cast<int>(stride);
    // The last row needs only w*bpp bytes, not a full stride. Example: w=3, h=2, bpp=3, stride 300
    // gives 300 + 9 = 309, so a frame at the bottom-right corner claims nothing past the end of
    // out.
    config.output.u.RGBA.size = stride * size_t(h - 1) + size_t(w) * bpp;
    const VP8StatusCode status = WebPDecode(fragment.bytes, fragment.size, &config);
    // With external memory this releases nothing in out. It runs before the status check, so it
    // happens on both paths.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return error_of(status);
    return true;
  }

 private:
  std::span<const uint8_t> data_;
  WebPDemuxer* demux_ = nullptr;
  uint32_t width_ = 0;   // canvas, 1 to 2^24 (the demuxer checks it)
  uint32_t height_ = 0;
  bool animated_ = false;
  PixelLayout layout_ = PixelLayout::Rgb8;
  std::optional<Bytes> icc_;
  OrientationOp orientation_ = 0;
};

}  // namespace

// If open fails, the unique_ptr destroys the decoder here, which also deletes any demuxer open
// created.
CodecResult<WebpOpened> open_webp_decoder(std::span<const uint8_t> data) {
  auto decoder = std::make_unique<WebpDecoder>(data);
  auto opened = decoder->open();
  if (!opened) return std::move(opened).error();
  WebpOpened result;
  result.animation_flag = decoder->animation_flag();
  result.decoder = std::move(decoder);
  return result;
}

}  // namespace iw
