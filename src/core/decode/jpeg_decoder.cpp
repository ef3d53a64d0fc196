/*
 * Decodes JPEG through libjpeg from a private copy of the input. open reads the header, the ICC
 * profile and the first EXIF APP1's orientation, and picks L8 or Rgb8 from the stored colour
 * space; read_pixels then decodes every row straight into the caller's buffer, turning CMYK and
 * YCCK into RGB by hand. A libjpeg error longjmps back to the setjmp in read_header or decode, and
 * the Failure kind recorded in ErrorManager picks the CodecError. The memory limit from
 * apply_limits reaches libjpeg only when decode starts.
 */
#include "core/decode/jpeg_decoder.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include "core/decode/decode_caps.h"
#include "core/decode/exif.h"

namespace iw {

namespace {

// Which guarded call is running: an end of input inside the header fails the decode, while one
// during the pixels does not.
enum class Phase : uint8_t { Header, Pixels };

enum class Failure : uint8_t { None, Data, EndOfInput, Memory };

// libjpeg reports errors through error_exit (and warnings through emit_message)
// and expects the handler not to return; we longjmp back to the guarded call
// with the formatted message. Nothing here prints.
struct ErrorManager {
  // Must stay the first member: the handlers cast cinfo->err, which points here, back to the whole
  // ErrorManager.
  jpeg_error_mgr pub;
  jmp_buf jump;
  Phase phase = Phase::Header;
  Failure failure = Failure::None;
  char message[JMSG_LENGTH_MAX] = {};
};

// Records the kind, lets libjpeg format its current message into `message`, then jumps to the
// active setjmp; error() later reads both fields.
[[noreturn]] void fail_with(j_common_ptr cinfo, Failure failure) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  err->failure = failure;
  (*cinfo->err->format_message)(cinfo, err->message);
  longjmp(err->jump, 1);
}

[[noreturn]] void on_error_exit(j_common_ptr cinfo) {
  const int code = cinfo->err->msg_code;
  // Allocation failures become Memory, which error() reports as a memory limit rather than bad
  // data.
  fail_with(cinfo, code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE ? Failure::Memory
                                                                               : Failure::Data);
}

// Warnings are libjpeg's reports of corrupt data it works around. The ones that
// mean image data is missing or wrong fail the decode; a file that merely lacks
// its final marker, or carries stray bytes between segments, still decodes.
// The end of the input inside the headers is an early end of input.
void on_emit_message(j_common_ptr cinfo, int msg_level) {
  if (msg_level >= 0) return;  // trace messages
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
      if (err->phase == Phase::Header) fail_with(cinfo, Failure::EndOfInput);
      return;
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
      // fail_with does not return, so these cases never reach the default branch.
      fail_with(cinfo, Failure::Data);
    default:
      return;
  }
}

void on_output_message(j_common_ptr) {}

// Bounds the number of scans (see kJpegMaxScans).
void on_progress(j_common_ptr cinfo) {
  // The monitor is a common-struct callback; only a decompressor has input_scan_number.
  if (!cinfo->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kJpegMaxScans) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    err->failure = Failure::Data;
    // No libjpeg message code fits this case, so the text is written directly instead of through
    // format_message.
    std::snprintf(err->message, sizeof err->message, "image has more than %d scans", kJpegMaxScans);
    longjmp(err->jump, 1);
  }
}

// Rounded a*b/255 for a and b in 0 to 255, e.g. 200 and 128 give (25600+127)/255 = 100.
inline uint8_t mul255(unsigned a, unsigned b) { return static_cast<uint8_t>((a * b + 127) / 255); }

class JpegDecoder final : public RasterDecoder {
 public:
  // The decoder owns its copy of the bytes, which jpeg_mem_src later reads. cinfo_ is zeroed so
  // the destructor skips it until created_ is set.
  explicit JpegDecoder(std::span<const uint8_t> data) : copy_(data.begin(), data.end()) {
    std::memset(&cinfo_, 0, sizeof cinfo_);
    cinfo_.err = jpeg_std_error(&err_.pub);
    err_.pub.error_exit = on_error_exit;
    err_.pub.emit_message = on_emit_message;
    err_.pub.output_message = on_output_message;
    progress_.progress_monitor = on_progress;
  }
  ~JpegDecoder() override {
    if (created_) jpeg_destroy_decompress(&cinfo_);
  }

  CodecStatus open() {
    uint8_t* icc = nullptr;
    unsigned icc_len = 0;
    if (!read_header(&icc, &icc_len)) return error();
    if (icc) {
      icc_ = Bytes(icc, icc + icc_len);
      // jpeg_read_icc_profile hands back a malloc'd buffer that the caller must free.
      std::free(icc);
    }
    // Only the first APP1 that is EXIF sets the orientation; other APP1 payloads are skipped.
    for (jpeg_saved_marker_ptr m = cinfo_.marker_list; m; m = m->next) {
      if (m->marker != JPEG_APP0 + 1) continue;
      const std::span<const uint8_t> payload(m->data, m->data_length);
      if (!is_exif_app1(payload)) continue;
      orientation_ = orientation_from_jpeg_app1(payload);
      break;
    }
    // libjpeg converts YCbCr to RGB itself. Both CMYK and YCCK are requested as CMYK and converted
    // to three channels in decode_cmyk, so the layout stays Rgb8.
    switch (cinfo_.jpeg_color_space) {
      case JCS_GRAYSCALE: layout_ = PixelLayout::L8; break;
      case JCS_RGB: case JCS_YCbCr:
        layout_ = PixelLayout::Rgb8;
        break;
      case JCS_CMYK: case JCS_YCCK:
        layout_ = PixelLayout::Rgb8;
        cmyk_ = true;
        break;
      default:
        return unsupported_color(CodecFormat::Jpeg, "Unknown");
    }
    return true;
  }

  // 1 to 65500 each: libjpeg refuses other sizes while reading the header.
  std::pair<uint32_t, uint32_t> size() const override {
    return {cinfo_.image_width, cinfo_.image_height};
  }
  PixelLayout layout() const override { return layout_; }
  CodecResult<std::optional<Bytes>> embedded_icc() override { return icc_; }
  CodecResult<OrientationOp> stored_orientation() override { return orientation_; }
  CodecStatus apply_limits(const DecoderLimits& limits) override {
    auto sizes = check_size_limits(limits, cinfo_.image_width, cinfo_.image_height);
    if (!sizes) return sizes;
    if (limits.max_bytes) max_bytes_ = *limits.max_bytes;
    return true;
  }
  bool writes_every_byte() const override { return true; }
  CodecStatus read_pixels(std::span<uint8_t> out) override {
    if (!decode(out.data())) return error();
    return true;
  }

 private:
  CodecError error() const {
    switch (err_.failure) {
      case Failure::EndOfInput: return io_error(kUnexpectedEndText);
      case Failure::Memory: return over_limit(LimitIssue::MemoryLimit);
      default: return bad_data(CodecFormat::Jpeg, err_.message);
    }
  }

  // The two guarded calls hold no objects with destructors: a longjmp out of
  // libjpeg lands in their setjmp.
  bool read_header(uint8_t** icc, unsigned* icc_len) {
    // setjmp returns nonzero only when a handler longjmps back here.
    if (setjmp(err_.jump)) return false;
    jpeg_create_decompress(&cinfo_);
    created_ = true;
    // Set after jpeg_create_decompress, which clears every field of cinfo_ except err and
    // client_data.
    cinfo_.progress = &progress_;
    jpeg_mem_src(&cinfo_, copy_.data(), static_cast<unsigned long>(copy_.size()));
    // APP1 is kept for EXIF and APP2 for jpeg_read_icc_profile; 0xFFFF is the largest marker
    // length.
    jpeg_save_markers(&cinfo_, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo_, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo_, TRUE);
    jpeg_read_icc_profile(&cinfo_, icc, icc_len);
    return true;
  }

  bool decode(uint8_t* out) {
    if (setjmp(err_.jump)) return false;
    err_.phase = Phase::Pixels;
    cinfo_.out_color_space = layout_ == PixelLayout::L8 ? JCS_GRAYSCALE : cmyk_ ? JCS_CMYK : JCS_RGB;
    // max_memory_to_use is a long, so larger budgets are clamped to LONG_MAX instead of being
    // allowed to wrap.
    cinfo_.mem->max_memory_to_use =
        max_bytes_ > static_cast<uint64_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(max_bytes_);
    jpeg_start_decompress(&cinfo_);
    const int channels = layout_ == PixelLayout::L8 ? 1 : 3;
    const size_t row_bytes = size_t{cinfo_.image_width} * channels;
    // At scale 1 the output is the stored size; anything else would overrun `out`.
    if (cinfo_.output_width != cinfo_.image_width || cinfo_.output_height != cinfo_.image_height ||
        cinfo_.output_components != (cmyk_ ? 4 : channels)) {
      ERREXIT(&cinfo_, JERR_BAD_LIB_VERSION);
    }
    if (cmyk_) return decode_cmyk(out, row_bytes);
    // Rows point straight into `out`; the last batch is shorter, e.g. a height of 40 reads 16, 16,
    // then 8.
    constexpr int kBatch = 16;
    JSAMPROW rows[kBatch];
    while (cinfo_.output_scanline < cinfo_.output_height) {
      const JDIMENSION first = cinfo_.output_scanline;
      const int n = static_cast<int>(std::min<JDIMENSION>(kBatch, cinfo_.output_height - first));
      for (int i = 0; i < n; ++i) rows[i] = out + (size_t{first} + i) * row_bytes;
      // A call that yields no rows would spin this loop forever, so it is raised as a data error.
      if (jpeg_read_scanlines(&cinfo_, rows, n) == 0) ERREXIT(&cinfo_, JERR_INPUT_EMPTY);
    }
    return true;
  }

  bool decode_cmyk(uint8_t* out, size_t row_bytes) {
    const JDIMENSION width = cinfo_.output_width;
    // A single 4-channel scratch row from the image pool; libjpeg releases that pool itself.
    JSAMPARRAY row = (*cinfo_.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo_),
                                                 JPOOL_IMAGE, width * 4, 1);
    // Adobe CMYK files store the inks inverted; plain CMYK files do not.
    const bool inverted = cinfo_.saw_Adobe_marker;
    while (cinfo_.output_scanline < cinfo_.output_height) {
      // row_bytes is the width times 3, so each CMYK row of 4 samples becomes 3 output bytes.
      uint8_t* dst = out + size_t{cinfo_.output_scanline} * row_bytes;
      if (jpeg_read_scanlines(&cinfo_, row, 1) == 0) ERREXIT(&cinfo_, JERR_INPUT_EMPTY);
      const uint8_t* src = row[0];
      if (inverted) {
        for (JDIMENSION x = 0; x < width; ++x, src += 4, dst += 3) {
          // Stored values are already 255 minus the ink, so the product is the colour directly:
          // 255 and 255 give white.
          dst[0] = mul255(src[0], src[3]);
          dst[1] = mul255(src[1], src[3]);
          dst[2] = mul255(src[2], src[3]);
        }
      } else {
        for (JDIMENSION x = 0; x < width; ++x, src += 4, dst += 3) {
          // Plain inks are inverted first: C = 0 and K = 0 give 255 (white), and K = 255 gives
          // black for any C.
          dst[0] = mul255(255 - src[0], 255 - src[3]);
          dst[1] = mul255(255 - src[1], 255 - src[3]);
          dst[2] = mul255(255 - src[2], 255 - src[3]);
        }
      }
    }
    return true;
  }

  // Must stay alive while cinfo_ reads from it.
  Bytes copy_;
  jpeg_decompress_struct cinfo_;
  ErrorManager err_;
  jpeg_progress_mgr progress_{};
  bool created_ = false;
  PixelLayout layout_ = PixelLayout::Rgb8;
  bool cmyk_ = false;
  std::optional<Bytes> icc_;
  OrientationOp orientation_ = 0;
  uint64_t max_bytes_ = UINT64_MAX;
};

}  // namespace

CodecResult<std::unique_ptr<RasterDecoder>> open_jpeg_decoder(std::span<const uint8_t> data) {
  auto decoder = std::make_unique<JpegDecoder>(data);
  auto opened = decoder->open();
  if (!opened) return std::move(opened).error();
  return std::unique_ptr<RasterDecoder>(std::move(decoder));
}

}  // namespace iw
