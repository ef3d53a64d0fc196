// The PNG decoder's own parts: the animation control scan and the byte budget.

#include "core/decode/png_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "decode_test_util.h"

namespace {

iw::Bytes chunk(const std::string& type, const iw::Bytes& body, bool good_crc = true) {
  iw::Bytes c;
  const uint32_t n = static_cast<uint32_t>(body.size());
  c.insert(c.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
  c.insert(c.end(), type.begin(), type.end());
  c.insert(c.end(), body.begin(), body.end());
  uint32_t crc = crc32(0, c.data() + 4, static_cast<uInt>(c.size() - 4));
  if (!good_crc) crc ^= 1;
  c.insert(c.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
  return c;
}

iw::Bytes actl(uint32_t frames, uint32_t plays) {
  return {uint8_t(frames >> 24), uint8_t(frames >> 16), uint8_t(frames >> 8), uint8_t(frames),
          uint8_t(plays >> 24),  uint8_t(plays >> 16),  uint8_t(plays >> 8),  uint8_t(plays)};
}

// rgb.png with `extra` inserted before its first IDAT (or after it).
iw::Bytes with_chunks(const iw::Bytes& extra, bool after_idat = false) {
  iw::Bytes png = iwtest::read_decode_fixture("rgb.png");
  const std::string text(png.begin(), png.end());
  size_t at = text.find("IDAT") - 4;
  if (after_idat) {
    const uint32_t n = uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
    at += 12 + n;
  }
  png.insert(png.begin() + static_cast<long>(at), extra.begin(), extra.end());
  return png;
}

TEST(PngAnimationControl, FrameAndPlayCountRules) {
  struct Case {
    const char* name;
    iw::Bytes data;
    bool animated;
  };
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

}  // namespace
