/*
 * Finds the first sequence header OBU in a run of AV1 OBUs and reads from it the maximum frame
 * size, the bit depth and whether the picture is monochrome. read_av1_sequence_header walks the
 * OBU headers and size fields with read_leb128, then hands the payload to parse_sequence_header.
 * That function steps through the header's fields in order with BitReader and discards all but the
 * few it keeps. Bit reads never stop early: the reader's sticky failure flag is checked once at
 * the end, so a truncated header reports EOF instead of partial values.
 */
#include "avif/av1_sequence_header.h"

#include <cstddef>

namespace iw {

namespace {

// obu_type value of a sequence header.
constexpr unsigned kObuSequenceHeader = 1;

// MSB-first bit reader; reads past the end yield 0 and set a sticky flag.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool failed() const { return failed_; }

  uint32_t f(unsigned n) {  // n <= 32
    // Bits are shifted in from the top: for n = 3 and bits 1, 0, 1 the result is 5.
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 1) | bit();
    return v;
  }
  bool flag() { return bit() != 0; }
  // uvlc(): a run of leading zeros, then that many bits.
  void skip_uvlc() {
    unsigned zeros = 0;
    while (!failed_ && bit() == 0) ++zeros;
    // A run of 32 or more zeros takes no value bits, as uvlc() does for its largest value.
    if (zeros < 32) f(zeros);
  }

 private:
  uint32_t bit() {
    // pos_ counts bits, so the byte is pos_ / 8 and the bit within it is 7 - pos_ % 8; bit 0 of
    // the stream is the top bit of byte 0.
    if (pos_ >= bytes_.size() * 8) {
      failed_ = true;
      return 0;
    }
    const uint32_t b = (bytes_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1;
    ++pos_;
    return b;
  }

  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// leb128(): at most eight bytes of seven bits, low groups first.
bool read_leb128(std::span<const uint8_t> data, size_t& pos, uint64_t& value) {
  value = 0;
  // Eight groups cap the value at 56 bits, and an eighth byte with its continuation bit set still
  // ends the field. For 0x80 0x01 the first byte adds 0, then 1 << 7 gives 128.
  for (unsigned i = 0; i < 8; ++i) {
    // Running out of data before a byte without the continuation bit is a failure.
    if (pos >= data.size()) return false;
    const uint8_t byte = data[pos++];
    value |= uint64_t{byte & 0x7Fu} << (7 * i);
    if ((byte & 0x80) == 0) return true;
  }
  return true;
}

ContainerResult<Av1SequenceInfo> parse_sequence_header(std::span<const uint8_t> payload) {
  BitReader b(payload);
  // seq_profile is checked only after the whole header is read, so a truncated header reports EOF
  // even when its profile is out of range.
  const uint32_t profile = b.f(3);
  b.f(1);  // still_picture
  const bool reduced = b.flag();
  // A reduced still picture header carries only one level, with no timing, decoder model or
  // operating point fields.
  if (reduced) {
    b.f(5);  // seq_level_idx[0]
  } else {
    const bool timing_info = b.flag();
    bool decoder_model_info = false;
    unsigned buffer_delay_bits = 0;
    if (timing_info) {
      b.f(32);  // num_units_in_display_tick
      b.f(32);  // time_scale
      if (b.flag()) b.skip_uvlc();  // equal_picture_interval: num_ticks_per_picture_minus_1
      decoder_model_info = b.flag();
      if (decoder_model_info) {
        // buffer_delay_length_minus_1 + 1 sets the width of the two delays read for each operating
        // point.
        buffer_delay_bits = b.f(5) + 1;
        b.f(32);  // num_units_in_decoding_tick
        b.f(5);   // buffer_removal_time_length_minus_1
        b.f(5);   // frame_presentation_time_length_minus_1
      }
    }
    const bool initial_display_delay = b.flag();
    const uint32_t operating_points = b.f(5) + 1;
    // The failed check stops a truncated header from looping through up to 32 operating points on
    // zero bits.
    for (uint32_t i = 0; i < operating_points && !b.failed(); ++i) {
      b.f(12);  // operating_point_idc
      const uint32_t level = b.f(5);
      // seq_tier is present only for levels above 7.
      if (level > 7) b.f(1);  // seq_tier
      if (decoder_model_info && b.flag()) {
        b.f(buffer_delay_bits);  // decoder_buffer_delay
        b.f(buffer_delay_bits);  // encoder_buffer_delay
        b.f(1);                  // low_delay_mode_flag
      }
      if (initial_display_delay && b.flag()) b.f(4);
    }
  }
  // Widths of 1 to 16 bits, so the frame sizes read below lie between 1 and 65536.
  const unsigned width_bits = b.f(4) + 1;
  const unsigned height_bits = b.f(4) + 1;
  Av1SequenceInfo info;
  info.max_frame_width = b.f(width_bits) + 1;
  info.max_frame_height = b.f(height_bits) + 1;
  if (!reduced) {
    if (b.flag()) {  // frame_id_numbers_present_flag
      b.f(4);        // delta_frame_id_length_minus_2
      b.f(3);        // additional_frame_id_length_minus_1
    }
  }
  b.f(3);  // use_128x128_superblock, enable_filter_intra, enable_intra_edge_filter
  if (!reduced) {
    b.f(4);  // interintra, masked compound, warped motion, dual filter
    const bool order_hint = b.flag();
    if (order_hint) b.f(2);  // enable_jnt_comp, enable_ref_frame_mvs
    const bool choose_screen_content_tools = b.flag();
    // 2 stands for SELECT, which is what a set choose flag means; like 1, it makes the integer-MV
    // choice follow.
    uint32_t force_screen_content_tools = 2;
    if (!choose_screen_content_tools) force_screen_content_tools = b.f(1);
    if (force_screen_content_tools > 0) {
      if (!b.flag()) b.f(1);  // seq_choose_integer_mv, else seq_force_integer_mv
    }
    if (order_hint) b.f(3);  // order_hint_bits_minus_1
  }
  b.f(3);  // enable_superres, enable_cdef, enable_restoration
  // color_config()
  const bool high_bitdepth = b.flag();
  // Only profile 2 has the twelve_bit flag; in other profiles high_bitdepth alone picks 10 over 8.
  if (profile == 2 && high_bitdepth) {
    info.bit_depth = b.flag() ? 12 : 10;
  } else {
    info.bit_depth = high_bitdepth ? 10 : 8;
  }
  // Profile 1 carries no mono_chrome bit and is never monochrome.
  info.monochrome = profile == 1 ? false : b.flag();
  if (b.failed()) return ContainerError::eof();
  if (profile > 2) return ContainerError::invalid("invalid AV1 sequence header profile");
  return info;
}

}  // namespace

ContainerResult<Av1SequenceInfo> read_av1_sequence_header(std::span<const uint8_t> obus) {
  size_t pos = 0;
  while (pos < obus.size()) {
    const uint8_t header = obus[pos++];
    // OBU header byte: the forbidden bit, four type bits, the extension flag, the has_size flag
    // and a reserved bit.
    const unsigned type = (header >> 3) & 15;
    const bool extension = (header & 4) != 0;
    const bool has_size = (header & 2) != 0;
    if (extension) {
      if (pos >= obus.size()) return ContainerError::eof();
      // The extension byte holds temporal and spatial IDs, which are not needed here.
      ++pos;
    }
    uint64_t size = obus.size() - pos;  // without a size field the OBU runs to the end
    if (has_size && !read_leb128(obus, pos, size)) return ContainerError::eof();
    // A size that runs past the data is EOF; this check also keeps the cast below within size_t.
    if (size > obus.size() - pos) return ContainerError::eof();
    const std::span<const uint8_t> payload = obus.subspan(pos, static_cast<size_t>(size));
    if (type == kObuSequenceHeader) return parse_sequence_header(payload);
    pos += static_cast<size_t>(size);
  }
  // Reached when no OBU is a sequence header, including for empty data.
  return ContainerError::eof();
}

}  // namespace iw
