#include "core/decode/png_decoder.h"

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>

#include <png.h>
#include <zlib.h>

#include "core/decode/byte_reader.h"
#include "core/decode/decode_caps.h"
#include "core/decode/exif.h"

namespace iw {

namespace {

constexpr size_t kSignatureBytes = 8;
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;  // PNG's own bound on lengths

enum class Failure : uint8_t { None, Data, EndOfInput, Memory };

// Blocks carry their size in front so release can return it to the budget.
constexpr size_t kBlockHeader = 16;

// The state libpng's callbacks reach through their user pointers. libpng
// reports errors by calling on_error, which must not return: we longjmp to the
// guarded call. Nothing is printed.
struct PngContext {
  std::span<const uint8_t> data;
  size_t pos = 0;
  uint64_t budget = UINT64_MAX;
  uint64_t used = 0;
  bool refused = false;  // an allocation was refused by the budget
  Failure failure = Failure::None;
  std::string message;
};

png_voidp on_malloc(png_structp png, png_alloc_size_t size) {
  auto* ctx = static_cast<PngContext*>(png_get_mem_ptr(png));
  const uint64_t total = uint64_t{size} + kBlockHeader;
  if (size > SIZE_MAX - kBlockHeader || ctx->used > ctx->budget || total > ctx->budget - ctx->used) {
    ctx->refused = true;
    return nullptr;
  }
  auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(total)));
  if (!block) {
    ctx->refused = true;
    return nullptr;
  }
  std::memcpy(block, &total, sizeof total);
  ctx->used += total;
  return block + kBlockHeader;
}

void on_free(png_structp png, png_voidp ptr) {
  if (!ptr) return;
  auto* ctx = static_cast<PngContext*>(png_get_mem_ptr(png));
  auto* block = static_cast<uint8_t*>(ptr) - kBlockHeader;
  uint64_t total;
  std::memcpy(&total, block, sizeof total);
  ctx->used -= total;
  std::free(block);
}

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  auto* ctx = static_cast<PngContext*>(png_get_error_ptr(png));
  if (ctx->failure == Failure::None) {
    ctx->failure = ctx->refused ? Failure::Memory : Failure::Data;
    ctx->message = message ? message : "";
  }
  png_longjmp(png, 1);
}

// A warning means libpng worked around something (a damaged ancillary chunk, a
// refused optional allocation); decoding goes on. An error after a refusal is
// the budget's doing (zlib reports it in its own words), so it stays a memory
// limit.
void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, size_t length) {
  auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
  if (length > ctx->data.size() - ctx->pos) {
    ctx->failure = Failure::EndOfInput;
    png_error(png, "read past the end");
  }
  std::memcpy(out, ctx->data.data() + ctx->pos, length);
  ctx->pos += length;
}

// Chunks libpng skips unread: those whose contents we never use (text chunks
// would otherwise be decompressed), and iCCP and eXIf, which we read ourselves
// (libpng drops profiles it judges unusable and EXIF blocks with a prefix).
constexpr png_byte kIgnoredChunks[] = {'t', 'E', 'X', 't', '\0', 'z', 'T', 'X', 't', '\0', 'i', 'T', 'X', 't', '\0',
                                       's', 'P', 'L', 'T', '\0', 'h', 'I', 'S', 'T', '\0', 'i', 'C', 'C', 'P', '\0',
                                       'e', 'X', 'I', 'f', '\0'};

// What the chunks before the first IDAT hold beyond libpng's reading. Each
// span lies inside the input and is the chunk's data; a chunk with a damaged
// CRC is passed over, as libpng passes over damaged ancillary chunks.
struct ChunkFacts {
  bool animation_control = false;  // see has_animation_control
  std::optional<std::span<const uint8_t>> iccp;  // the first iCCP chunk
  std::optional<std::span<const uint8_t>> exif;  // the first eXIf chunk, at most kPngMaxChunkAlloc bytes
};

bool is_type(std::span<const uint8_t> type, const char (&name)[5]) { return std::memcmp(type.data(), name, 4) == 0; }

// A malformed chunk sequence ends the scan; libpng reports it when it decodes.
ChunkFacts scan_chunks(std::span<const uint8_t> data) {
  ChunkFacts facts;
  ByteReader r(data);
  if (!r.skip(kSignatureBytes)) return facts;
  for (;;) {
    auto length = r.u32be();
    auto type = r.bytes(4);
    if (!length || !type || *length > kMaxChunkLength) return facts;
    if (is_type(*type, "IDAT")) return facts;
    auto body = r.bytes(*length);
    auto crc = r.u32be();
    if (!body || !crc) return facts;
    const bool actl = is_type(*type, "acTL") && *length == 8 && !facts.animation_control;
    const bool iccp = is_type(*type, "iCCP") && !facts.iccp;
    const bool exif = is_type(*type, "eXIf") && !facts.exif && *length <= kPngMaxChunkAlloc;
    if (!actl && !iccp && !exif) continue;
    uLong check = crc32(0L, type->data(), 4);
    check = crc32_z(check, body->data(), body->size());
    if (check != *crc) continue;
    if (iccp) facts.iccp = *body;
    if (exif) facts.exif = *body;
    if (actl) {
      ByteReader fields(*body);
      const uint32_t frames = *fields.u32be();
      const uint32_t plays = *fields.u32be();
      facts.animation_control = frames != 0 && frames < 0x80000000u && plays < 0x80000000u;
    }
  }
}

enum class Inflated : uint8_t { Whole, Damaged, TooLong };

// Counts the bytes that the zlib stream `z` (a chunk's data, below 2^31 bytes)
// inflates to, without keeping them, stopping once more than `limit` came.
// A stream that is damaged or ends early is Damaged; bytes after its end are
// ignored.
Inflated measure_stream(std::span<const uint8_t> z, uint64_t limit, uint64_t* size) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return Inflated::Damaged;
  zs.next_in = const_cast<Bytef*>(z.data());
  zs.avail_in = static_cast<uInt>(z.size());
  uint8_t scratch[16384];
  uint64_t produced = 0;
  int status = Z_OK;
  // Every Z_OK made progress; an input that ends mid-stream gives Z_BUF_ERROR.
  while (status == Z_OK && produced <= limit) {
    zs.next_out = scratch;
    zs.avail_out = sizeof scratch;
    status = inflate(&zs, Z_NO_FLUSH);
    produced += sizeof scratch - zs.avail_out;
  }
  inflateEnd(&zs);
  *size = produced;
  if (produced > limit) return Inflated::TooLong;
  return status == Z_STREAM_END ? Inflated::Whole : Inflated::Damaged;
}

// Inflates a stream that measure_stream found Whole into `out` (exactly its
// size, at most kPngMaxChunkAlloc bytes).
bool inflate_stream(std::span<const uint8_t> z, std::span<uint8_t> out) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  zs.next_in = const_cast<Bytef*>(z.data());
  zs.avail_in = static_cast<uInt>(z.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&zs, Z_FINISH);
  inflateEnd(&zs);
  return status == Z_STREAM_END && zs.avail_out == 0;
}

class PngDecoder final : public RasterDecoder {
 public:
  PngDecoder(std::span<const uint8_t> data, uint64_t max_bytes) {
    ctx_.data = data;
    ctx_.budget = max_bytes;
  }
  ~PngDecoder() override {
    if (png_) png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
  }

  CodecStatus open() {
    // A zero side is reported as the image's size (the request refuses it by
    // its own rule); libpng would refuse the header in other words first.
    if (zero_sided_header()) return true;
    const ChunkFacts facts = scan_chunks(ctx_.data);
    animation_control_ = facts.animation_control;
    iccp_ = facts.iccp;
    if (facts.exif) orientation_ = orientation_from_exif_chunk(*facts.exif);
    png_ = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &ctx_, on_error, on_warning, &ctx_,
                                    on_malloc, on_free);
    if (!png_) return over_limit(LimitIssue::MemoryLimit);
    if (!read_info()) return error();
    return true;
  }

  bool animation_control() const { return animation_control_; }

  std::pair<uint32_t, uint32_t> size() const override { return {width_, height_}; }
  PixelLayout layout() const override { return layout_; }
  CodecResult<std::optional<Bytes>> embedded_icc() override;
  CodecResult<OrientationOp> stored_orientation() override { return orientation_; }
  CodecStatus apply_limits(const DecoderLimits& limits) override {
    return check_size_limits(limits, width_, height_);
  }
  bool writes_every_byte() const override { return true; }
  CodecStatus read_pixels(std::span<uint8_t> out) override {
    if (!png_) return bad_data(CodecFormat::Png, "image has no pixels");
    if (!read_rows(out.data())) return error();
    return true;
  }

 private:
  // An IHDR first, whose width or height is 0: the size is taken from it and
  // libpng is not started.
  bool zero_sided_header() {
    ByteReader r(ctx_.data);
    if (!r.skip(kSignatureBytes)) return false;
    auto length = r.u32be();
    auto type = r.bytes(4);
    auto width = r.u32be();
    auto height = r.u32be();
    if (!length || *length != 13 || !type || !is_type(*type, "IHDR") || !width || !height) return false;
    if (*width != 0 && *height != 0) return false;
    width_ = *width;
    height_ = *height;
    return true;
  }

  CodecError error() const {
    switch (ctx_.failure) {
      case Failure::EndOfInput: return io_error(kUnexpectedEndText);
      case Failure::Memory: return over_limit(LimitIssue::MemoryLimit);
      default: return bad_data(CodecFormat::Png, ctx_.message);
    }
  }

  // The guarded calls hold no objects with destructors: a longjmp out of
  // libpng lands in their setjmp.
  bool read_info() {
    if (setjmp(png_jmpbuf(png_))) return false;
    info_ = png_create_info_struct(png_);
    if (!info_) png_error(png_, "out of memory");
    png_set_read_fn(png_, &ctx_, on_read);
    // The request's pixel limit bounds the size, not libpng's defaults.
    png_set_user_limits(png_, kMaxChunkLength, kMaxChunkLength);
    png_set_chunk_malloc_max(png_, kPngMaxChunkAlloc);
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks,
                                sizeof kIgnoredChunks / 5);
    png_read_info(png_, info_);

    const int color = png_get_color_type(png_, info_);
    const int depth = png_get_bit_depth(png_, info_);
    if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png_);
    if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png_);
    if (png_get_valid(png_, info_, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png_);
    if constexpr (std::endian::native == std::endian::little) {
      if (depth == 16) png_set_swap(png_);  // samples in machine order
    }
    passes_ = png_set_interlace_handling(png_);
    png_read_update_info(png_, info_);

    width_ = png_get_image_width(png_, info_);
    height_ = png_get_image_height(png_, info_);
    const bool wide = png_get_bit_depth(png_, info_) == 16;
    switch (png_get_color_type(png_, info_)) {
      case PNG_COLOR_TYPE_GRAY: layout_ = wide ? PixelLayout::L16 : PixelLayout::L8; break;
      case PNG_COLOR_TYPE_GRAY_ALPHA: layout_ = wide ? PixelLayout::La16 : PixelLayout::La8; break;
      case PNG_COLOR_TYPE_RGB: layout_ = wide ? PixelLayout::Rgb16 : PixelLayout::Rgb8; break;
      case PNG_COLOR_TYPE_RGB_ALPHA: layout_ = wide ? PixelLayout::Rgba16 : PixelLayout::Rgba8; break;
      default: png_error(png_, "unexpected colour type after expansion");
    }
    if (png_get_rowbytes(png_, info_) != size_t{width_} * layout_bytes_per_pixel(layout_)) {
      png_error(png_, "unexpected row size after expansion");
    }
    return true;
  }

  bool read_rows(uint8_t* out) {
    if (setjmp(png_jmpbuf(png_))) return false;
    const size_t row_bytes = size_t{width_} * layout_bytes_per_pixel(layout_);
    // Interlaced images are combined pass by pass into the same rows.
    for (int pass = 0; pass < passes_; ++pass) {
      for (uint32_t y = 0; y < height_; ++y) png_read_row(png_, out + y * row_bytes, nullptr);
    }
    return true;
  }

  PngContext ctx_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  uint32_t width_ = 0;   // 1 to 2^31 - 1 (libpng checks the header)
  uint32_t height_ = 0;  // 1 to 2^31 - 1
  PixelLayout layout_ = PixelLayout::Rgb8;
  int passes_ = 1;  // 1, or 7 for an interlaced image
  bool animation_control_ = false;
  std::optional<std::span<const uint8_t>> iccp_;  // the iCCP chunk's data, inside the input
  OrientationOp orientation_ = 0;
};

// The profile is the iCCP chunk's data inflated, taken as it is: a name of 1
// to 79 bytes and its terminating zero, compression method 0, then a zlib
// stream. A chunk that is malformed this way, or whose stream is damaged or
// cut short, holds no profile. A profile larger than kPngMaxChunkAlloc is
// dropped; one larger than the request's memory budget is refused before it
// is made.
CodecResult<std::optional<Bytes>> PngDecoder::embedded_icc() {
  if (!iccp_) return std::optional<Bytes>{};
  const std::span<const uint8_t> chunk = *iccp_;
  const std::span<const uint8_t> name_area = chunk.first(std::min<size_t>(chunk.size(), 80));
  const size_t name_end = std::find(name_area.begin(), name_area.end(), 0) - name_area.begin();
  if (name_end == 0 || name_end == name_area.size()) return std::optional<Bytes>{};
  if (name_end + 1 >= chunk.size() || chunk[name_end + 1] != 0) return std::optional<Bytes>{};
  const std::span<const uint8_t> z = chunk.subspan(name_end + 2);
  const uint64_t limit = std::min<uint64_t>(kPngMaxChunkAlloc, ctx_.budget);
  uint64_t size = 0;
  switch (measure_stream(z, limit, &size)) {
    case Inflated::Whole: break;
    case Inflated::Damaged: return std::optional<Bytes>{};
    case Inflated::TooLong:
      if (ctx_.budget < kPngMaxChunkAlloc) return over_limit(LimitIssue::MemoryLimit);
      return std::optional<Bytes>{};
  }
  if (size == 0) return std::optional<Bytes>{};
  Bytes profile(static_cast<size_t>(size));
  if (!inflate_stream(z, profile)) return std::optional<Bytes>{};
  return std::optional<Bytes>(std::move(profile));
}

}  // namespace

bool has_animation_control(std::span<const uint8_t> data) { return scan_chunks(data).animation_control; }

CodecResult<PngOpened> open_png_decoder(std::span<const uint8_t> data, uint64_t max_bytes) {
  auto decoder = std::make_unique<PngDecoder>(data, max_bytes);
  auto opened = decoder->open();
  if (!opened) return std::move(opened).error();
  PngOpened result;
  result.animation_control = decoder->animation_control();
  result.decoder = std::move(decoder);
  return result;
}

}  // namespace iw
