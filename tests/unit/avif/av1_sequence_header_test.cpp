/*
 * Tests read_av1_sequence_header on AV1 OBU streams built bit by bit. BitWriter packs fields most
 * significant bit first. sequence_header() turns a Header description into a sequence header
 * payload, and obu() wraps any payload with a header byte, an optional extension byte and a leb128
 * size. The tests check four things: width, height, depth and monochrome for reduced and full
 * headers; that the header is found under each framing; that short input gives UnexpectedEof with
 * text "EOF" while profile 3 gives InvalidData; and that items taken from fixture files by
 * read_avif_container also parse.
 */
#include "avif/av1_sequence_header.h"

#include <gtest/gtest.h>

#include "avif/avif_container.h"
#include "avif_test_util.h"

namespace iw {
namespace {

// MSB-first bit writer for hand-made sequence headers.
struct BitWriter {
  // Only whole bytes are stored; the last one may be partly filled, with its unused low bits left
  // at zero.
  Bytes out;
  // Counts the bits already used in the last byte; starting at 8 makes the first call push a fresh
  // byte.
  unsigned used = 8;
  // Writes the low n bits of v, highest first, and returns itself so calls chain; f(3, 0b101) on a
  // new writer gives one byte 0xA0 with used = 3.
  BitWriter& f(unsigned n, uint32_t v) {
    // i runs from n - 1 down to 0; testing before the decrement also makes n = 0 write nothing.
    for (unsigned i = n; i-- > 0;) {
      if (used == 8) {
        out.push_back(0);
        used = 0;
      }
      // Bit i of v goes to position 7 - used, so the first bit written to a byte is its top bit.
      out.back() |= static_cast<uint8_t>(((v >> i) & 1) << (7 - used));
      ++used;
    }
    return *this;
  }
};

// Defaults describe a profile 0 reduced header for 33 x 21 with 16-bit size fields, 8-bit colour
// and no monochrome.
struct Header {
  uint32_t profile = 0;
  bool reduced = true;
  uint32_t width = 33, height = 21;
  unsigned size_bits = 16;
  bool high_bitdepth = false, twelve_bit = false, mono = false;
  bool everything_optional = false;  // full header: timing, decoder model, two operating points...
};

// Only the fields named in Header vary; every other field is written as a fixed value, and the
// trailing comments say which branch each takes.
Bytes sequence_header(const Header& h) {
  BitWriter b;
  // Profile, then still_picture = 1, then the reduced_still_picture_header flag that picks one of
  // the three layouts below.
  b.f(3, h.profile).f(1, 1).f(1, h.reduced);
  if (h.reduced) {
    // A reduced header holds just the 5-bit level before the frame size fields.
    b.f(5, 8);
  } else if (!h.everything_optional) {
    b.f(1, 0).f(1, 0).f(5, 0).f(12, 0).f(5, 4);  // no timing, no delay, one operating point, level 4
  } else {
    b.f(1, 1).f(32, 1001).f(32, 60000).f(1, 1).f(7, 0b0001010);  // timing info, uvlc num_ticks = 9
    b.f(1, 1).f(5, 9).f(32, 90000).f(5, 31).f(5, 31);          // decoder model: 10-bit buffer delays
    b.f(1, 1).f(5, 1);                                          // initial display delay, two points
    b.f(12, 0x101).f(5, 9).f(1, 1);                             // level 9 carries a tier bit
    b.f(1, 1).f(10, 0x3FF).f(10, 0x155).f(1, 1);                // this point's decoder model
    b.f(1, 1).f(4, 9);                                          // its initial display delay
    b.f(12, 0x103).f(5, 2).f(1, 0).f(1, 0);                     // level 2: no tier bit
  }
  // Two 4-bit widths minus one, then width and height minus one; width 33 in 16 bits writes 32,
  // and the largest case writes 65535, all sixteen bits set.
  b.f(4, h.size_bits - 1).f(4, h.size_bits - 1).f(h.size_bits, h.width - 1).f(h.size_bits, h.height - 1);
  if (!h.reduced) {
    // Frame id numbers are present only in the everything_optional header, which then adds the two
    // length fields.
    b.f(1, h.everything_optional);
    if (h.everything_optional) b.f(4, 5).f(3, 2);  // frame id lengths
  }
  b.f(3, 0b101);
  if (!h.reduced) {
    b.f(4, 0b1010).f(1, 1).f(2, 0b11);  // compound tools, order hint with jnt_comp and ref_frame_mvs
    b.f(1, 0).f(1, 1);                  // screen content tools forced on
    b.f(1, 0).f(1, 1);                  // integer mv forced
    b.f(3, 6);                          // order_hint_bits_minus_1
  }
  b.f(3, 0b011);
  // Colour config starts with high_bitdepth; only profile 2 with it set adds twelve_bit, so depth
  // is 8, 10 or 12.
  b.f(1, h.high_bitdepth);
  if (h.profile == 2 && h.high_bitdepth) b.f(1, h.twelve_bit);
  // Profile 1 carries no monochrome flag, so nothing is written for it.
  if (h.profile != 1) b.f(1, h.mono);
  b.f(1, 0).f(1, 1).f(2, 0).f(1, 1);  // color description absent, range, subsampling bits, ...
  return b.out;
}

// An OBU: header byte (type, extension, size flag), extension, leb128 size.
Bytes obu(unsigned type, const Bytes& payload, bool with_size = true, bool extension = false) {
  // Type goes in bits 3 to 6, 4 flags an extension byte and 2 a size field; obu(1, ...) gives
  // 0x0A.
  Bytes out{static_cast<uint8_t>(type << 3 | (extension ? 4 : 0) | (with_size ? 2 : 0))};
  if (extension) out.push_back(0x28);
  if (with_size) {
    size_t n = payload.size();
    // leb128: seven bits per byte, lowest first, top bit set while more follow; size 200 gives
    // 0xC8, 0x01. The do-while still writes 0x00 for an empty payload.
    do {
      out.push_back(static_cast<uint8_t>((n & 0x7F) | (n > 0x7F ? 0x80 : 0)));
      n >>= 7;
    } while (n);
  }
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Type 2 with a size field and no payload: the two bytes 0x12, 0x00.
const Bytes kTemporalDelimiter = obu(2, {});

TEST(Av1SequenceHeader, ReadsSizeDepthAndMonochrome) {
  struct Case {
    const char* name;
    Header header;
    uint8_t depth;
  };
  // Profile 1 and profile 2 without twelve_bit both come out as 10-bit when high_bitdepth is set;
  // profile 2 with twelve_bit gives 12.
  const Case cases[] = {
      {"reduced, 8-bit", {}, 8},
      {"reduced, 10-bit mono", {0, true, 33, 21, 6, true, false, true}, 10},
      {"full header, every optional part", {2, false, 1920, 1080, 11, true, true, false, true}, 12},
      {"full header, profile 2 without twelve_bit", {2, false, 640, 480, 10, true, false, false}, 10},
      {"profile 1 has no mono flag", {1, false, 7, 5, 3, true, false, false}, 10},
      {"largest size", {0, true, 65536, 65536, 16, false, false, false}, 8},
      {"smallest size", {0, true, 1, 1, 1, false, false, true}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sequence header is neither first nor last, so the reader has to step over an OBU before
    // it.
    const Bytes data = avif_test::cat({kTemporalDelimiter, obu(1, sequence_header(c.header)), obu(6, Bytes(9, 0x55))});
    auto info = read_av1_sequence_header(data);
    ASSERT_TRUE(info.ok()) << info.error().text;
    EXPECT_EQ(info->max_frame_width, c.header.width);
    EXPECT_EQ(info->max_frame_height, c.header.height);
    EXPECT_EQ(info->bit_depth, c.depth);
    EXPECT_EQ(info->monochrome, c.header.mono);
  }
}

TEST(Av1SequenceHeader, FindsTheHeaderInEveryObuFraming) {
  const Bytes header = sequence_header({0, true, 300, 200, 9, true, false, false});
  struct Case {
    const char* name;
    Bytes data;
  };
  // A header without a size field runs to the end of the data, so it can only come last.
  const Case cases[] = {
      {"alone", obu(1, header)},
      {"without a size field, last", avif_test::cat({kTemporalDelimiter, obu(1, header, false)})},
      {"with an extension byte", obu(1, header, true, true)},
      {"extension, no size field", obu(1, header, false, true)},
      {"after padding and metadata", avif_test::cat({obu(15, Bytes(200, 0)), obu(5, Bytes(3, 1)), obu(1, header)})},
      {"size in a padded leb128", avif_test::cat({Bytes{0x0A, static_cast<uint8_t>(0x80 | header.size()), 0x80, 0x00},
                                                  header})},
      {"first of two headers", avif_test::cat({obu(1, header), obu(1, sequence_header({}))})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = read_av1_sequence_header(c.data);
    ASSERT_TRUE(info.ok()) << info.error().text;
    EXPECT_EQ(info->max_frame_width, 300u);
    EXPECT_EQ(info->max_frame_height, 200u);
    EXPECT_EQ(info->bit_depth, 10);
  }
}

TEST(Av1SequenceHeader, FaultsAreEofOrInvalid) {
  const Bytes header = sequence_header({});
  struct Case {
    const char* name;
    Bytes data;
    ContainerError::Kind kind;
  };
  // Bytes cases: a size of 0x20 with one byte after it, a size byte whose continuation bit
  // promises another, and 0x0E, a header byte flagging an extension that never comes.
  const Case cases[] = {
      {"empty", {}, ContainerError::Kind::UnexpectedEof},
      {"no sequence header", avif_test::cat({kTemporalDelimiter, obu(6, Bytes(20, 1))}),
       ContainerError::Kind::UnexpectedEof},
      {"header cut short", obu(1, Bytes(header.begin(), header.end() - 2)), ContainerError::Kind::UnexpectedEof},
      {"size past the data", Bytes{0x0A, 0x20, 0x18}, ContainerError::Kind::UnexpectedEof},
      {"size field cut short", Bytes{0x0A, 0x80}, ContainerError::Kind::UnexpectedEof},
      {"extension byte missing", Bytes{0x0E}, ContainerError::Kind::UnexpectedEof},
      {"profile 3", obu(1, sequence_header({3})), ContainerError::Kind::InvalidData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = read_av1_sequence_header(c.data);
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error().kind, c.kind);
    // Only end-of-data faults have a fixed text to compare.
    if (c.kind == ContainerError::Kind::UnexpectedEof) {
      EXPECT_STREQ(info.error().text, "EOF");
    }
  }
}

// Every fixture is 33 x 21; an alpha item, where there is one, must be a monochrome stream.
TEST(Av1SequenceHeader, ReadsTheFixturesItems) {
  struct Case {
    const char* name;
    uint8_t depth;
    bool mono;
    uint8_t alpha_depth;  // 0: no alpha item
  };
  const Case cases[] = {
      {"rgb8_420_full_bt601.avif", 8, false, 0}, {"rgb10_420_full_bt709.avif", 10, false, 0},
      {"rgb12_444_full_bt2020.avif", 12, false, 0}, {"gray8_full.avif", 8, true, 0},
      {"gray12_full.avif", 12, true, 0},          {"rgba10_444_full.avif", 10, false, 10},
      {"graya8_full.avif", 8, true, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto container = read_avif_container(avif_test::fixture(c.name));
    ASSERT_TRUE(container.ok()) << container.error().text;
    auto info = read_av1_sequence_header(container->primary_item);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->max_frame_width, 33u);
    EXPECT_EQ(info->max_frame_height, 21u);
    EXPECT_EQ(info->bit_depth, c.depth);
    EXPECT_EQ(info->monochrome, c.mono);
    // An alpha item must be present exactly when the case gives it a depth.
    ASSERT_EQ(container->alpha_item.has_value(), c.alpha_depth != 0);
    if (c.alpha_depth) {
      auto alpha = read_av1_sequence_header(*container->alpha_item);
      ASSERT_TRUE(alpha.ok());
      EXPECT_EQ(alpha->bit_depth, c.alpha_depth);
      EXPECT_TRUE(alpha->monochrome);
    }
  }
}

}  // namespace
}  // namespace iw
