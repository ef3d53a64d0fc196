// The decoding layer's error texts and the whole-image read.

#include "core/decode/raster_decoder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using iw::CodecError;
using iw::CodecErrorKind;
using iw::CodecFormat;
using iw::ErrorKind;

// Builds a CodecError of the given kind with an optional format and detail; every other field
// keeps its default.
CodecError make(CodecErrorKind kind, std::optional<CodecFormat> format = std::nullopt,
                std::optional<std::string> detail = std::nullopt) {
  CodecError e;
  e.kind = kind;
  e.codec_format = format;
  e.detail = std::move(detail);
  return e;
}

// Builds a BadParameter error with no format. `what` and `what2` fill the blanks of the message,
// as in the CICP mismatch row, where "A" and "B" become "The color space A does not match the
// expected B".
CodecError parameter(iw::ParameterIssue issue, std::string what = {}, std::string what2 = {},
                     std::optional<std::string> detail = std::nullopt) {
  CodecError e = make(CodecErrorKind::BadParameter, std::nullopt, std::move(detail));
  e.parameter_issue = issue;
  e.what = std::move(what);
  e.what2 = std::move(what2);
  return e;
}

// Builds a NotSupported error; `what` names the colour type, layout, colour space or feature that
// the message mentions.
CodecError unsupported(iw::UnsupportedIssue issue, std::optional<CodecFormat> format,
                       std::string what = {}) {
  CodecError e = make(CodecErrorKind::NotSupported, format);
  e.unsupported_issue = issue;
  e.what = std::move(what);
  return e;
}

// Each row pins one branch of the mapping. BadData, parameter issues and I/O errors become
// DecodeFailed, EncodeFailure becomes EncodeFailed, limits become LimitExceeded and NotSupported
// becomes UnsupportedFormat. Detail is joined to a decode message with ": " but to an encode or
// parameter message with a newline, and a missing format reads `Unknown` only when there is detail
// to show.
TEST(CoreErrorFromCodecError, EveryRowOfTheMessageTable) {
  struct Case {
    const char* name;
    CodecError error;
    ErrorKind kind;
    std::string message;
  };
  using P = iw::ParameterIssue;
  using U = iw::UnsupportedIssue;
  const Case cases[] = {
      {"bad data with detail", iw::bad_data(CodecFormat::Png, "CRC error"), ErrorKind::DecodeFailed,
       "Format error decoding Png: CRC error"},
      {"bad data, detail, no format", make(CodecErrorKind::BadData, std::nullopt, "x"),
       ErrorKind::DecodeFailed, "Format error decoding `Unknown`: x"},
      {"bad data bare", make(CodecErrorKind::BadData), ErrorKind::DecodeFailed, "Format error"},
      {"bad data format only", make(CodecErrorKind::BadData, CodecFormat::WebP), ErrorKind::DecodeFailed,
       "Format error decoding WebP"},
      {"encode with detail", make(CodecErrorKind::EncodeFailure, CodecFormat::Gif, "why"),
       ErrorKind::EncodeFailed, "Format error encoding Gif:\nwhy"},
      {"encode bare", make(CodecErrorKind::EncodeFailure, CodecFormat::Tiff), ErrorKind::EncodeFailed,
       "Format error encoding Tiff"},
      {"dimension mismatch", parameter(P::DimensionMismatch), ErrorKind::DecodeFailed,
       "The Image's dimensions are either too small or too large"},
      {"failed already", parameter(P::FailedAlready), ErrorKind::DecodeFailed,
       "The end the image stream has been reached due to a previous error"},
      {"rgb cicp", parameter(P::RgbCicpRequired, "(2, 2, 0)"), ErrorKind::DecodeFailed,
       "The CICP (2, 2, 0) can not be used for RGB images"},
      {"generic", parameter(P::Generic, "stride"), ErrorKind::DecodeFailed,
       "The parameter is malformed: stride"},
      {"no more data", parameter(P::NoMoreData), ErrorKind::DecodeFailed,
       "The end of the image has been reached"},
      {"cicp mismatch", parameter(P::CicpMismatch, "A", "B"), ErrorKind::DecodeFailed,
       "The color space A does not match the expected B"},
      {"parameter with detail", parameter(P::NoMoreData, {}, {}, "more"), ErrorKind::DecodeFailed,
       "The end of the image has been reached\nmore"},
      {"size limit", iw::over_limit(iw::LimitIssue::SizeLimit), ErrorKind::LimitExceeded,
       "Image size exceeds limit"},
      {"memory limit", iw::over_limit(iw::LimitIssue::MemoryLimit), ErrorKind::LimitExceeded,
       "Memory limit exceeded"},
      {"unsupported limits", iw::over_limit(iw::LimitIssue::UnsupportedLimits), ErrorKind::LimitExceeded,
       "The following strict limits are specified but not supported by the opertation: "},
      {"colour type", unsupported(U::Color, CodecFormat::Tiff, "L32F"), ErrorKind::UnsupportedFormat,
       "The encoder or decoder for Tiff does not support the color type `L32F`"},
      {"texel layout", unsupported(U::Layout, std::nullopt, "Rgb32F"), ErrorKind::UnsupportedFormat,
       "Converting with the texel memory layout Rgb32F is not supported"},
      {"colour space", unsupported(U::ColorSpace, std::nullopt, "Lab"), ErrorKind::UnsupportedFormat,
       "The colorimetric interpretation of a CICP color space is not supported for `Lab`"},
      {"format unknown", unsupported(U::Format, std::nullopt), ErrorKind::UnsupportedFormat,
       "The image format could not be determined"},
      {"format", unsupported(U::Format, CodecFormat::Avif), ErrorKind::UnsupportedFormat,
       "The image format Avif is not supported"},
      {"feature, no format", unsupported(U::Feature, std::nullopt, "tiles"), ErrorKind::UnsupportedFormat,
       "The decoder does not support the format feature tiles"},
      {"feature", iw::unsupported_feature(CodecFormat::Avif, "Grid-based AVIF collage is not supported"),
       ErrorKind::UnsupportedFormat,
       "The decoder for Avif does not support the format features Grid-based AVIF collage is not "
       "supported"},
      {"io", iw::io_error("failed to fill whole buffer"), ErrorKind::DecodeFailed,
       "failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The message is compared whole, so any change in wording fails here.
    const iw::CoreError e = iw::core_error_from_codec_error(c.error);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.message, c.message);
  }
}

// A decoder whose answers a test chooses; read_pixels writes only the first byte.
class FakeDecoder : public iw::RasterDecoder {
 public:
  // `bytes` is returned as the buffer size the decoder asks for, independent of width, height and
  // layout. `writes_all` is what writes_every_byte reports.
  FakeDecoder(uint32_t w, uint32_t h, iw::PixelLayout layout, uint64_t bytes, bool writes_all)
      : w_(w), h_(h), layout_(layout), bytes_(bytes), writes_all_(writes_all) {}
  std::pair<uint32_t, uint32_t> size() const override { return {w_, h_}; }
  iw::PixelLayout layout() const override { return layout_; }
  uint64_t byte_count() const override { return bytes_; }
  // Uses the shared width-and-height check, as a real decoder would.
  iw::CodecStatus apply_limits(const iw::DecoderLimits& limits) override {
    return iw::check_size_limits(limits, w_, h_);
  }
  bool writes_every_byte() const override { return writes_all_; }
  iw::CodecStatus read_pixels(std::span<uint8_t> out) override {
    // Leaves the rest of the buffer as read_decoded_image handed it over, which is what the
    // zero-fill test inspects.
    if (!out.empty()) out[0] = 7;
    return true;
  }

 private:
  uint32_t w_, h_;
  iw::PixelLayout layout_;
  uint64_t bytes_;
  bool writes_all_;
};

TEST(ReadDecodedImage, BufferIsZeroFilledUnlessTheDecoderWritesItAll) {
  // 3 by 2 pixels of Rgb16 take 3 × 2 × 3 channels × 2 bytes = 36 bytes, the count the fake
  // reports. It claims not to write every byte, so the buffer must come already zeroed.
  auto image = iw::read_decoded_image(std::make_unique<FakeDecoder>(3, 2, iw::PixelLayout::Rgb16, 36, false));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->layout, iw::PixelLayout::Rgb16);
  EXPECT_EQ(image->width, 3u);
  EXPECT_EQ(image->height, 2u);
  ASSERT_EQ(image->pixels.size(), 36u);
  EXPECT_EQ(image->pixels.data()[0], 7);
  // Byte 0 holds the 7 from read_pixels, and all 35 other bytes must still be zero.
  for (size_t i = 1; i < 36; ++i) EXPECT_EQ(image->pixels.data()[i], 0) << i;
}

TEST(ReadDecodedImage, RefusesAHugeOrShortBuffer) {
  // A byte count of 2^63, one past INT64_MAX, is refused as a memory limit instead of being
  // allocated.
  auto huge = iw::read_decoded_image(
      std::make_unique<FakeDecoder>(3, 2, iw::PixelLayout::Rgb8, uint64_t{INT64_MAX} + 1, true));
  ASSERT_FALSE(huge);
  EXPECT_EQ(iw::core_error_from_codec_error(huge.error()).message, "Memory limit exceeded");

  // 3 by 2 Rgb8 needs 18 bytes, so a decoder that reports 17 is refused with the
  // dimension-mismatch message.
  auto short_buffer = iw::read_decoded_image(std::make_unique<FakeDecoder>(3, 2, iw::PixelLayout::Rgb8, 17, true));
  ASSERT_FALSE(short_buffer);
  EXPECT_EQ(iw::core_error_from_codec_error(short_buffer.error()).message,
            "The Image's dimensions are either too small or too large");
}

TEST(RasterDecoder, ByteCountSaturatesOnOverflowOnly) {
  // 65535 x 65535 Rgba32F fits easily; only sides near 2^32 overflow 64 bits.
  FakeDecoder big(65535, 65535, iw::PixelLayout::Rgba32F, 0, true);
  // The qualified call reaches the base byte_count, which works from size and layout rather than
  // the fake's override that returns `bytes`. 65535 × 65535 × 16 is about 6.9 × 10^10, far below
  // 2^64.
  EXPECT_EQ(big.RasterDecoder::byte_count(), uint64_t{65535} * 65535 * 16);
  FakeDecoder widest(UINT32_MAX, UINT32_MAX, iw::PixelLayout::Rgba32F, 0, true);
  // UINT32_MAX squared times 16 is about 2^68, past 64 bits, so the count saturates at UINT64_MAX
  // instead of wrapping.
  EXPECT_EQ(widest.RasterDecoder::byte_count(), UINT64_MAX);
}

TEST(RasterDecoder, SizeLimitsRefuseWidthThenHeight) {
  iw::DecoderLimits limits;
  // Default limits refuse neither side of a 10 by 10 image.
  EXPECT_TRUE(iw::check_size_limits(limits, 10, 10));
  limits.max_width = 9;
  EXPECT_FALSE(iw::check_size_limits(limits, 10, 10));
  // A maximum equal to the side passes, so only the height of 10 against a limit of 9 fails here,
  // and that refusal reads as the size-limit message.
  limits.max_width = 10;
  limits.max_height = 9;
  auto r = iw::check_size_limits(limits, 10, 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(iw::core_error_from_codec_error(r.error()).message, "Image size exceeds limit");
}

}  // namespace
