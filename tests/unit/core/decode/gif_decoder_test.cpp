// Our GIF decoder on hand-made streams: LZW corner cases and the memory limits.

#include "core/decode/gif_decoder.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/decode/decode_image.h"
#include "decode_test_util.h"

namespace {

using iw::InputFormat;

// A GIF89a with a 2-colour global table (black, white), one image descriptor
// and the given LZW data (minimum code size 2, one sub-block).
iw::Bytes gif(uint16_t sw, uint16_t sh, uint16_t left, uint16_t top, uint16_t fw, uint16_t fh,
              const iw::Bytes& lzw, bool interlaced = false) {
  iw::Bytes g;
  auto add = [&g](std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) g.push_back(b);
  };
  auto add16 = [&g](uint16_t v) {
    g.push_back(uint8_t(v));
    g.push_back(uint8_t(v >> 8));
  };
  add({'G', 'I', 'F', '8', '9', 'a'});
  add16(sw);
  add16(sh);
  add({0x80, 0, 0, 0, 0, 0, 255, 255, 255, 0x2C});  // 2-colour table, then the image
  add16(left);
  add16(top);
  add16(fw);
  add16(fh);
  add({uint8_t(interlaced ? 0x40 : 0), 2, uint8_t(lzw.size())});
  for (uint8_t b : lzw) g.push_back(b);
  add({0, 0x3B});  // block terminator, trailer
  return g;
}

iw::Result<iw::DecodedInput> decode(const iw::Bytes& data, bool with_pixels,
                                    iw::ResolvedLimits limits = iwtest::all_formats_limits()) {
  return iw::decode_image(data, InputFormat::Gif, limits, with_pixels);
}

TEST(GifDecoder, CodeNotYetInTheTableRepeatsThePreviousString) {
  // clear, 1, 6 (= "1" + "1", defined by this very code), end: three white pixels.
  auto r = decode(gif(3, 1, 0, 0, 3, 1, {0x8C, 0x0B}), true);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->image->layout, iw::PixelLayout::Rgb8);  // all opaque
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(r->image->pixels.data()[i], 255) << i;
}

TEST(GifDecoder, DataEndingEarlyLeavesTheRestTransparent) {
  // clear, 1, end: one white pixel of a 2 x 2 frame.
  auto r = decode(gif(2, 2, 0, 0, 2, 2, {0x4C, 0x01}), true);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->image->layout, iw::PixelLayout::Rgba8);
  const uint8_t want[16] = {255, 255, 255, 255};
  EXPECT_EQ(std::memcmp(r->image->pixels.data(), want, 16), 0);
}

TEST(GifDecoder, FrameOutsideTheScreenIsClipped) {
  // A 2 x 1 frame at (1, 0) on a 2 x 1 screen: only its first pixel shows.
  // clear, 1, 1, end.
  auto r = decode(gif(2, 1, 1, 0, 2, 1, {0x4C, 0x5A}), true);
  ASSERT_TRUE(r) << r.error().message;
  const uint8_t want[8] = {0, 0, 0, 0, 255, 255, 255, 255};
  EXPECT_EQ(std::memcmp(r->image->pixels.data(), want, 8), 0);
}

TEST(GifDecoder, FrameMemoryLimits) {
  struct Case {
    const char* name;
    uint16_t fw, fh;
    iw::AnimatedPolicy policy;
    bool with_pixels;
    uint64_t memory;
    const char* message;  // null: decodes
    iw::ErrorKind kind;
  };
  using P = iw::AnimatedPolicy;
  const Case cases[] = {
      // 7072 x 7072 indices pass the decoder's own limit of 50,000,000 bytes.
      {"indices over the limit in the pre-scan", 7072, 7072, P::Reject, false, iw::kUnlimited,
       "Memory limit reached", iw::ErrorKind::DecodeFailed},
      {"indices within it", 3600, 3600, P::Reject, false, iw::kUnlimited, nullptr, iw::ErrorKind::Internal},
      {"rgba over it", 3600, 3600, P::FirstFrame, true, iw::kUnlimited,
       "Format error decoding Gif: Memory limit reached", iw::ErrorKind::DecodeFailed},
      {"frame beyond the screen within the budget", 10, 10, P::FirstFrame, true, 400, nullptr,
       iw::ErrorKind::Internal},
      {"frame beyond the screen over the budget", 10, 10, P::FirstFrame, true, 399, "Memory limit exceeded",
       iw::ErrorKind::LimitExceeded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto limits = iwtest::all_formats_limits();
    limits.animated = c.policy;
    limits.limitAllocatorMemoryBytes = c.memory;
    // clear, 1, end on a 1 x 1 screen.
    auto r = decode(gif(1, 1, 0, 0, c.fw, c.fh, {0x4C, 0x01}), c.with_pixels, limits);
    ASSERT_EQ(r.ok(), c.message == nullptr) << (r ? "" : r.error().message);
    if (!c.message) continue;
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(GifDecoder, PreScanErrorsTexts) {
  struct Case {
    iw::GifError error;
    const char* text;
  };
  const Case cases[] = {
      {{iw::GifErrorKind::OutOfMemory, {}}, "Out of Memory"},
      {{iw::GifErrorKind::MemoryLimit, {}}, "Memory limit reached"},
      {{iw::GifErrorKind::DecoderNotFound, {}}, "Decoder Not Found"},
      {{iw::GifErrorKind::EndCodeNotFound, {}}, "End-Code Not Found"},
      {{iw::GifErrorKind::UnexpectedEof, {}}, "Unexpected End of File"},
      {{iw::GifErrorKind::InvalidCode, {}}, "invalid code in LZW stream"},
      {{iw::GifErrorKind::Format, "file does not contain any image data"}, "file does not contain any image data"},
      {{iw::GifErrorKind::Io, "broken pipe"}, "broken pipe"},
  };
  for (const auto& c : cases) {
    const iw::CoreError e = iw::decode_error_from_gif(c.error);
    EXPECT_EQ(e.kind, iw::ErrorKind::DecodeFailed);
    EXPECT_EQ(e.message, c.text);
  }
}

}  // namespace
