#include "core/encode/mozjpeg_encoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/encode/jpeg_encoder.h"
#include "core/memory/uncounted_scope.h"

// mozjpeg's symbols carry a moz_ prefix (see cmake/build-mozjpeg.sh) so that
// they do not meet the system libjpeg's; this header maps the API names.
#include "mozjpeg/moz_prefix.h"
#include "mozjpeg/jpeglib.h"

namespace iw {

namespace {

constexpr int kJpegApiVersion = 62;
// The record size the library checks in jpeg_CreateCompress (API 62, 64-bit).
static_assert(sizeof(jpeg_compress_struct) == 520);

// Fed to jpeg_write_scanlines at a time.
constexpr uint32_t kRowsPerChunk = 16;

// Our own fatal errors, reported through the library's error manager so that
// they take the same road as its own (format_message, error_exit).
constexpr int kFirstAddonMessage = 1000;
enum : int { kErrForeignDestination = kFirstAddonMessage, kErrFreeInBuffer };
const char* const kAddonMessages[] = {
    "the destination is not the encoder's memory destination",
    "free_in_buffer exceeds the staging buffer",
    nullptr,
};

// The library's destination record, then ours: the staging buffer it writes
// into and the output every full (or final) staging buffer is appended to.
struct MemoryDestination {
  jpeg_destination_mgr pub;  // first: the library sees only this part
  uint8_t* staging = nullptr;
  size_t staging_size = 0;
  Bytes output;
};

// What the library and the jump touch. Everything between setjmp and longjmp
// is plain C state in here, so the jump skips no destructor.
struct MozjpegContext {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX + 32];
  MemoryDestination* dest;
  const MozjpegTestHooks* hooks;
};

enum class Outcome { Done, Fatal, HSampFactor, VSampFactor, InvalidInput, NoRowsAccepted };

MozjpegContext* context_of(j_common_ptr cinfo) { return static_cast<MozjpegContext*>(cinfo->client_data); }

// error_exit: keep the library's message and return to run_compress.
[[noreturn]] void mozjpeg_fatal_error(j_common_ptr cinfo) {
  MozjpegContext* ctx = context_of(cinfo);
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  std::snprintf(ctx->message, sizeof ctx->message, "libjpeg fatal error: %s", text);
  std::longjmp(ctx->jump, 1);
}

// emit_message: warnings and trace messages are dropped.
void mozjpeg_silent(j_common_ptr, int) {}

[[noreturn]] void fail(j_compress_ptr cinfo, int code) {
  cinfo->err->msg_code = code;
  (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
  std::abort();  // error_exit never returns
}

MemoryDestination* checked_destination(j_compress_ptr cinfo) {
  MemoryDestination* d = context_of(reinterpret_cast<j_common_ptr>(cinfo))->dest;
  if (d == nullptr || cinfo->dest != &d->pub) fail(cinfo, kErrForeignDestination);
  return d;
}

void append(MemoryDestination* d, size_t n) {
  CountedScope counted;  // the output is ours, and counted like any buffer of ours
  d->output.insert(d->output.end(), d->staging, d->staging + n);
}

void init_destination(j_compress_ptr cinfo) {
  MemoryDestination* d = checked_destination(cinfo);
  d->pub.next_output_byte = d->staging;
  d->pub.free_in_buffer = d->staging_size;
}

boolean empty_output_buffer(j_compress_ptr cinfo) {
  MemoryDestination* d = checked_destination(cinfo);
  append(d, d->staging_size);
  d->pub.next_output_byte = d->staging;
  d->pub.free_in_buffer = d->staging_size;
  return TRUE;
}

void term_destination(j_compress_ptr cinfo) {
  MemoryDestination* d = checked_destination(cinfo);
  if (d->pub.free_in_buffer > d->staging_size) fail(cinfo, kErrFreeInBuffer);
  append(d, d->staging_size - d->pub.free_in_buffer);
  d->pub.next_output_byte = d->staging;
  d->pub.free_in_buffer = d->staging_size;
}

// Every library call of one encode. On a fatal error the library longjmps
// back here and the caller cleans up; the compressor is then in any state
// that jpeg_destroy_compress accepts.
Outcome run_compress(MozjpegContext* ctx, const uint8_t* pixels, uint32_t width, uint32_t height, int components,
                     const unsigned int* table) {
  if (setjmp(ctx->jump) != 0) return Outcome::Fatal;
  jpeg_compress_struct* c = &ctx->cinfo;
  jpeg_CreateCompress(c, kJpegApiVersion, sizeof(jpeg_compress_struct));

  c->input_components = components;
  c->in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(c);
  c->image_width = width;
  c->image_height = height;
  if (ctx->hooks->fault == MozjpegTestHooks::Fault::EmptyImage) c->image_height = 0;

  jpeg_add_quant_table(c, 0, table, 100, TRUE);
  jpeg_add_quant_table(c, 1, table, 100, TRUE);

  bool h_one = false, v_one = false;
  for (int i = 0; i < c->num_components; ++i) {
    h_one = h_one || c->comp_info[i].h_samp_factor == 1;
    v_one = v_one || c->comp_info[i].v_samp_factor == 1;
  }
  if (!h_one) return Outcome::HSampFactor;
  if (!v_one) return Outcome::VSampFactor;

  c->dest = &ctx->dest->pub;
  jpeg_start_compress(c, TRUE);
  if (c->raw_data_in || c->input_components < 1 || c->image_width == 0) return Outcome::InvalidInput;

  const size_t stride = size_t{width} * static_cast<size_t>(components);
  JSAMPROW rows[kRowsPerChunk];
  for (uint32_t top = 0; top < height; top += kRowsPerChunk) {
    const uint32_t chunk = std::min(kRowsPerChunk, height - top);
    for (uint32_t i = 0; i < chunk; ++i) rows[i] = const_cast<JSAMPLE*>(pixels + (top + i) * stride);
    for (uint32_t done = 0; done < chunk;) {
      if (ctx->hooks->rows_per_call) ctx->hooks->rows_per_call->push_back(chunk - done);
      const JDIMENSION accepted = jpeg_write_scanlines(c, rows + done, chunk - done);
      if (accepted == 0) return Outcome::NoRowsAccepted;
      done += accepted;
    }
  }

  jpeg_destination_mgr foreign;
  if (ctx->hooks->fault == MozjpegTestHooks::Fault::ForeignDestination) {
    foreign = ctx->dest->pub;
    c->dest = &foreign;
  }
  jpeg_finish_compress(c);
  return Outcome::Done;
}

std::string outcome_text(Outcome o, const MozjpegContext& ctx) {
  switch (o) {
    case Outcome::Fatal: return ctx.message;
    case Outcome::HSampFactor: return "at least one h_samp_factor must be 1";
    case Outcome::VSampFactor: return "at least one v_samp_factor must be 1";
    case Outcome::InvalidInput: return "invalid input parameter";
    case Outcome::NoRowsAccepted: return "unexpected end of file";
    case Outcome::Done: break;
  }
  return {};
}

Result<Bytes> encode(DecodedImage image, const JpegSettings& settings, const MozjpegTestHooks& hooks) {
  const uint32_t w = image.width, h = image.height;
  if (image.layout != PixelLayout::L8 && image.layout != PixelLayout::Rgb8)
    return make_error(ErrorKind::EncodeFailed, "mozjpeg: input must be grey or RGB with 8-bit samples");
  const int components = image.layout == PixelLayout::L8 ? 1 : 3;
  if (w == 0 || h == 0 || image.pixels.size() != size_t{w} * h * static_cast<size_t>(components))
    return make_error(ErrorKind::EncodeFailed, "mozjpeg: the pixel buffer does not match the image size");

  const QuantTable q = mozjpeg_quality_table(settings.quality);
  unsigned int table[64];
  std::copy(q.begin(), q.end(), table);

  // Ours, and counted: the error manager (inside the context), the
  // destination, its staging buffer and the output.
  auto ctx = std::make_unique<MozjpegContext>();  // value-initialised: all zero
  auto dest = std::make_unique<MemoryDestination>();
  dest->staging_size = hooks.staging_bytes ? hooks.staging_bytes : destination_buffer_size(w, h);
  std::unique_ptr<uint8_t[]> staging(new uint8_t[dest->staging_size]);
  dest->staging = staging.get();
  dest->pub.init_destination = init_destination;
  dest->pub.empty_output_buffer = empty_output_buffer;
  dest->pub.term_destination = term_destination;
  ctx->dest = dest.get();
  ctx->hooks = &hooks;

  jpeg_std_error(&ctx->err);
  ctx->err.error_exit = mozjpeg_fatal_error;
  ctx->err.emit_message = mozjpeg_silent;
  ctx->err.addon_message_table = kAddonMessages;
  ctx->err.first_addon_message = kFirstAddonMessage;
  ctx->err.last_addon_message = kErrFreeInBuffer;
  ctx->cinfo.err = &ctx->err;
  ctx->cinfo.client_data = ctx.get();

  Outcome outcome;
  {
    // The library's working memory is not counted; the memory pre-check of
    // the dispatch (16 bytes per pixel for colour, 12 for grey) bounds it.
    UncountedScope uncounted;
    outcome = run_compress(ctx.get(), image.pixels.data(), w, h, components, table);
    ctx->cinfo.dest = nullptr;
    jpeg_destroy_compress(&ctx->cinfo);
  }
  if (outcome != Outcome::Done) return make_error(ErrorKind::EncodeFailed, "mozjpeg: " + outcome_text(outcome, *ctx));
  return std::move(dest->output);
}

}  // namespace

QuantTable mozjpeg_quality_table(uint32_t quality) {
  return scale_quant_table(MOZJPEG_BASE_TABLE, jpeg_quality_scale(quality));
}

size_t destination_buffer_size(uint32_t width, uint32_t height) {
  const uint64_t eighth = uint64_t{width} * height / 8;
  const uint64_t rounded = (eighth + 4095) / 4096 * 4096;
  return static_cast<size_t>(std::clamp<uint64_t>(rounded, 4096, 65536));
}

Result<Bytes> encode_mozjpeg(DecodedImage image, const JpegSettings& settings) {
  static const MozjpegTestHooks kNoHooks;
  return encode(std::move(image), settings, kNoHooks);
}

Result<Bytes> encode_mozjpeg_for_test(DecodedImage image, const JpegSettings& settings,
                                      const MozjpegTestHooks& hooks) {
  return encode(std::move(image), settings, hooks);
}

}  // namespace iw
