/*
 * Tests write_gif and append_sub_blocks at the byte level: the splitting of data into
 * length-prefixed blocks, how palette size and the largest index set the table size field and the
 * LZW minimum code size, the fixed header and control fields with and without a transparent index,
 * and the errors returned for frames the format cannot hold. Most checks also decode the file with
 * the test reader to confirm that it can be read.
 */
#include "core/encode/gif/gif_writer.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/gif_file_reader.h"

namespace iw {
namespace {

TEST(GifWriter, SubBlocks) {
  // Length in, then the block sizes expected before the terminator.
  const std::pair<size_t, std::vector<size_t>> cases[] = {
      {0, {}},        {1, {1}},           {254, {254}},           {255, {255}},
      {256, {255, 1}}, {509, {255, 254}}, {510, {255, 255}}, {511, {255, 255, 1}},
  };
  for (const auto& [n, blocks] : cases) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> data(n);
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    Bytes out{0xAA};  // appends after what is there
    append_sub_blocks(out, data);
    Bytes want{0xAA};
    size_t at = 0;
    // Each expected block is its length byte followed by that many data bytes, and a zero ends the
    // list; for example, 511 bytes become blocks of 255, 255 and 1.
    for (size_t b : blocks) {
      want.push_back(static_cast<uint8_t>(b));
      want.insert(want.end(), data.begin() + at, data.begin() + at + b);
      at += b;
    }
    want.push_back(0);
    EXPECT_EQ(out, want);
  }
}

TEST(GifWriter, TableSizeAndCodeSize) {
  struct Case {
    size_t colors;
    uint8_t max_index;
    uint8_t size_field;
    uint8_t min_code_size;
  };
  // A size field s means a table of 2 << s entries: 3 colours give field 1 (4 entries) and 129
  // colours give field 7 (256). The minimum code size follows the largest index, not the palette,
  // so 256 colours with a largest index of 3 still give 2.
  const Case cases[] = {{1, 0, 0, 2},   {2, 1, 0, 2},     {3, 2, 1, 2},     {4, 3, 1, 2},
                        {5, 4, 2, 3},   {128, 127, 6, 7}, {129, 128, 7, 8}, {256, 255, 7, 8},
                        {256, 3, 7, 2}, {3, 0, 1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.colors << " colours, largest index " << int(c.max_index));
    std::vector<uint8_t> palette(c.colors * 3, 0x11);
    std::vector<uint8_t> indices = {0, c.max_index, 0};
    auto file = write_gif(GifFrame{3, 1, palette, indices, std::nullopt});
    ASSERT_TRUE(file.ok());
    const Bytes& f = *file;
    const size_t entries = size_t{2} << c.size_field;
    // Byte 36 is the descriptor's packed field, which comes after the 13-byte header and screen,
    // the 6-byte global table, the 8-byte control block and the other 9 descriptor bytes; the
    // local table starts at 37.
    EXPECT_EQ(f[36], 0x80 | c.size_field);
    for (size_t i = 0; i < entries * 3; ++i) {
      // Table entries beyond the palette are zero-filled.
      ASSERT_EQ(f[37 + i], i < c.colors * 3 ? 0x11 : 0x00) << "table byte " << i;
    }
    // The minimum code size byte follows directly after the padded table.
    EXPECT_EQ(f[37 + entries * 3], c.min_code_size);
    const auto g = iwtest::read_gif(f);
    ASSERT_TRUE(g.ok) << g.error;
    EXPECT_EQ(g.local_table.size(), entries * 3);
    EXPECT_EQ(g.indices, indices);
  }
}

TEST(GifWriter, FixedFieldsAndTransparency) {
  const std::vector<uint8_t> palette = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (std::optional<uint8_t> t : {std::optional<uint8_t>{}, std::optional<uint8_t>{2}}) {
    SCOPED_TRACE(t ? "transparent 2" : "opaque");
    // Only the transparency flag and the index byte in the control block depend on t.
    auto file = write_gif(GifFrame{300, 2 /* not square: order of fields */, palette,
                                   std::vector<uint8_t>(600, 1), t});
    ASSERT_TRUE(file.ok());
    const Bytes& f = *file;
    // The packed field 0x81 follows the size-field rule, because three colours need a four-entry
    // table.
    const Bytes head = {'G', 'I', 'F', '8', '9', 'a', 0x2C, 0x01, 0x02, 0x00, 0x80, 0, 0,
                        0, 0, 0, 0, 0, 0,                                   // global table
                        0x21, 0xF9, 0x04, uint8_t(t ? 0x05 : 0x04), 0, 0, t.value_or(0), 0,
                        0x2C, 0, 0, 0, 0, 0x2C, 0x01, 0x02, 0x00, 0x81};
    EXPECT_EQ(Bytes(f.begin(), f.begin() + head.size()), head);
    EXPECT_EQ(f.back(), 0x3B);
    EXPECT_EQ(f[f.size() - 2], 0x00);  // block terminator before the trailer
    const auto g = iwtest::read_gif(f);
    ASSERT_TRUE(g.ok) << g.error;
    EXPECT_EQ(g.image_count, 1);
    EXPECT_EQ(g.global_colors, 2);
    EXPECT_EQ(g.disposal, 1);
    EXPECT_EQ(g.delay, 0);
    EXPECT_EQ(g.transparent, t ? std::optional<int>(2) : std::nullopt);
  }
}

// Each malformed frame must come back as an EncodeFailed error with this exact message: an empty
// palette or one whose length is not a multiple of 3, more than 256 colours, fewer indices than
// width times height, a zero width, or a height of 65536.
TEST(GifWriter, RefusesWhatCannotBeWritten) {
  const std::vector<uint8_t> rgb3 = {0, 0, 0};
  const std::vector<uint8_t> four(4, 0);
  struct Case {
    const char* name;
    uint32_t w, h;
    std::vector<uint8_t> palette;
    std::vector<uint8_t> indices;
    const char* message;
  };
  const Case cases[] = {
      {"no palette", 2, 2, {}, four, "GIF palette of 0 bytes is not a list of colours"},
      {"partial colour", 2, 2, {0, 0, 0, 0}, four, "GIF palette of 4 bytes is not a list of colours"},
      {"257 colours", 2, 2, std::vector<uint8_t>(257 * 3), four,
       "GIF palette has 257 colours, at most 256 fit"},
      {"short indices", 2, 2, rgb3, {0, 0, 0}, "GIF frame needs 4 indices, got 3"},
      {"zero width", 0, 2, rgb3, four, "GIF frame of 0x2 pixels does not fit the format"},
      {"too tall", 1, 65536, rgb3, four, "GIF frame of 1x65536 pixels does not fit the format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = write_gif(GifFrame{c.w, c.h, c.palette, c.indices, std::nullopt});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::EncodeFailed);
    EXPECT_EQ(r.error().message, c.message);
  }
}

}  // namespace
}  // namespace iw
