#include "core/decode/png_decoder.h"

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

// Chunks whose contents we never use; libpng skips them unread (text chunks
// would otherwise be decompressed).
constexpr png_byte kIgnoredChunks[] = {'t', 'E', 'X', 't', '\0', 'z', 'T', 'X', 't', '\0',
                                       'i', 'T', 'X', 't', '\0', 's', 'P', 'L', 'T', '\0',
                                       'h', 'I', 'S', 'T', '\0'};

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
    png_ = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &ctx_, on_error, on_warning, &ctx_,
                                    on_malloc, on_free);
    if (!png_) return over_limit(LimitIssue::MemoryLimit);
    png_byte* exif = nullptr;
    png_uint_32 exif_len = 0;
    if (!read_info(&exif, &exif_len)) return error();
    if (exif) orientation_ = orientation_from_exif(std::span<const uint8_t>(exif, exif_len));
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profile_len = 0;
    if (png_get_iCCP(png_, info_, &name, &compression, &profile, &profile_len) & PNG_INFO_iCCP) {
      icc_ = Bytes(profile, profile + profile_len);
    }
    return true;
  }

  std::pair<uint32_t, uint32_t> size() const override { return {width_, height_}; }
  PixelLayout layout() const override { return layout_; }
  CodecResult<std::optional<Bytes>> embedded_icc() override { return icc_; }
  CodecResult<OrientationOp> stored_orientation() override { return orientation_; }
  CodecStatus apply_limits(const DecoderLimits& limits) override {
    return check_size_limits(limits, width_, height_);
  }
  bool writes_every_byte() const override { return true; }
  CodecStatus read_pixels(std::span<uint8_t> out) override {
    if (!read_rows(out.data())) return error();
    return true;
  }

 private:
  CodecError error() const {
    switch (ctx_.failure) {
      case Failure::EndOfInput: return io_error(kUnexpectedEndText);
      case Failure::Memory: return over_limit(LimitIssue::MemoryLimit);
      default: return bad_data(CodecFormat::Png, ctx_.message);
    }
  }

  // The guarded calls hold no objects with destructors: a longjmp out of
  // libpng lands in their setjmp.
  bool read_info(png_byte** exif, png_uint_32* exif_len) {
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
    png_get_eXIf_1(png_, info_, exif_len, exif);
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
  std::optional<Bytes> icc_;
  OrientationOp orientation_ = 0;
};

}  // namespace

bool has_animation_control(std::span<const uint8_t> data) {
  ByteReader r(data);
  if (!r.skip(kSignatureBytes)) return false;
  for (;;) {
    auto length = r.u32be();
    auto type = r.bytes(4);
    if (!length || !type || *length > kMaxChunkLength) return false;
    if (std::memcmp(type->data(), "IDAT", 4) == 0) return false;
    auto body = r.bytes(*length);
    auto crc = r.u32be();
    if (!body || !crc) return false;
    if (std::memcmp(type->data(), "acTL", 4) != 0 || *length != 8) continue;
    uLong check = crc32(0L, type->data(), 4);
    check = crc32(check, body->data(), 8);
    if (check != *crc) continue;
    ByteReader fields(*body);
    const uint32_t frames = *fields.u32be();
    const uint32_t plays = *fields.u32be();
    if (frames != 0 && frames < 0x80000000u && plays < 0x80000000u) return true;
  }
}

CodecResult<PngOpened> open_png_decoder(std::span<const uint8_t> data, uint64_t max_bytes) {
  auto decoder = std::make_unique<PngDecoder>(data, max_bytes);
  auto opened = decoder->open();
  if (!opened) return std::move(opened).error();
  PngOpened result;
  result.animation_control = has_animation_control(data);
  result.decoder = std::move(decoder);
  return result;
}

}  // namespace iw
