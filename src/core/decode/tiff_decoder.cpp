/*
 * Decodes a TIFF held in memory by giving libtiff callbacks that read from a byte span and collect
 * its error messages in a per-handle context. open reads the first directory and chooses one of
 * two paths: direct sample copying for 8- or 16-bit unsigned or 32-bit float grey or RGB, or
 * libtiff's RGBA reader for everything else. It also fixes the output layout, ICC profile and
 * orientation. apply_limits may then lower the memory bound that read_pixels uses for its buffers,
 * and read_pixels fills the caller's buffer on the chosen path.
 */
#include "core/decode/tiff_decoder.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include <tiffio.h>

#include "core/decode/exif.h"

namespace iw {

namespace {

// Per-handle state: the bytes being read and the first message libtiff gave.
struct TiffContext {
  std::span<const uint8_t> data;
  uint64_t pos = 0;
  std::string message;
  // read_pixels compares this count before and after a read, so errors that libtiff reports
  // without failing a call still fail the read.
  uint32_t errors = 0;  // errors libtiff has reported on this handle so far
  // Makes failure() and unsupported() report a memory limit instead of libtiff's message text.
  bool memory_refused = false;
};

// Counts every error but keeps only the first formatted message, cut to 511 bytes by vsnprintf.
int on_error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  auto* ctx = static_cast<TiffContext*>(user);
  ++ctx->errors;
  if (ctx->message.empty()) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    ctx->message = buf;
  }
  // libtiff's refusal of an allocation above the budget given at open.
  if (std::strstr(fmt, "byte limit defined in open options")) ctx->memory_refused = true;
  return 1;  // handled: libtiff's process-wide handlers are not called
}

// Warnings are dropped and never reach the context or stderr.
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Some libtiff paths still report through the process-wide handlers, which
// print to stderr by default; they are silenced once for the process.
void silence_global_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandlerExt(nullptr);
    TIFFSetWarningHandlerExt(nullptr);
  });
}

tmsize_t on_read(thandle_t h, void* buf, tmsize_t size) {
  auto* ctx = static_cast<TiffContext*>(h);
  // A position at or past the end, which on_seek allows, reads zero bytes; near the end the count
  // is short.
  if (size <= 0 || ctx->pos >= ctx->data.size()) return 0;
  const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(size), ctx->data.size() - ctx->pos);
  std::memcpy(buf, ctx->data.data() + ctx->pos, n);
  ctx->pos += n;
  return static_cast<tmsize_t>(n);
}

// The handle is opened read-only, so every write reports zero bytes written.
tmsize_t on_write(thandle_t, void*, tmsize_t) { return 0; }

// SEEK_SET counts from 0. The new position is not checked against the data size, and only a sum
// that would wrap past UINT64_MAX is refused with -1.
toff_t on_seek(thandle_t h, toff_t offset, int whence) {
  auto* ctx = static_cast<TiffContext*>(h);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = ctx->pos;
  else if (whence == SEEK_END) base = ctx->data.size();
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  ctx->pos = base + offset;
  return ctx->pos;
}

int on_close(thandle_t) { return 0; }
toff_t on_size(thandle_t h) { return static_cast<TiffContext*>(h)->data.size(); }

// libtiff reads uncompressed strips straight out of the mapping; it never
// writes through it in read mode.
int on_map(thandle_t h, void** base, toff_t* size) {
  auto* ctx = static_cast<TiffContext*>(h);
  *base = const_cast<uint8_t*>(ctx->data.data());
  *size = ctx->data.size();
  return 1;
}
void on_unmap(thandle_t, void*, toff_t) {}

// Straight alpha from premultiplied samples, in place.
template <class T>
void unpremultiply(T* px, size_t pixels, unsigned channels, double max) {
  for (size_t i = 0; i < pixels; ++i, px += channels) {
    const double a = px[channels - 1];
    if (a <= 0) continue;
    for (unsigned c = 0; c + 1 < channels; ++c) {
      const double v = px[c] * max / a;
      if constexpr (std::is_floating_point_v<T>) {
        px[c] = static_cast<T>(v);
      } else {
        px[c] = static_cast<T>(std::min(max, v + 0.5));
      }
    }
  }
}

enum class Path : uint8_t { Samples, Rgba };

class TiffDecoder final : public RasterDecoder {
 public:
  explicit TiffDecoder(std::span<const uint8_t> data) { ctx_.data = data; }
  ~TiffDecoder() override {
    if (tif_) TIFFClose(tif_);
  }

  // A budget that does not fit in tmsize_t is passed as 0, which libtiff takes as no bound on a
  // single allocation.
  CodecStatus open(uint64_t max_bytes) {
    silence_global_handlers();
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(
        options, max_bytes > uint64_t{INT64_MAX} ? 0 : static_cast<tmsize_t>(max_bytes));
    TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, &ctx_);
    TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, &ctx_);
    tif_ = TIFFClientOpenExt("input", "r", &ctx_, on_read, on_write, on_seek, on_close, on_size,
                             on_map, on_unmap, options);
    TIFFOpenOptionsFree(options);
    // A failed open has no handle, so the text comes from whatever on_error recorded, or the
    // default text.
    if (!tif_) return failure();
    return read_directory();
  }

  std::pair<uint32_t, uint32_t> size() const override { return {width_, height_}; }
  PixelLayout layout() const override { return layout_; }
  CodecResult<std::optional<Bytes>> embedded_icc() override { return icc_; }
  CodecResult<OrientationOp> stored_orientation() override { return orientation_; }
  // Only the decoder's own buffer bound changes here; the libtiff bound set at open stays as it
  // was. Without max_bytes the bound keeps its previous value.
  CodecStatus apply_limits(const DecoderLimits& limits) override {
    auto sizes = check_size_limits(limits, width_, height_);
    if (!sizes) return sizes;
    if (limits.max_bytes) max_bytes_ = *limits.max_bytes;
    return true;
  }
  bool writes_every_byte() const override { return true; }
  // libtiff goes on after some errors in pixel data (a corrupt LZW code, say,
  // leaves the rest of the strip blank); any error it reports while the pixels
  // are read fails the read, with the first such error's text.
  CodecStatus read_pixels(std::span<uint8_t> out) override {
    const uint32_t errors_before = ctx_.errors;
    // Cleared so that the text reported is the first error of this read, not one left over from
    // open.
    ctx_.message.clear();
    auto read = path_ == Path::Samples ? read_samples(out.data()) : read_rgba(out.data());
    if (read && ctx_.errors != errors_before) return failure();
    return read;
  }

 private:
  CodecError failure() const {
    // A refused allocation takes precedence over any message libtiff also gave.
    if (ctx_.memory_refused) return over_limit(LimitIssue::MemoryLimit);
    return bad_data(CodecFormat::Tiff,
                    ctx_.message.empty() ? std::string("the file could not be read") : ctx_.message);
  }

  // The RGBA reader's refusals; one caused by the allocation budget is a
  // memory limit, not a missing feature.
  CodecError unsupported(const char* reason) const {
    if (ctx_.memory_refused) return over_limit(LimitIssue::MemoryLimit);
    return unsupported_feature(CodecFormat::Tiff, reason);
  }

  CodecStatus read_directory() {
    uint16_t photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    uint16_t orientation = ORIENTATION_TOPLEFT, extra_count = 0;
    uint16_t* extra_types = nullptr;
    uint32_t icc_len = 0;
    void* icc = nullptr;
    // Width and height stay 0 when the tags are absent.
    TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &width_);
    TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &height_);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_BITSPERSAMPLE, &bits_);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &spp_);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types);
    // A missing photometric tag becomes a value matching neither grey nor RGB, which sends the
    // file to the RGBA reader.
    if (!TIFFGetField(tif_, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = 0xFFFF;
    if (TIFFGetField(tif_, TIFFTAG_ORIENTATION, &orientation)) {
      orientation_ = orientation_from_exif_value(orientation);
    }
    if (TIFFGetField(tif_, TIFFTAG_ICCPROFILE, &icc_len, &icc) && icc) {
      const auto* p = static_cast<const uint8_t*>(icc);
      icc_ = Bytes(p, p + icc_len);
    }
    separate_ = planar == PLANARCONFIG_SEPARATE;

    // Number of colour channels on the sample path. Every other interpretation, including
    // min-is-white and palette, gives 0 and goes to the RGBA reader.
    const unsigned color = photometric == PHOTOMETRIC_MINISBLACK ? 1 : photometric == PHOTOMETRIC_RGB ? 3 : 0;
    const bool samples_kind =
        color != 0 && spp_ >= color &&
        ((format == SAMPLEFORMAT_UINT && (bits_ == 8 || bits_ == 16)) ||
         (format == SAMPLEFORMAT_IEEEFP && bits_ == 32));
    if (samples_kind) {
      // The first extra sample is alpha when it says so (or says nothing).
      alpha_ = spp_ > color;
      // Premultiplied only when the first extra sample is declared associated alpha; unassociated
      // or unspecified alpha is treated as straight.
      premultiplied_ = alpha_ && extra_count > 0 && extra_types &&
                       extra_types[0] == EXTRASAMPLE_ASSOCALPHA;
      if (format == SAMPLEFORMAT_IEEEFP) {
        // Float grey is refused here and is not handed to the RGBA reader.
        if (color == 1) return unsupported_color(CodecFormat::Tiff, alpha_ ? "La32F" : "L32F");
        layout_ = alpha_ ? PixelLayout::Rgba32F : PixelLayout::Rgb32F;
      } else if (bits_ == 8) {
        layout_ = color == 1 ? (alpha_ ? PixelLayout::La8 : PixelLayout::L8)
                             : (alpha_ ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
      } else {
        layout_ = color == 1 ? (alpha_ ? PixelLayout::La16 : PixelLayout::L16)
                             : (alpha_ ? PixelLayout::Rgba16 : PixelLayout::Rgb16);
      }
      path_ = Path::Samples;
      return true;
    }

    char reason[1024] = {};
    if (!TIFFRGBAImageOK(tif_, reason)) return unsupported(reason);
    TIFFRGBAImage img;
    // This Begin only learns whether the reader yields alpha; read_rgba begins it again for the
    // actual read.
    if (!TIFFRGBAImageBegin(&img, tif_, 0, reason)) return unsupported(reason);
    alpha_ = img.alpha != 0;
    TIFFRGBAImageEnd(&img);
    layout_ = alpha_ ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
    path_ = Path::Rgba;
    return true;
  }

  // Reads strips or tiles and places their samples in `out`: straight into
  // the rows when a strip's layout is the output's, else through one block
  // buffer, keeping the colour samples and the alpha sample.
  CodecStatus read_samples(uint8_t* out) {
    // For example, Rgba16 at width 100 gives 4 channels, 2 bytes per sample, 8 bytes per pixel and
    // 800 bytes per row.
    const unsigned channels = layout_channels(layout_);
    const unsigned sample_bytes = bits_ / 8;
    const size_t pixel_bytes = size_t{channels} * sample_bytes;
    const size_t row_bytes = size_t{width_} * pixel_bytes;
    const bool tiled = TIFFIsTiled(tif_);

    // Strips always span the full width. Their height is clamped to the image so that a
    // RowsPerStrip larger than the image yields a single strip.
    uint32_t block_w = width_, block_h = 0;
    if (tiled) {
      TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &block_w);
      TIFFGetField(tif_, TIFFTAG_TILELENGTH, &block_h);
    } else {
      TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &block_h);
      block_h = std::min(block_h, height_);
    }
    if (block_w == 0 || block_h == 0) return bad_data(CodecFormat::Tiff, "invalid strip or tile size");
    // For example, width 1000 with 256-wide tiles gives (1000+255)/256 = 4 tiles across.
    const uint32_t across = tiled ? (width_ + block_w - 1) / block_w : 1;
    const uint32_t down = (height_ + block_h - 1) / block_h;
    const uint32_t per_plane = across * down;
    const uint32_t blocks = tiled ? TIFFNumberOfTiles(tif_) : TIFFNumberOfStrips(tif_);
    const unsigned planes = separate_ ? spp_ : 1;
    // The product is taken in 64 bits, and the file must list at least as many blocks as the grid
    // and planes need.
    if (uint64_t{per_plane} * planes > blocks) return bad_data(CodecFormat::Tiff, "missing strips or tiles");

    const unsigned block_spp = separate_ ? 1 : spp_;
    const size_t block_row_bytes = size_t{block_w} * block_spp * sample_bytes;

    // This needs contiguous strips whose pixels have no samples beyond the kept channels. It
    // covers a plain RGB or RGBA strip, but not RGB with two extra samples (spp 5, 4 channels
    // kept).
    if (!tiled && !separate_ && block_spp == channels) {
      // The strips hold exactly our rows: decode each where it belongs.
      for (uint32_t s = 0; s < down; ++s) {
        const uint32_t y = s * block_h;
        const uint32_t rows = std::min(block_h, height_ - y);
        // The last strip may have fewer rows than block_h.
        const tmsize_t want = static_cast<tmsize_t>(size_t{rows} * row_bytes);
        if (TIFFReadEncodedStrip(tif_, s, out + size_t{y} * row_bytes, want) != want) {
          return failure();
        }
      }
    } else {
      const tmsize_t block_size = tiled ? TIFFTileSize(tif_) : TIFFStripSize(tif_);
      if (block_size <= 0) return failure();
      // The block buffer is bounded by max_bytes_ as well as by libtiff's own allocation bound.
      if (static_cast<uint64_t>(block_size) > max_bytes_) return over_limit(LimitIssue::MemoryLimit);
      // The buffer must hold block_h full block rows, because the copy below indexes rows by
      // block_row_bytes.
      if (static_cast<uint64_t>(block_size) < block_row_bytes * block_h) {
        return bad_data(CodecFormat::Tiff, "unexpected strip or tile size");
      }
      Bytes block(static_cast<size_t>(block_size));
      for (unsigned plane = 0; plane < planes; ++plane) {
        // Planes map one-to-one to output channels, so planes past the kept channels are extra
        // samples and are skipped.
        if (separate_ && plane >= channels) break;  // extra samples we do not keep
        for (uint32_t b = 0; b < per_plane; ++b) {
          // Separate planes are stored one after another, so block b of plane p is at p*per_plane
          // + b.
          const uint32_t index = plane * per_plane + b;
          const tmsize_t got = tiled ? TIFFReadEncodedTile(tif_, index, block.data(), block_size)
                                     : TIFFReadEncodedStrip(tif_, index, block.data(), block_size);
          if (got < 0) return failure();
          const uint32_t bx = (b % across) * block_w;
          const uint32_t by = (b / across) * block_h;
          // Edge blocks are clipped to the image; for example, the last tile row of a 1000-high
          // image with 256-high tiles keeps 1000-768 = 232 rows.
          const uint32_t rows = std::min(block_h, height_ - by);
          const uint32_t cols = std::min(block_w, width_ - bx);
          // The data must reach the last byte used from the last kept row. A short block can be
          // accepted when its unused right-hand columns are missing.
          if (static_cast<uint64_t>(got) < block_row_bytes * (rows - 1) + size_t{cols} * block_spp * sample_bytes) {
            return bad_data(CodecFormat::Tiff, "strip or tile data is too short");
          }
          for (uint32_t r = 0; r < rows; ++r) {
            const uint8_t* src = block.data() + r * block_row_bytes;
            uint8_t* dst = out + size_t{by + r} * row_bytes + size_t{bx} * pixel_bytes;
            if (separate_) {
              // Each plane's sample goes into its own slot of every interleaved output pixel.
              dst += size_t{plane} * sample_bytes;
              for (uint32_t x = 0; x < cols; ++x, src += sample_bytes, dst += pixel_bytes) {
                std::memcpy(dst, src, sample_bytes);
              }
            } else if (block_spp == channels) {
              std::memcpy(dst, src, size_t{cols} * pixel_bytes);
            } else {
              // Contiguous pixels with extra samples: each output pixel takes the leading
              // pixel_bytes of its source pixel, and the trailing extras are dropped.
              const size_t src_pixel = size_t{block_spp} * sample_bytes;
              for (uint32_t x = 0; x < cols; ++x, src += src_pixel, dst += pixel_bytes) {
                std::memcpy(dst, src, pixel_bytes);
              }
            }
          }
        }
      }
    }
    // Runs once all blocks are placed, since alpha may arrive in a later plane than the colour it
    // scales.
    if (premultiplied_) {
      const size_t pixels = size_t{width_} * height_;
      switch (sample_bytes) {
        case 1: unpremultiply(out, pixels, channels, 255.0); break;
        case 2: unpremultiply(reinterpret_cast<uint16_t*>(out), pixels, channels, 65535.0); break;
        default: unpremultiply(reinterpret_cast<float*>(out), pixels, channels, 1.0); break;
      }
    }
    return true;
  }

  // libtiff's RGBA reader: 8-bit RGBA with premultiplied alpha, rows in the
  // stored order (its own reorientation is turned off: the orientation is
  // reported, not applied here).
  CodecStatus read_rgba(uint8_t* out) {
    char reason[1024] = {};
    TIFFRGBAImage img;
    // Stop at the first damaged strip or tile: the read fails on it anyway.
    if (!TIFFRGBAImageBegin(&img, tif_, 1, reason)) return unsupported(reason);
    // Setting both orientations to top-left stops the reader from flipping rows.
    img.req_orientation = ORIENTATION_TOPLEFT;
    img.orientation = ORIENTATION_TOPLEFT;
    bool ok = true;
    if (layout_ == PixelLayout::Rgba8) {
      // The whole image is decoded straight into `out`, one 32-bit word per pixel.
      ok = TIFFRGBAImageGet(&img, reinterpret_cast<uint32_t*>(out), width_, height_) != 0;
    } else {
      // Bands aligned with the strips or tiles, so none is decoded twice.
      uint32_t band = 0;
      // Bands are one tile row or one strip high.
      if (TIFFIsTiled(tif_)) TIFFGetField(tif_, TIFFTAG_TILELENGTH, &band);
      else TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &band);
      // Clamped so that a zero or missing tag still gives one-row bands, and a tall strip gives at
      // most the whole image.
      band = std::clamp<uint32_t>(band, 1, height_);
      // For example, width 1000 with 16-row bands needs 64000 bytes of buffer, checked against
      // max_bytes_.
      const uint64_t band_bytes = uint64_t{width_} * band * 4;
      if (band_bytes > max_bytes_) {
        TIFFRGBAImageEnd(&img);
        return over_limit(LimitIssue::MemoryLimit);
      }
      std::vector<uint32_t> buffer(static_cast<size_t>(uint64_t{width_} * band));
      for (uint32_t y = 0; ok && y < height_; y += band) {
        const uint32_t rows = std::min(band, height_ - y);
        // Selects which band of rows this call decodes.
        img.row_offset = static_cast<int>(y);
        img.col_offset = 0;
        ok = TIFFRGBAImageGet(&img, buffer.data(), width_, rows) != 0;
        const auto* src = reinterpret_cast<const uint8_t*>(buffer.data());
        uint8_t* dst = out + size_t{y} * width_ * 3;
        // Keeps three bytes of each four-byte pixel and drops the fourth. The copy is skipped when
        // the band failed.
        for (size_t i = 0, n = size_t{rows} * width_; ok && i < n; ++i, src += 4, dst += 3) {
          std::memcpy(dst, src, 3);
        }
      }
    }
    TIFFRGBAImageEnd(&img);
    if (!ok) return failure();
    // The RGBA reader returns premultiplied alpha, so it is converted to straight alpha here.
    if (layout_ == PixelLayout::Rgba8) unpremultiply(out, size_t{width_} * height_, 4, 255.0);
    return true;
  }

  TiffContext ctx_;
  // Owned by the decoder and closed in its destructor; null until a successful open.
  TIFF* tif_ = nullptr;
  uint32_t width_ = 0, height_ = 0;  // any 32-bit value the directory holds
  uint16_t bits_ = 1, spp_ = 1;      // 8, 16 or 32 bits on the sample path
  bool separate_ = false;
  bool alpha_ = false;
  bool premultiplied_ = false;
  // Set by read_directory and read by read_pixels.
  Path path_ = Path::Samples;
  PixelLayout layout_ = PixelLayout::Rgb8;
  std::optional<Bytes> icc_;
  OrientationOp orientation_ = 0;
  // The bound on the decoder's own buffers; unbounded until apply_limits gives max_bytes.
  uint64_t max_bytes_ = UINT64_MAX;
};

}  // namespace

// The decoder keeps the span without copying, so `data` must outlive it. An open that fails
// returns its error and drops the decoder.
CodecResult<std::unique_ptr<RasterDecoder>> open_tiff_decoder(std::span<const uint8_t> data,
                                                              uint64_t max_bytes) {
  auto decoder = std::make_unique<TiffDecoder>(data);
  auto opened = decoder->open(max_bytes);
  if (!opened) return std::move(opened).error();
  return std::unique_ptr<RasterDecoder>(std::move(decoder));
}

}  // namespace iw
