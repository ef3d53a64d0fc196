// The PNG decoder's own parts: the animation control scan, the iCCP and eXIf
// chunks it reads itself, and the byte budget.

#include "core/decode/png_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <optional>
#include <string>

#include "decode_test_util.h"

namespace {

// Lays out one PNG chunk: the body's length as four big-endian bytes, the type, the body, then the
// CRC of type and body. An 8-byte acTL body thus makes a 20-byte chunk.
iw::Bytes chunk(const std::string& type, const iw::Bytes& body, bool good_crc = true) {
  iw::Bytes c;
  const uint32_t n = static_cast<uint32_t>(body.size());
  c.insert(c.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
  c.insert(c.end(), type.begin(), type.end());
  c.insert(c.end(), body.begin(), body.end());
  // The CRC starts four bytes in, so that it covers the type and body but not the length field.
  uint32_t crc = crc32(0, c.data() + 4, static_cast<uInt>(c.size() - 4));
  // Flipping the lowest bit leaves a CRC that no longer matches the chunk, for the damaged-CRC
  // cases.
  if (!good_crc) crc ^= 1;
  c.insert(c.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
  return c;
}

// The acTL body is the frame count then the play count, each as four big-endian bytes, so actl(3,
// 0) gives 0,0,0,3,0,0,0,0.
iw::Bytes actl(uint32_t frames, uint32_t plays) {
  return {uint8_t(frames >> 24), uint8_t(frames >> 16), uint8_t(frames >> 8), uint8_t(frames),
          uint8_t(plays >> 24),  uint8_t(plays >> 16),  uint8_t(plays >> 8),  uint8_t(plays)};
}

// rgb.png with `extra` inserted before its first IDAT (or after it).
iw::Bytes with_chunks(const iw::Bytes& extra, bool after_idat = false) {
  iw::Bytes png = iwtest::read_decode_fixture("rgb.png");
  const std::string text(png.begin(), png.end());
  // The length field sits four bytes before the type, so `at` points at the start of the first
  // IDAT chunk and the insertion lands ahead of all of it.
  size_t at = text.find("IDAT") - 4;
  if (after_idat) {
    // Reads the IDAT's length. Twelve more bytes cover the length, type and CRC fields, so an IDAT
    // of 100 data bytes moves `at` forward by 112, just past that chunk.
    const uint32_t n = uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
    at += 12 + n;
  }
  png.insert(png.begin() + static_cast<long>(at), extra.begin(), extra.end());
  return png;
}

// The cases expect animation only from an acTL of exactly eight bytes with a good CRC, placed
// before the first IDAT, with a frame count from 1 to 2^31 - 1 and a play count below 2^31. A bad
// acTL does not stop a later good one from counting.
TEST(PngAnimationControl, FrameAndPlayCountRules) {
  struct Case {
    const char* name;
    iw::Bytes data;
    bool animated;
  };
  // Two acTL chunks back to back: the first declares zero frames and the second declares three.
  iw::Bytes invalid_then_valid = chunk("acTL", actl(0, 0));
  const iw::Bytes valid = chunk("acTL", actl(3, 0));
  invalid_then_valid.insert(invalid_then_valid.end(), valid.begin(), valid.end());
  const Case cases[] = {
      {"none", iwtest::read_decode_fixture("rgb.png"), false},
      {"one frame", with_chunks(chunk("acTL", actl(1, 0))), true},
      {"zero frames", with_chunks(chunk("acTL", actl(0, 0))), false},
      {"2^31 - 1 frames", with_chunks(chunk("acTL", actl(0x7FFFFFFF, 0))), true},
      {"2^31 frames", with_chunks(chunk("acTL", actl(0x80000000, 0))), false},
      {"2^31 - 1 plays", with_chunks(chunk("acTL", actl(2, 0x7FFFFFFF))), true},
      {"2^31 plays", with_chunks(chunk("acTL", actl(2, 0x80000000))), false},
      {"after the first IDAT", with_chunks(chunk("acTL", actl(2, 0)), true), false},
      {"damaged crc", with_chunks(chunk("acTL", actl(2, 0), false)), false},
      {"nine bytes", with_chunks(chunk("acTL", {0, 0, 0, 2, 0, 0, 0, 0, 0})), false},
      {"a later valid one", with_chunks(invalid_then_valid), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(iw::has_animation_control(c.data), c.animated);
  }
}

// An iCCP chunk body: `name`, its terminator, compression method 0 and
// `profile` deflated.
iw::Bytes iccp(const iw::Bytes& profile, const char* name = "icc") {
  // The name's bytes come first, then its zero terminator and compression method 0. With the
  // default name "icc", the method byte is at index 4 and the zlib stream starts at index 5.
  iw::Bytes body(name, name + std::strlen(name));
  body.insert(body.end(), {0, 0});
  // compressBound gives room for the worst case. compress then shrinks `size` to the number of
  // bytes it wrote, and only that many are appended.
  uLongf size = compressBound(static_cast<uLong>(profile.size()));
  iw::Bytes z(size);
  EXPECT_EQ(compress(z.data(), &size, profile.data(), static_cast<uLong>(profile.size())), Z_OK);
  body.insert(body.end(), z.begin(), z.begin() + static_cast<long>(size));
  return body;
}

// Holds what embedded_icc gave: a profile, an error, or neither when the PNG holds no usable
// profile.
struct Opened {
  std::optional<iw::Bytes> profile;
  std::optional<iw::CodecError> error;
};

// The default budget is the largest value, so no memory budget limits the read. A header that
// fails to read leaves both fields empty after the failure is recorded.
Opened profile_of(const iw::Bytes& png, uint64_t budget = UINT64_MAX) {
  auto opened = iw::open_png_decoder(png, budget);
  EXPECT_TRUE(opened) << "the header must read";
  if (!opened) return {};
  auto icc = opened->decoder->embedded_icc();
  if (!icc) return {std::nullopt, icc.error()};
  return {*icc, std::nullopt};
}

// The profile is the chunk's bytes inflated, whatever they hold (libpng checks
// profiles and drops those it dislikes); a chunk that cannot be inflated holds
// none.
TEST(PngProfile, InflatedChunkBytesAreTheProfile) {
  const iw::Bytes zeros(200, 0);
  // Two iCCP chunks whose profiles differ, 200 zeros then 50 sevens, so the result shows which of
  // the two was taken.
  iw::Bytes two = chunk("iCCP", iccp(zeros));
  const iw::Bytes second = chunk("iCCP", iccp(iw::Bytes(50, 7)));
  two.insert(two.end(), second.begin(), second.end());
  iw::Bytes damaged_stream = iccp(zeros);
  // Index 8 is the fourth byte of the zlib stream.
  damaged_stream[8] ^= 0xFF;
  iw::Bytes cut_stream = iccp(zeros);
  // Dropping six bytes removes the stream's four-byte Adler-32 check and the two bytes before it.
  cut_stream.resize(cut_stream.size() - 6);
  iw::Bytes method_1 = iccp(zeros);
  method_1[4] = 1;
  iw::Bytes trailing = iccp(zeros);
  trailing.insert(trailing.end(), {1, 2, 3});
  struct Case {
    const char* name;
    iw::Bytes png;
    std::optional<iw::Bytes> profile;
  };
  const Case cases[] = {
      {"none", iwtest::read_decode_fixture("rgb.png"), std::nullopt},
      {"200 zero bytes", with_chunks(chunk("iCCP", iccp(zeros))), zeros},
      {"bytes after the stream", with_chunks(chunk("iCCP", trailing)), zeros},
      {"the first of two", with_chunks(two), zeros},
      {"name of 79 bytes", with_chunks(chunk("iCCP", iccp(zeros, std::string(79, 'n').c_str()))), zeros},
      {"name of 80 bytes", with_chunks(chunk("iCCP", iccp(zeros, std::string(80, 'n').c_str()))), std::nullopt},
      {"empty name", with_chunks(chunk("iCCP", iccp(zeros, ""))), std::nullopt},
      {"compression method 1", with_chunks(chunk("iCCP", method_1)), std::nullopt},
      {"damaged stream", with_chunks(chunk("iCCP", damaged_stream)), std::nullopt},
      {"stream cut short", with_chunks(chunk("iCCP", cut_stream)), std::nullopt},
      {"damaged crc", with_chunks(chunk("iCCP", iccp(zeros), false)), std::nullopt},
      {"empty profile", with_chunks(chunk("iCCP", iccp({}))), std::nullopt},
      {"after the first IDAT", with_chunks(chunk("iCCP", iccp(zeros)), true), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Opened o = profile_of(c.png);
    // None of these cases is refused: a bad or misplaced chunk only leaves no profile.
    ASSERT_FALSE(o.error);
    EXPECT_EQ(o.profile, c.profile);
  }
}

// A 20'000'000-byte profile exceeds both the fixed cap and a 4'000'000-byte budget. With that
// budget it is refused rather than silently dropped, so the budget's error wins when both are
// exceeded.
TEST(PngProfile, InflatedSizeIsBoundedBeforeTheProfileIsMade) {
  // 20 MB of zeros deflate to about 20 KB.
  const iw::Bytes png = with_chunks(chunk("iCCP", iccp(iw::Bytes(20'000'000, 0))));
  // Past the fixed cap of ancillary chunks: dropped, as libpng drops it.
  Opened o = profile_of(png);
  EXPECT_FALSE(o.error);
  EXPECT_FALSE(o.profile);
  // Past the request's memory budget: refused.
  o = profile_of(png, 4'000'000);
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->kind, iw::CodecErrorKind::OverLimit);
  EXPECT_EQ(o.error->limit_issue, iw::LimitIssue::MemoryLimit);
  // Within both.
  o = profile_of(with_chunks(chunk("iCCP", iccp(iw::Bytes(3'000'000, 1)))), 4'000'000);
  ASSERT_TRUE(o.profile);
  EXPECT_EQ(o.profile->size(), 3'000'000u);
}

// eXIf with and without the "Exif\0\0" prefix some writers put in front.
TEST(PngExif, OrientationWithOrWithoutThePrefix) {
  // A big-endian TIFF header whose first directory, at offset 8, holds one entry: tag 0x0112
  // (orientation), type SHORT, count 1 and value 6, followed by a zero next-directory offset.
  const iw::Bytes tiff = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0};
  iw::Bytes prefixed = {'E', 'x', 'i', 'f', 0, 0};
  prefixed.insert(prefixed.end(), tiff.begin(), tiff.end());
  for (const auto& [name, body] : {std::pair{"bare", tiff}, std::pair{"prefixed", prefixed}}) {
    SCOPED_TRACE(name);
    auto opened = iw::open_png_decoder(with_chunks(chunk("eXIf", body)), UINT64_MAX);
    ASSERT_TRUE(opened);
    auto orientation = opened->decoder->stored_orientation();
    ASSERT_TRUE(orientation);
    // Mapping the stored orientation back to its Exif number must give the 6 written in the entry,
    // with or without the prefix.
    EXPECT_EQ(iw::ORIENTATION_TO_EXIF[*orientation], 6);
  }
}

}  // namespace
