/*
 * Checks the PNG writer end to end. Each file from encode_png is split into chunks with every CRC
 * checked, and its IHDR fields and IDAT sizes are compared. The joined IDAT stream is inflated and
 * must equal rows filtered here with the same filter routines. libpng must then decode the file
 * back to the exact input samples. Smaller tests pin the filter type chosen per row, the tie rules
 * between filters, the stored-block layout at level 0, the messages for refused images, and how
 * IdatWriter cuts a stream into IDAT chunks.
 */
#include "core/encode/png_encoder.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/encode/png_chunks.h"
#include "core/encode/png_filter.h"

namespace iw {
namespace {

// One parsed chunk: its four-letter type and its payload, without the length and CRC fields around
// them.
struct Chunk {
  std::string type;
  Bytes data;
};

// Reads four bytes as a big-endian value, the byte order PNG uses for lengths and CRCs; the caller
// must make sure four bytes are readable at p.
uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// Splits a PNG file into its chunks, checking the signature, every length
// and every CRC on the way.
std::vector<Chunk> chunks_of(const Bytes& file) {
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<Chunk> chunks;
  // The EXPECT only records the failure; the check below also stops parsing, so nothing past the
  // end is read.
  EXPECT_GE(file.size(), 8u);
  if (file.size() < 8 || std::memcmp(file.data(), kSig, 8) != 0) {
    ADD_FAILURE() << "bad signature";
    return chunks;
  }
  size_t at = 8;
  while (at < file.size()) {
    // Every chunk takes at least 12 bytes (length, type and CRC, 4 each), even with an empty
    // payload.
    if (file.size() - at < 12) {
      ADD_FAILURE() << "chunk header cut at " << at;
      return chunks;
    }
    const uint32_t len = be32(&file[at]);
    // Subtracting before comparing cannot overflow for a huge len; e.g. 20 bytes left and len 9
    // gives 8 < 9, a cut chunk.
    if (file.size() - at - 12 < len) {
      ADD_FAILURE() << "chunk data cut at " << at;
      return chunks;
    }
    Chunk c{std::string(reinterpret_cast<const char*>(&file[at + 4]), 4),
            Bytes(file.begin() + at + 8, file.begin() + at + 8 + len)};
    // The CRC covers the type and the payload but not the length, so it starts at at + 4 and spans
    // 4 + len bytes.
    const uint32_t crc = static_cast<uint32_t>(crc32(0, &file[at + 4], 4 + len));
    EXPECT_EQ(be32(&file[at + 8 + len]), crc) << c.type << " at " << at;
    chunks.push_back(std::move(c));
    // Steps over length, type, payload and CRC; the loop ends exactly at the file end, or a
    // failure was reported above.
    at += 12 + len;
  }
  return chunks;
}

// Joins the payloads of all IDAT chunks in order; the zlib stream may be cut anywhere between
// chunks, so only the joined bytes can be inflated.
Bytes idat_stream(const std::vector<Chunk>& chunks) {
  Bytes stream;
  for (const auto& c : chunks) {
    if (c.type == "IDAT") stream.insert(stream.end(), c.data.begin(), c.data.end());
  }
  return stream;
}

Bytes inflate_all(const Bytes& stream, size_t expected) {
  // One spare byte means a stream that inflates to more than expected cannot be cut to the
  // expected size: it either fails uncompress here or fails the later comparison.
  Bytes out(expected + 1);
  uLongf len = out.size();
  EXPECT_EQ(uncompress(out.data(), &len, stream.data(), stream.size()), Z_OK);
  // Shrinks to the length zlib reports, so a short stream also shows up as a mismatch.
  out.resize(len);
  return out;
}

// What libpng reads back, in the layout the file was written from.
Bytes decode_with_libpng(const Bytes& file, PixelLayout layout, uint32_t* width, uint32_t* height) {
  png_image image{};
  // libpng's simplified read API needs version set before the read begins.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    ADD_FAILURE() << "libpng: " << image.message;
    return {};
  }
  // Asks libpng for the channel order the encoder was given, so its buffer compares byte for byte
  // with the input samples; any other layout falls to RGBA.
  switch (layout) {
    case PixelLayout::L8: image.format = PNG_FORMAT_GRAY; break;
    case PixelLayout::La8: image.format = PNG_FORMAT_GA; break;
    case PixelLayout::Rgb8: image.format = PNG_FORMAT_RGB; break;
    default: image.format = PNG_FORMAT_RGBA; break;
  }
  *width = image.width;
  *height = image.height;
  // PNG_IMAGE_SIZE depends on the chosen format, so format must be set before this line.
  Bytes pixels(PNG_IMAGE_SIZE(image));
  // A row stride of 0 lets libpng use the packed stride; no background or colormap is passed.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    ADD_FAILURE() << "libpng: " << image.message;
    return {};
  }
  return pixels;
}

// The buffer's size comes from samples, not from width and height, so tests can pass a buffer that
// does not match the dimensions.
DecodedImage make_image(PixelLayout layout, uint32_t width, uint32_t height, const Bytes& samples) {
  DecodedImage image;
  image.layout = layout;
  image.width = width;
  image.height = height;
  image.pixels = PixelBuffer::uninitialized(samples.size());
  // The copy is skipped for empty samples, where data() may be null.
  if (!samples.empty()) std::memcpy(image.pixels.data(), samples.data(), samples.size());
  return image;
}

// Smooth areas, noise and repeated rows, so that every filter is chosen.
Bytes varied_samples(uint32_t width, uint32_t height, unsigned channels, uint32_t seed) {
  // A fixed seed makes the same image on every run, so a failure repeats.
  std::mt19937 rng(seed);
  Bytes s(size_t{width} * height * channels);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      for (unsigned c = 0; c < channels; ++c) {
        uint8_t v;
        // Every fifth row (y = 4, 9, 14, ...) copies the row above byte for byte.
        if (y % 5 == 4 && y > 0) {
          v = s[((size_t{y} - 1) * width + x) * channels + c];
        } else if (x < width / 3) {
          v = static_cast<uint8_t>(x * 2 + y * 3 + c * 40);
        } else if (x < 2 * width / 3) {
          // The middle third is noise.
          v = static_cast<uint8_t>(rng());
        } else {
          // The right third steps every second pixel, plus noise of 0 to 3.
          v = static_cast<uint8_t>((x + y) / 2 * 7 + rng() % 4);
        }
        s[(size_t{y} * width + x) * channels + c] = v;
      }
    }
  }
  return s;
}

// The filtered data the writer must feed to zlib, made by the reference rule.
Bytes reference_filtered(const Bytes& samples, uint32_t width, uint32_t height, unsigned channels, bool adaptive) {
  // Each output row is one filter-type byte followed by row_bytes filtered bytes; e.g. width 5
  // with 3 channels gives 16 bytes per row.
  const size_t row_bytes = size_t{width} * channels;
  Bytes out;
  // The first row is filtered against a row of zeros, as PNG defines the row above the image.
  const Bytes zero(row_bytes, 0);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = samples.data() + y * row_bytes;
    const uint8_t* prev = y == 0 ? zero.data() : row - row_bytes;
    // The choice itself is checked against a plain reference in the filter tests.
    const PngFilter f = adaptive ? choose_png_filter(row, prev, row_bytes, channels) : PngFilter::None;
    // The enum's numeric value is written as the type byte, so the comparison holds only while
    // PngFilter's values are the PNG type numbers.
    out.push_back(static_cast<uint8_t>(f));
    const size_t at = out.size();
    // Grows out before filtering; out.data() is taken after the resize, so the pointer is valid
    // when the row is written.
    out.resize(at + row_bytes);
    png_filter_row(f, row, prev, out.data() + at, row_bytes, channels);
  }
  return out;
}

// Pairs each 8-bit layout with the IHDR colour type the writer must write for it.
struct Layout {
  PixelLayout layout;
  uint8_t colour_type;
};
constexpr Layout kLayouts[] = {
    {PixelLayout::L8, 0}, {PixelLayout::La8, 4}, {PixelLayout::Rgb8, 2}, {PixelLayout::Rgba8, 6}};

// Sweeps every layout, four sizes, both filter modes and four zlib levels: 4 * 4 * 2 * 4 = 128
// encodings.
TEST(PngEncoder, RoundTripsExactlyWithAMinimalChunkSequence) {
  struct Size {
    uint32_t width, height;
  };
  for (const Layout& l : kLayouts) {
    for (Size size : {Size{1, 1}, Size{5, 3}, Size{67, 9}, Size{300, 41}}) {
      for (bool adaptive : {true, false}) {
        for (uint8_t level : {0, 1, 6, 9}) {
          const unsigned channels = layout_channels(l.layout);
          SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(size.width) + "x" +
                       std::to_string(size.height) + (adaptive ? " adaptive" : " none") + " level " +
                       std::to_string(level));
          // Seeding with width + level gives each size and level its own image; the two filter
          // modes of one size and level share samples.
          const Bytes samples = varied_samples(size.width, size.height, channels, size.width + level);
          auto png = encode_png(make_image(l.layout, size.width, size.height, samples), PngSettings{adaptive, level});
          ASSERT_TRUE(png.ok()) << png.error().message;

          const auto chunks = chunks_of(*png);
          // The smallest valid file is IHDR, one IDAT and IEND.
          ASSERT_GE(chunks.size(), 3u);
          EXPECT_EQ(chunks.front().type, "IHDR");
          EXPECT_EQ(chunks.back().type, "IEND");
          EXPECT_TRUE(chunks.back().data.empty());
          // IHDR is 13 bytes: width and height as big-endian 32-bit values, bit depth 8, the
          // colour type, then zero compression, filter and interlace methods; the top two bytes of
          // each side are 0 because no size here passes 65535.
          const Bytes ihdr = {
              0, 0, static_cast<uint8_t>(size.width >> 8), static_cast<uint8_t>(size.width), 0, 0,
              static_cast<uint8_t>(size.height >> 8), static_cast<uint8_t>(size.height), 8, l.colour_type, 0, 0, 0};
          EXPECT_EQ(chunks.front().data, ihdr);
          // Every chunk between IHDR and IEND must be IDAT; all but the last hold exactly
          // IDAT_CHUNK_LEN bytes, and the last holds 1 to IDAT_CHUNK_LEN, so no empty IDAT is
          // written.
          for (size_t i = 1; i + 1 < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].type, "IDAT");
            if (i + 2 < chunks.size()) {
              EXPECT_EQ(chunks[i].data.size(), IDAT_CHUNK_LEN);
            } else {
              EXPECT_GE(chunks[i].data.size(), 1u);
              EXPECT_LE(chunks[i].data.size(), IDAT_CHUNK_LEN);
            }
          }

          // Comparing the inflated stream with the reference checks the filter chosen for each
          // row, not only the pixels that decode from it.
          const Bytes want = reference_filtered(samples, size.width, size.height, channels, adaptive);
          EXPECT_EQ(inflate_all(idat_stream(chunks), want.size()), want);

          uint32_t w = 0, h = 0;
          // libpng undoes the filters itself, so this also checks the file against an independent
          // decoder.
          EXPECT_EQ(decode_with_libpng(*png, l.layout, &w, &h), samples);
          EXPECT_EQ(w, size.width);
          EXPECT_EQ(h, size.height);
        }
      }
    }
  }
}

// Filter-type bytes of the decompressed data, one per row.
std::vector<uint8_t> filter_types(const Bytes& png, uint32_t height, size_t row_bytes) {
  // The expected size is one type byte plus row_bytes per row; e.g. 30 rows of 40 RGB pixels give
  // 30 * 121 = 3630 bytes.
  const Bytes data = inflate_all(idat_stream(chunks_of(png)), height * (1 + row_bytes));
  std::vector<uint8_t> types;
  // The bound on data.size() stops reads past a short inflated stream; the caller then sees fewer
  // types than rows.
  for (uint32_t y = 0; y < height && y * (1 + row_bytes) < data.size(); ++y) types.push_back(data[y * (1 + row_bytes)]);
  return types;
}

// With adaptive filtering each row must get Sub, Up, Average or Paeth (1 to 4), never None; with
// it off each row must be None.
TEST(PngEncoder, FilterTypesPerMode) {
  const Bytes samples = varied_samples(40, 30, 3, 1);
  auto adaptive = encode_png(make_image(PixelLayout::Rgb8, 40, 30, samples), PngSettings{true, 6});
  auto none = encode_png(make_image(PixelLayout::Rgb8, 40, 30, samples), PngSettings{false, 6});
  ASSERT_TRUE(adaptive.ok() && none.ok());
  // 120 is the row size: 40 pixels of 3 bytes.
  for (uint8_t t : filter_types(*adaptive, 30, 120)) {
    EXPECT_GE(t, 1);
    EXPECT_LE(t, 4);
  }
  EXPECT_EQ(filter_types(*none, 30, 120), std::vector<uint8_t>(30, 0));
}

TEST(PngEncoder, SinglePixelOfZeroIsUpFilteredInOneIdat) {
  // A single black greyscale pixel: against the zero row above, Up scores 0, which ends the search
  // at once.
  auto png = encode_png(make_image(PixelLayout::L8, 1, 1, {0}), PngSettings{true, 6});
  ASSERT_TRUE(png.ok());
  const auto chunks = chunks_of(*png);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].type, "IHDR");
  EXPECT_EQ(chunks[0].data[9], 0);  // greyscale
  EXPECT_EQ(chunks[1].type, "IDAT");
  EXPECT_EQ(chunks[2].type, "IEND");
  // The whole inflated stream is the type byte 2 (Up) and the single filtered sample 0.
  EXPECT_EQ(inflate_all(chunks[1].data, 2), (Bytes{2, 0}));
  // IEND's CRC is fixed.
  EXPECT_EQ(Bytes(png->end() - 4, png->end()), (Bytes{0xAE, 0x42, 0x60, 0x82}));
}

TEST(PngEncoder, EqualRowsAreUpFilteredAfterTheFirst) {
  Bytes samples;
  // Twelve copies of one random RGBA row, so each row after the first equals the row above and Up
  // scores 0; the first row's type is not pinned.
  const Bytes row = varied_samples(23, 1, 4, 5);
  for (int y = 0; y < 12; ++y) samples.insert(samples.end(), row.begin(), row.end());
  auto png = encode_png(make_image(PixelLayout::Rgba8, 23, 12, samples), PngSettings{true, 6});
  ASSERT_TRUE(png.ok());
  // Rows are 23 * 4 = 92 bytes.
  const auto types = filter_types(*png, 12, 23 * 4);
  ASSERT_EQ(types.size(), 12u);
  EXPECT_EQ(std::vector<uint8_t>(types.begin() + 1, types.end()), std::vector<uint8_t>(11, 2));
}

TEST(PngEncoder, TieBetweenUpAndSubGoesToSub) {
  // Second row: Up 46, Sub 46, Average 230, Paeth 52. First row (zeros above):
  // Sub and Paeth both 26, Paeth is later.
  auto png = encode_png(make_image(PixelLayout::L8, 2, 2, {250, 230, 20, 250}), PngSettings{true, 6});
  ASSERT_TRUE(png.ok());
  // The first row gets Paeth (4) and the second Sub (1).
  EXPECT_EQ(filter_types(*png, 2, 2), (std::vector<uint8_t>{4, 1}));
}

// Level 0 writes stored deflate blocks only: walk the stream block by block.
TEST(PngEncoder, LevelZeroWritesStoredBlocksOnly) {
  const uint32_t width = 200, height = 150;
  const Bytes samples = varied_samples(width, height, 3, 9);
  auto png = encode_png(make_image(PixelLayout::Rgb8, width, height, samples), PngSettings{true, 0});
  ASSERT_TRUE(png.ok());
  // 150 rows of 1 + 600 bytes give 90150 raw bytes; stored blocks add a little framing per block,
  // so the file must be larger than raw but less than 1% plus 200 bytes larger.
  const size_t raw = size_t{height} * (1 + width * 3);
  EXPECT_GT(png->size(), raw);
  EXPECT_LT(png->size(), raw + raw / 100 + 200);

  const Bytes stream = idat_stream(chunks_of(*png));
  ASSERT_GE(stream.size(), 6u);
  // The zlib header's two bytes, read big-endian, must be a multiple of 31.
  EXPECT_EQ((stream[0] << 8 | stream[1]) % 31, 0);
  EXPECT_EQ(stream[0] & 0x0F, 8);  // deflate
  size_t at = 2, data = 0;
  bool last = false;
  while (!last) {
    ASSERT_LE(at + 5, stream.size());
    const uint8_t header = stream[at];
    // Bit 0 of a block header marks the last block; bits 1 and 2 give the block type, 0 meaning
    // stored.
    last = header & 1;
    ASSERT_EQ((header >> 1) & 3, 0) << "block at " << at << " is not stored";
    // A stored block's header is padded to the byte, then LEN and NLEN.
    const unsigned len = stream[at + 1] | stream[at + 2] << 8;
    const unsigned nlen = stream[at + 3] | stream[at + 4] << 8;
    // NLEN must be the ones' complement of LEN.
    ASSERT_EQ(len ^ 0xFFFF, nlen);
    // A stored block ends on a byte boundary, so the next block's header starts at a whole byte.
    at += 5 + len;
    data += len;
  }
  // The stored data must total the raw filtered size exactly.
  EXPECT_EQ(data, raw);
  EXPECT_EQ(at + 4, stream.size());  // the Adler-32 ends the stream
}

TEST(PngEncoder, WriterErrors) {
  struct Case {
    const char* name;
    DecodedImage image;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", make_image(PixelLayout::L8, 0, 3, {}), "PNG image cannot be empty"});
  cases.push_back({"16-bit", make_image(PixelLayout::L16, 1, 1, {0, 0}), "PNG writer takes 8-bit samples only"});
  // The width is one past the 2147483647 limit the message names.
  cases.push_back({"wider than PNG allows", make_image(PixelLayout::L8, 0x80000000u, 1, {}),
                   "PNG image is 2147483648x1, but each side can be at most 2147483647"});
  // 2 x 2 RGB needs 12 bytes; 11 are given.
  cases.push_back({"short buffer", make_image(PixelLayout::Rgb8, 2, 2, Bytes(11)),
                   "pixel buffer does not match the image size"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto png = encode_png(c.image, PngSettings{});
    ASSERT_FALSE(png.ok());
    EXPECT_EQ(png.error().kind, ErrorKind::EncodeFailed);
    EXPECT_EQ(png.error().message, c.message);
  }
}

// The writer lends free buffer space through space() and space_left(), the caller fills it and
// commits with advance(), and flush() writes what remains; e.g. 5000 bytes give one chunk of 4096
// and one of 904, and an empty stream gives no chunk.
TEST(IdatWriter, CutsTheStreamIntoChunksOf4096) {
  struct Case {
    size_t stream;
    std::vector<size_t> chunks;
  };
  const std::vector<Case> cases = {
      {0, {}}, {1, {1}}, {4096, {4096}}, {8192, {4096, 4096}}, {8193, {4096, 4096, 1}}, {5000, {4096, 904}}};
  for (const auto& c : cases) {
    // Feeding pieces of 1, 1000 and 4096 bytes checks that the cut points do not depend on how the
    // stream arrives.
    for (size_t piece : {1u, 1000u, 4096u}) {
      SCOPED_TRACE(std::to_string(c.stream) + " bytes in pieces of " + std::to_string(piece));
      // The output starts with the PNG signature, so chunks_of can parse what the writer appends.
      Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
      Bytes stream;
      {
        IdatWriter writer(out);
        size_t left = c.stream;
        while (left > 0) {
          // Never asks for more than the writer's free space, so a piece can end exactly at a
          // chunk boundary and resume after it.
          const size_t n = std::min({piece, left, writer.space_left()});
          // Each byte is its stream position truncated to 8 bits, so a dropped or reordered byte
          // shows in the comparison.
          for (size_t i = 0; i < n; ++i) writer.space()[i] = static_cast<uint8_t>(stream.size() + i);
          stream.insert(stream.end(), writer.space(), writer.space() + n);
          writer.advance(n);
          left -= n;
        }
        // The inner block ends the writer's lifetime before out is parsed.
        writer.flush();
      }
      const auto chunks = chunks_of(out);
      std::vector<size_t> sizes;
      for (const auto& ch : chunks) {
        EXPECT_EQ(ch.type, "IDAT");
        sizes.push_back(ch.data.size());
      }
      EXPECT_EQ(sizes, c.chunks);
      EXPECT_EQ(idat_stream(chunks), stream);
    }
  }
}

}  // namespace
}  // namespace iw
