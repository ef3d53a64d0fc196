#include "core/decode/gif_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "core/decode/byte_reader.h"
#include "core/decode/decode_caps.h"

namespace iw {

namespace {

constexpr uint8_t kExtension = 0x21;
constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kGraphicControl = 0xF9;
constexpr uint8_t kApplication = 0xFF;
constexpr uint8_t kIccIdentifier[11] = {'I', 'C', 'C', 'R', 'G', 'B', 'G', '1', '0', '1', '2'};

constexpr int kMaxCodeBits = 12;
constexpr int kTableSize = 1 << kMaxCodeBits;

GifError eof() { return GifError{GifErrorKind::UnexpectedEof, {}}; }
GifError format(const char* text) { return GifError{GifErrorKind::Format, text}; }

enum class Output : uint8_t { Indices, Rgba };

struct Palette {
  std::array<uint8_t, 256 * 3> rgb{};
  unsigned count = 0;  // 0 when the table is absent
};

struct FrameInfo {
  uint32_t left = 0, top = 0, width = 0, height = 0;  // each 0 to 65535
  bool interlaced = false;
  bool has_local_palette = false;
  std::optional<uint8_t> transparent;
};

// Reads the GIF block structure: header, logical screen, extensions and frame
// descriptions, and decodes a frame's LZW data. Stays failed after an error.
class GifStream {
 public:
  GifStream(std::span<const uint8_t> data, Output output) : r_(data), output_(output) {}

  // Header, logical screen, global colour table, and the blocks up to the
  // first image descriptor. A stream that ends before it has no image data.
  std::optional<GifError> open() {
    auto sig = r_.bytes(6);
    if (!sig) return eof();
    if (std::memcmp(sig->data(), "GIF87a", 6) != 0 && std::memcmp(sig->data(), "GIF89a", 6) != 0) {
      return format("malformed GIF header");
    }
    auto w = r_.u16le();
    auto h = r_.u16le();
    auto packed = r_.u8();
    if (!w || !h || !packed || !r_.skip(2)) return eof();
    screen_width_ = *w;
    screen_height_ = *h;
    if (*packed & 0x80) {
      if (auto e = read_palette(global_, *packed & 7)) return e;
    }
    bool image_next = false;
    if (auto e = read_blocks_until_image(&image_next, true)) return e;
    if (!image_next) return format("file does not contain any image data");
    return std::nullopt;
  }

  // The next frame's description; `found` false when the stream ends first.
  std::optional<GifError> next_frame(FrameInfo* frame, bool* found) {
    *found = false;
    bool image_next = false;
    if (auto e = read_blocks_until_image(&image_next, false)) return e;
    if (!image_next) return std::nullopt;
    r_.skip(1);  // the image separator
    auto left = r_.u16le();
    auto top = r_.u16le();
    auto w = r_.u16le();
    auto h = r_.u16le();
    auto packed = r_.u8();
    if (!left || !top || !w || !h || !packed) return eof();
    *frame = FrameInfo{*left, *top, *w, *h, (*packed & 0x40) != 0, (*packed & 0x80) != 0,
                       pending_transparent_};
    pending_transparent_.reset();
    local_.count = 0;
    if (frame->has_local_palette) {
      if (auto e = read_palette(local_, *packed & 7)) return e;
    }
    if (output_ == Output::Rgba && !frame->has_local_palette && global_.count == 0) {
      return format("no color table available for current frame");
    }
    const uint64_t bytes = uint64_t{frame->width} * frame->height * (output_ == Output::Rgba ? 4 : 1);
    if (bytes > kGifFrameMemoryLimit) return GifError{GifErrorKind::MemoryLimit, {}};
    *found = true;
    return std::nullopt;
  }

  // Passes over the image data of the frame just described.
  std::optional<GifError> skip_frame_data() {
    if (!r_.skip(1)) return eof();  // LZW minimum code size
    return skip_sub_blocks();
  }

  // Decodes the frame just described onto `canvas` (Rgba8, the logical
  // screen's size, already transparent), clipped to the screen. Data that
  // ends before the frame is complete leaves the rest transparent.
  std::optional<GifError> decode_frame(const FrameInfo& frame, uint8_t* canvas);

  uint32_t screen_width() const { return screen_width_; }
  uint32_t screen_height() const { return screen_height_; }
  std::optional<Bytes> take_icc() { return std::move(icc_); }

 private:
  std::optional<GifError> read_palette(Palette& palette, unsigned size_bits) {
    const unsigned count = 2u << size_bits;
    auto bytes = r_.bytes(size_t{count} * 3);
    if (!bytes) return eof();
    std::memcpy(palette.rgb.data(), bytes->data(), bytes->size());
    palette.count = count;
    return std::nullopt;
  }

  std::optional<GifError> skip_sub_blocks() {
    for (;;) {
      auto n = r_.u8();
      if (!n) return eof();
      if (*n == 0) return std::nullopt;
      if (!r_.skip(*n)) return eof();
    }
  }

  // Reads extensions until an image separator (left unread: *image_next true),
  // the trailer or the end of the input at a block boundary.
  std::optional<GifError> read_blocks_until_image(bool* image_next, bool before_first_image) {
    for (;;) {
      if (r_.at_end()) return std::nullopt;
      const uint8_t introducer = r_.data()[r_.position()];
      if (introducer == kImageSeparator) {
        *image_next = true;
        return std::nullopt;
      }
      r_.skip(1);
      if (introducer == kTrailer) return std::nullopt;
      if (introducer != kExtension) return format("unknown block type encountered");
      auto label = r_.u8();
      if (!label) return eof();
      if (auto e = read_extension(*label, before_first_image)) return e;
    }
  }

  std::optional<GifError> read_extension(uint8_t label, bool before_first_image) {
    auto n = r_.u8();
    if (!n) return eof();
    if (*n == 0) return std::nullopt;
    auto first = r_.bytes(*n);
    if (!first) return eof();
    if (label == kGraphicControl && *n >= 4) {
      if ((*first)[0] & 1) pending_transparent_ = (*first)[3];
      else pending_transparent_.reset();
    }
    if (label == kApplication && before_first_image && !icc_ && *n == sizeof kIccIdentifier &&
        std::memcmp(first->data(), kIccIdentifier, sizeof kIccIdentifier) == 0) {
      return read_icc();
    }
    return skip_sub_blocks();
  }

  std::optional<GifError> read_icc() {
    Bytes profile;
    for (;;) {
      auto n = r_.u8();
      if (!n) return eof();
      if (*n == 0) break;
      auto part = r_.bytes(*n);
      if (!part) return eof();
      profile.insert(profile.end(), part->begin(), part->end());
    }
    icc_ = std::move(profile);
    return std::nullopt;
  }

  ByteReader r_;
  Output output_;
  uint32_t screen_width_ = 0;   // 0 to 65535
  uint32_t screen_height_ = 0;  // 0 to 65535
  Palette global_;
  Palette local_;
  std::optional<uint8_t> pending_transparent_;
  std::optional<Bytes> icc_;
};

// Places decoded palette indices on the canvas in the frame's row order
// (interlaced frames in their four passes), clipped to the screen.
class PixelSink {
 public:
  PixelSink(const FrameInfo& frame, uint8_t* canvas, uint32_t screen_w, uint32_t screen_h,
            const uint32_t* colors)
      : frame_(frame), canvas_(canvas), screen_w_(screen_w), screen_h_(screen_h), colors_(colors) {
    visible_w_ = frame.left < screen_w ? std::min<uint32_t>(frame.width, screen_w - frame.left) : 0;
    remaining_ = uint64_t{frame.width} * frame.height;
  }

  bool done() const { return remaining_ == 0; }

  // Takes up to `n` indices; extra indices past the frame's end are dropped.
  void put(const uint8_t* idx, size_t n) {
    while (n > 0 && remaining_ > 0) {
      const size_t take = std::min<size_t>(n, frame_.width - x_);
      const uint32_t cy = frame_.top + row_;
      if (cy < screen_h_ && x_ < visible_w_) {
        const size_t visible = std::min<size_t>(take, visible_w_ - x_);
        uint8_t* dst = canvas_ + (size_t{cy} * screen_w_ + frame_.left + x_) * 4;
        for (size_t i = 0; i < visible; ++i, dst += 4) std::memcpy(dst, &colors_[idx[i]], 4);
      }
      idx += take;
      n -= take;
      remaining_ -= take;
      x_ += static_cast<uint32_t>(take);
      if (x_ == frame_.width) {
        x_ = 0;
        next_row();
      }
    }
  }

 private:
  void next_row() {
    if (!frame_.interlaced) {
      ++row_;
      return;
    }
    static constexpr uint32_t kStart[4] = {0, 4, 2, 1};
    static constexpr uint32_t kStep[4] = {8, 8, 4, 2};
    row_ += kStep[pass_];
    while (row_ >= frame_.height && pass_ < 3) {
      ++pass_;
      row_ = kStart[pass_];
    }
  }

  const FrameInfo& frame_;
  uint8_t* canvas_;
  uint32_t screen_w_, screen_h_;
  const uint32_t* colors_;
  uint32_t visible_w_ = 0;
  uint32_t x_ = 0, row_ = 0, pass_ = 0;
  uint64_t remaining_ = 0;
};

// Reads the LZW byte stream out of the data sub-blocks.
class SubBlockReader {
 public:
  explicit SubBlockReader(ByteReader& r) : r_(r) {}

  // The next byte; false at the block terminator. An input that ends first
  // is an error.
  bool next(uint8_t* out, std::optional<GifError>* error) {
    if (left_ == 0) {
      if (ended_) return false;
      auto n = r_.u8();
      if (!n) {
        *error = eof();
        return false;
      }
      if (*n == 0) {
        ended_ = true;
        return false;
      }
      left_ = *n;
    }
    auto b = r_.u8();
    if (!b) {
      *error = eof();
      return false;
    }
    --left_;
    *out = *b;
    return true;
  }

 private:
  ByteReader& r_;
  unsigned left_ = 0;
  bool ended_ = false;
};

std::optional<GifError> GifStream::decode_frame(const FrameInfo& frame, uint8_t* canvas) {
  auto min_size = r_.u8();
  if (!min_size) return eof();
  if (*min_size < 1 || *min_size > 8) return format("invalid minimal code size");

  // Index to RGBA; the transparent index and indices past the table stay 0.
  const Palette& palette = frame.has_local_palette ? local_ : global_;
  std::array<uint32_t, 256> colors{};
  for (unsigned i = 0; i < palette.count; ++i) {
    const uint8_t px[4] = {palette.rgb[i * 3], palette.rgb[i * 3 + 1], palette.rgb[i * 3 + 2], 255};
    std::memcpy(&colors[i], px, 4);
  }
  if (frame.transparent) colors[*frame.transparent] = 0;

  PixelSink sink(frame, canvas, screen_width_, screen_height_, colors.data());
  if (sink.done()) return std::nullopt;

  const unsigned clear = 1u << *min_size;
  const unsigned end = clear + 1;
  // Code c's string is prefix[c]'s string followed by suffix[c]; first[c] is
  // its first byte and length[c] its length (at most kTableSize).
  std::array<uint16_t, kTableSize> prefix;
  std::array<uint8_t, kTableSize> suffix;
  std::array<uint8_t, kTableSize> first;
  std::array<uint16_t, kTableSize> length;
  for (unsigned i = 0; i < clear; ++i) {
    suffix[i] = first[i] = static_cast<uint8_t>(i);
    length[i] = 1;
    prefix[i] = 0;
  }
  std::array<uint8_t, kTableSize> out;

  SubBlockReader bytes(r_);
  std::optional<GifError> error;
  uint32_t bits = 0;
  int bit_count = 0;
  int width = *min_size + 1;
  unsigned next = clear + 2;
  int prev = -1;

  while (!sink.done()) {
    while (bit_count < width) {
      uint8_t b;
      if (!bytes.next(&b, &error)) return error;  // data ended: the rest stays transparent
      bits |= uint32_t{b} << bit_count;
      bit_count += 8;
    }
    const unsigned code = bits & ((1u << width) - 1);
    bits >>= width;
    bit_count -= width;

    if (code == clear) {
      width = *min_size + 1;
      next = clear + 2;
      prev = -1;
      continue;
    }
    if (code == end) break;
    if (prev < 0) {
      if (code >= clear) return GifError{GifErrorKind::InvalidCode, {}};
    } else if (code > next || (code == next && next >= kTableSize)) {
      return GifError{GifErrorKind::InvalidCode, {}};
    } else if (next < kTableSize) {
      // A code equal to `next` (not yet in the table) is the previous string
      // followed by its own first byte.
      prefix[next] = static_cast<uint16_t>(prev);
      suffix[next] = code < next ? first[code] : first[prev];
      first[next] = first[prev];
      length[next] = static_cast<uint16_t>(length[prev] + 1);
      ++next;
      if (next == (1u << width) && width < kMaxCodeBits) ++width;
    }
    const unsigned n = length[code];
    unsigned c = code;
    for (unsigned i = n; i-- > 0;) {
      out[i] = suffix[c];
      c = prefix[c];
    }
    sink.put(out.data(), n);
    prev = static_cast<int>(code);
  }
  return std::nullopt;
}

CodecError codec_error_of(const GifError& e) {
  if (e.kind == GifErrorKind::Io) return io_error(e.text);
  return bad_data(CodecFormat::Gif, gif_error_text(e));
}

class GifDecoder final : public RasterDecoder {
 public:
  explicit GifDecoder(std::span<const uint8_t> data) : stream_(data, Output::Rgba) {}

  CodecStatus open() {
    if (auto e = stream_.open()) return codec_error_of(*e);
    icc_ = stream_.take_icc();
    return true;
  }

  std::pair<uint32_t, uint32_t> size() const override {
    return {stream_.screen_width(), stream_.screen_height()};
  }
  PixelLayout layout() const override { return PixelLayout::Rgba8; }
  CodecResult<std::optional<Bytes>> embedded_icc() override { return icc_; }
  CodecStatus apply_limits(const DecoderLimits& limits) override {
    auto sizes = check_size_limits(limits, stream_.screen_width(), stream_.screen_height());
    if (!sizes) return sizes;
    if (limits.max_bytes) max_bytes_ = *limits.max_bytes;
    return true;
  }

  CodecStatus read_pixels(std::span<uint8_t> out) override {
    FrameInfo frame;
    bool found = false;
    if (auto e = stream_.next_frame(&frame, &found)) return codec_error_of(*e);
    if (!found) {
      CodecError e;
      e.kind = CodecErrorKind::BadParameter;
      e.parameter_issue = ParameterIssue::NoMoreData;
      return e;
    }
    // A frame that does not cover the screen exactly is budgeted as a frame
    // buffer of its own against the request's memory; we decode it straight
    // onto the canvas, clipped, so the budget only refuses frames larger than
    // the memory the request allows.
    const bool covers = frame.left == 0 && frame.top == 0 && frame.width == stream_.screen_width() &&
                        frame.height == stream_.screen_height();
    if (!covers && uint64_t{frame.width} * frame.height * 4 > max_bytes_) {
      return over_limit(LimitIssue::MemoryLimit);
    }
    if (auto e = stream_.decode_frame(frame, out.data())) return codec_error_of(*e);
    return true;
  }

 private:
  GifStream stream_;
  std::optional<Bytes> icc_;
  uint64_t max_bytes_ = UINT64_MAX;
};

}  // namespace

std::string gif_error_text(const GifError& error) {
  switch (error.kind) {
    case GifErrorKind::OutOfMemory: return "Out of Memory";
    case GifErrorKind::MemoryLimit: return "Memory limit reached";
    case GifErrorKind::DecoderNotFound: return "Decoder Not Found";
    case GifErrorKind::EndCodeNotFound: return "End-Code Not Found";
    case GifErrorKind::UnexpectedEof: return "Unexpected End of File";
    case GifErrorKind::InvalidCode: return "invalid code in LZW stream";
    case GifErrorKind::Format: return error.text;
    case GifErrorKind::Io: return error.text;
  }
  return error.text;
}

CoreError decode_error_from_gif(GifError error) {
  return make_error(ErrorKind::DecodeFailed, gif_error_text(error));
}

Result<bool> gif_has_second_frame(std::span<const uint8_t> data) {
  GifStream stream(data, Output::Indices);
  if (auto e = stream.open()) return decode_error_from_gif(std::move(*e));
  FrameInfo frame;
  bool found = false;
  if (auto e = stream.next_frame(&frame, &found)) return decode_error_from_gif(std::move(*e));
  if (!found) return false;
  if (stream.skip_frame_data()) return false;
  if (stream.next_frame(&frame, &found)) return false;
  return found;
}

CodecResult<std::unique_ptr<RasterDecoder>> open_gif_decoder(std::span<const uint8_t> data) {
  auto decoder = std::make_unique<GifDecoder>(data);
  auto opened = decoder->open();
  if (!opened) return std::move(opened).error();
  return std::unique_ptr<RasterDecoder>(std::move(decoder));
}

}  // namespace iw
