// The EXIF orientation reader over well-formed and damaged blocks.

#include "core/decode/exif.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A block with one IFD entry of the given tag, type, count and value.
std::vector<uint8_t> block(bool big, uint16_t tag, uint16_t type, uint32_t count, uint16_t value,
                           uint16_t entries = 1) {
  // Builds a 34-byte TIFF block: an eight-byte header, an entry count, an ImageWidth entry, then
  // the entry under test at offset 22. No next-IFD offset follows the entries.
  std::vector<uint8_t> b;
  // Writes 16 bits in the block's byte order; 42 becomes 00 2A when big and 2A 00 otherwise.
  auto u16 = [&](uint16_t v) {
    if (big) b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
    else b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
  };
  auto u32 = [&](uint32_t v) {
    if (big) b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    else b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  };
  b.insert(b.end(), big ? std::initializer_list<uint8_t>{'M', 'M'} : std::initializer_list<uint8_t>{'I', 'I'});
  u16(42);
  // An IFD offset of 8 points just past the header: 2 byte-order bytes, 2 magic bytes and these 4.
  u32(8);
  // A count of 1 stops the reader before the entry under test, and a count above 2 claims entries
  // the block does not hold.
  u16(entries);
  u16(0x0100);  // an entry before the orientation (ImageWidth)
  u16(3);
  u32(1);
  u16(640);
  // Two zero bytes pad the SHORT value to the entry's four-byte value field.
  u16(0);
  u16(tag);
  u16(type);
  u32(count);
  u16(value);
  u16(0);
  return b;
}

// Values 0 to 9 in both byte orders: 1 to 8 must come back unchanged through ORIENTATION_TO_EXIF,
// while 0 and 9 must come back as 1.
TEST(Exif, EveryValueMapsThroughTheOrientationTable) {
  for (bool big : {false, true}) {
    for (uint16_t value = 0; value <= 9; ++value) {
      SCOPED_TRACE(testing::Message() << (big ? "MM " : "II ") << value);
      const iw::OrientationOp op = iw::orientation_from_exif(block(big, 274, 3, 1, value, 2));
      const uint8_t want = value >= 1 && value <= 8 ? value : 1;
      EXPECT_EQ(iw::ORIENTATION_TO_EXIF[op], want);
    }
  }
}

TEST(Exif, MalformedOrUnrelatedBlocksGiveIdentity) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
  };
  auto bad_order = block(false, 274, 3, 1, 6, 2);
  bad_order[0] = 'X';
  auto bad_magic = block(false, 274, 3, 1, 6, 2);
  // The low byte of the magic becomes 43, so the header no longer reads 42.
  bad_magic[2] = 43;
  auto far_ifd = block(false, 274, 3, 1, 6, 2);
  // The IFD offset's low byte becomes 200 in a 34-byte block.
  far_ifd[4] = 200;
  auto cut = block(false, 274, 3, 1, 6, 2);
  // Cutting 3 bytes leaves the block at 31 bytes, one byte into the orientation value.
  cut.resize(cut.size() - 3);  // the orientation entry is incomplete
  const Case cases[] = {
      {"empty", {}},
      {"byte order", bad_order},
      {"magic", bad_magic},
      {"ifd offset past the end", far_ifd},
      {"entry cut short", cut},
      {"type LONG", block(false, 274, 4, 1, 6, 2)},
      {"count 2", block(false, 274, 3, 2, 6, 2)},
      {"other tag", block(false, 275, 3, 1, 6, 2)},
      {"entry count stops before it", block(false, 274, 3, 1, 6, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case must give op 0, the identity.
    EXPECT_EQ(iw::orientation_from_exif(c.data), 0);
  }
}

TEST(Exif, EntryCountLargerThanTheBlockReadsTheEntriesPresent) {
  // A claimed count of 900 with only two entries present still finds the orientation; the expected
  // value is 8.
  EXPECT_EQ(iw::ORIENTATION_TO_EXIF[iw::orientation_from_exif(block(true, 274, 3, 1, 8, 900))], 8);
}

TEST(Exif, JpegSegmentNeedsTheExifPrefix) {
  const auto tiff = block(false, 274, 3, 1, 3, 2);
  std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  EXPECT_EQ(iw::ORIENTATION_TO_EXIF[iw::orientation_from_jpeg_app1(app1)], 3);
  // Changing the fifth prefix byte breaks the "Exif\0\0" match, and a bare block without the
  // prefix is refused as well.
  app1[4] = 'X';
  EXPECT_EQ(iw::orientation_from_jpeg_app1(app1), 0);
  EXPECT_EQ(iw::orientation_from_jpeg_app1(tiff), 0);
}

TEST(Exif, ContainerChunkMayCarryTheJpegPrefix) {
  const auto tiff = block(true, 274, 3, 1, 6, 2);
  std::vector<uint8_t> prefixed = {'E', 'x', 'i', 'f', 0, 0};
  prefixed.insert(prefixed.end(), tiff.begin(), tiff.end());
  EXPECT_EQ(iw::ORIENTATION_TO_EXIF[iw::orientation_from_exif_chunk(tiff)], 6);
  EXPECT_EQ(iw::ORIENTATION_TO_EXIF[iw::orientation_from_exif_chunk(prefixed)], 6);
  // The prefix is taken once; anything else in front is not a block.
  std::vector<uint8_t> twice = {'E', 'x', 'i', 'f', 0, 0};
  twice.insert(twice.end(), prefixed.begin(), prefixed.end());
  EXPECT_EQ(iw::orientation_from_exif_chunk(twice), 0);
  // The prefix becomes "Exif\0\1", which no longer matches, so the result is 0.
  prefixed[5] = 1;
  EXPECT_EQ(iw::orientation_from_exif_chunk(prefixed), 0);
}

}  // namespace
