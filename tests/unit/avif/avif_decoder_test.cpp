/*
 * Tests open_avif_decoder and the RasterDecoder it returns, mostly on fixture files. decode() is
 * the shared path: open, take size and layout, read pixels into a byte buffer and widen it to
 * uint16 samples. Decoded pixels are compared with reference PAM files within a tolerance.
 * Metadata must come from headers alone, and patched fixtures must fail with a given ErrorKind and
 * message. Truncated or byte-damaged files must end in one of the decoding error kinds. The
 * remaining tests cover apply_limits, byte_count, read_pixels' buffer checks and
 * avif_error_to_codec_error's mapping.
 */
#include "avif/avif_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "avif_test_util.h"

namespace iw {
namespace {

using avif_test::find;
using avif_test::fixture;
using avif_test::patch;
using avif_test::read_pam;

// Text for assertion messages; "(opened)" when the call succeeded.
std::string message_of(const Result<std::unique_ptr<RasterDecoder>>& r) {
  return r.ok() ? "(opened)" : r.error().message;
}

struct Decoded {
  uint32_t width = 0, height = 0;
  PixelLayout layout = PixelLayout::Rgb8;
  // For 16-bit layouts the buffer's bytes are copied in native byte order, two per sample.
  std::vector<uint16_t> samples;  // 8-bit or 16-bit values
};

Decoded decode(const Bytes& file) {
  Decoded d;
  auto opened = open_avif_decoder(file, UINT64_MAX, AnimatedPolicy::FirstFrame);
  EXPECT_TRUE(opened.ok()) << message_of(opened);
  // On failure the empty Decoded comes back with size 0 x 0; the failure is already recorded
  // above.
  if (!opened.ok()) return d;
  RasterDecoder& dec = **opened;
  std::tie(d.width, d.height) = dec.size();
  d.layout = dec.layout();
  std::vector<uint8_t> buffer(dec.byte_count());
  auto read = dec.read_pixels(buffer);
  EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error().detail.value_or(""));
  // An 8-bit layout gives one sample per byte; otherwise memcpy fills buffer.size() / 2 uint16
  // values.
  if (layout_is_8bit(d.layout)) {
    d.samples.assign(buffer.begin(), buffer.end());
  } else {
    d.samples.resize(buffer.size() / 2);
    std::memcpy(d.samples.data(), buffer.data(), buffer.size());
  }
  return d;
}

// The reference decodes are avifdec's (bilinear chroma, 16-bit output).
// Tolerances are in steps of the coded depth: both sides round, and the
// grey path truncates g16 to eight bits.
struct PixelCase {
  const char* name;
  PixelLayout layout;
  unsigned depth;
  double tolerance;
  bool premultiplied = false;
};

TEST(AvifDecoder, PixelsMatchAnIndependentDecoder) {
  const PixelCase cases[] = {
      {"rgb8_420_full_bt601", PixelLayout::Rgb8, 8, 1},
      {"rgb8_422_limited_bt709", PixelLayout::Rgb8, 8, 1},
      {"rgb8_444_limited_bt2020", PixelLayout::Rgb8, 8, 1},
      {"rgb8_420_full_unspec", PixelLayout::Rgb8, 8, 1},
      {"rgb8_420_limited_smpte240", PixelLayout::Rgb8, 8, 1},
      {"rgb8_444_full_fcc", PixelLayout::Rgb8, 8, 1},
      {"rgb8_444_full_ycgco", PixelLayout::Rgb8, 8, 1},
      {"rgb8_444_full_identity", PixelLayout::Rgb8, 8, 1},
      {"rgb8_444_limited_identity", PixelLayout::Rgb8, 8, 1},
      {"rgb10_420_full_bt709", PixelLayout::Rgb16, 10, 1},
      {"rgb10_444_limited_bt601", PixelLayout::Rgb16, 10, 1},
      {"rgb10_420_full_ycgco", PixelLayout::Rgb16, 10, 1},
      {"rgb12_444_full_bt2020", PixelLayout::Rgb16, 12, 1},
      {"rgb12_422_limited_bt709", PixelLayout::Rgb16, 12, 1},
      {"gray8_full", PixelLayout::L8, 8, 1},
      {"gray8_limited", PixelLayout::L8, 8, 1},
      {"gray10_limited", PixelLayout::L16, 10, 1},
      {"gray12_full", PixelLayout::L16, 12, 1},
      {"rgba8_420_full", PixelLayout::Rgba8, 8, 1},
      {"rgba8_444_limited", PixelLayout::Rgba8, 8, 1},
      {"rgba8_420_premultiplied", PixelLayout::Rgba8, 8, 2, true},
      {"rgba10_444_full", PixelLayout::Rgba16, 10, 1},
      {"rgba12_420_premultiplied", PixelLayout::Rgba16, 12, 1, true},
      {"graya8_full", PixelLayout::Rgba8, 8, 1},
  };
  for (const PixelCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = decode(fixture(std::string(c.name) + ".avif"));
    const avif_test::Pam ref = read_pam(std::string(c.name) + ".pam");
    ASSERT_EQ(d.layout, c.layout);
    ASSERT_EQ(d.width, ref.width);
    ASSERT_EQ(d.height, ref.height);
    ASSERT_EQ(ref.maxval, 65535u);
    const unsigned channels = layout_channels(d.layout);
    // Largest code value at the coded depth, e.g. 1023 at 10 bits.
    const double max = (1 << c.depth) - 1;
    // 8-bit output is already in 8-bit steps. 16-bit output and the references span 0..65535, so
    // one coded step is 65535 / max, about 64.06 at 10 bits.
    const double ours_step = layout_is_8bit(d.layout) ? 1.0 : 65535.0 / max;
    const double ref_step = 65535.0 / max;
    double worst = 0;
    for (size_t p = 0; p < size_t{d.width} * d.height; ++p) {
      for (unsigned ch = 0; ch < channels; ++ch) {
        // Grey references come as RGB; the first sample stands for the grey.
        double ours = d.samples[p * channels + ch] / ours_step;
        // ref.depth is the reference's sample count per pixel; for grey that is three, and channel
        // 0 is compared with our single channel.
        double theirs = ref.samples[p * ref.depth + ch] / ref_step;
        if (c.premultiplied && ch < 3) {
          // Un-premultiplying magnifies rounding by max / alpha; compare the
          // colours multiplied by their alpha again.
          ours *= d.samples[p * channels + 3] / ours_step / max;
          theirs *= ref.samples[p * ref.depth + 3] / ref_step / max;
        }
        worst = std::max(worst, std::abs(ours - theirs));
      }
    }
    // worst is the largest difference over every sample and channel.
    EXPECT_LE(worst, c.tolerance);
  }
}

TEST(AvifDecoder, MetadataWithoutDecodingAFrame) {
  struct Case {
    const char* name;
    uint32_t width, height;
    PixelLayout layout;
  };
  const Case cases[] = {
      {"rgb8_420_full_bt601", 33, 21, PixelLayout::Rgb8},   {"rgb10_420_full_bt709", 33, 21, PixelLayout::Rgb16},
      {"rgb12_444_full_bt2020", 33, 21, PixelLayout::Rgb16}, {"gray8_full", 33, 21, PixelLayout::L8},
      {"gray12_full", 33, 21, PixelLayout::L16},             {"rgba8_420_full", 33, 21, PixelLayout::Rgba8},
      {"rgba10_444_full", 33, 21, PixelLayout::Rgba16},      {"graya8_full", 33, 21, PixelLayout::Rgba8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = fixture(std::string(c.name) + ".avif");
    // Spoil every item's frame data after its temporal delimiter and
    // sequence header OBUs: the facts must still come, since no frame is
    // decoded for them.
    const std::string_view td_then_header("\x12\x00\x0a", 3);
    // Starts at the first match after the mdat type and walks to the end of the file, one item at
    // a time.
    for (size_t at = find(file, td_then_header, find(file, "mdat")); at < file.size();) {
      // The byte after the match is the sequence header OBU's one-byte size, so frame is the first
      // byte after that header.
      const size_t frame = at + 4 + file[at + 3];
      auto next = std::search(file.begin() + static_cast<ptrdiff_t>(frame), file.end(), td_then_header.begin(),
                              td_then_header.end());
      // Flips every byte up to the next item's match, or to the end of the file for the last item.
      for (auto it = file.begin() + static_cast<ptrdiff_t>(frame); it != next; ++it) *it ^= 0x5A;
      at = static_cast<size_t>(next - file.begin());
    }
    auto opened = open_avif_decoder(file, UINT64_MAX, AnimatedPolicy::Reject);
    ASSERT_TRUE(opened.ok()) << message_of(opened);
    RasterDecoder& dec = **opened;
    EXPECT_EQ(dec.size(), std::make_pair(c.width, c.height));
    EXPECT_EQ(dec.layout(), c.layout);
    auto orientation = dec.stored_orientation();
    ASSERT_TRUE(orientation.ok());
    // None of these fixtures may yield an orientation or an ICC profile.
    EXPECT_EQ(*orientation, 0);
    auto icc = dec.embedded_icc();
    ASSERT_TRUE(icc.ok());
    EXPECT_FALSE(icc->has_value());
    // No row padding: the count is exactly width x height x bytes per pixel.
    EXPECT_EQ(dec.byte_count(), uint64_t{c.width} * c.height * layout_bytes_per_pixel(c.layout));
  }
}

struct FaultCase {
  const char* name;
  const char* file;
  std::string_view old_bytes, new_bytes;  // patched at the first match of old_bytes
  AnimatedPolicy policy;
  ErrorKind kind;
  std::string message;
};

TEST(AvifDecoder, ContainerFaultsGiveTheirReplies) {
  const std::string format = "Format error decoding Avif: ";
  const std::string feature = "The decoder for Avif does not support the format features ";
  const auto reject = AnimatedPolicy::Reject, first = AnimatedPolicy::FirstFrame;
  const FaultCase cases[] = {
      {"first box not ftyp", "rgb8_420_full_bt601.avif", "ftyp", "free", first, ErrorKind::DecodeFailed,
       format + "'ftyp' box must occur first"},
      {"ftyp too small", "rgb8_420_full_bt601.avif", std::string_view("\0\0\0\x20" "ftyp", 8),
       std::string_view("\0\0\0\x0c" "ftyp", 8), first, ErrorKind::DecodeFailed, format + "invalid ftyp size"},
      {"other major brand", "rgb8_420_full_bt601.avif", "ftypavif", "ftypmif1", first, ErrorKind::DecodeFailed,
       format + "ftyp must be 'avif'"},
      {"no meta", "rgb8_420_full_bt601.avif", "meta", "mett", first, ErrorKind::DecodeFailed, format + "missing meta"},
      {"second meta", "rgb8_420_full_bt601.avif", "mdat", "meta", first, ErrorKind::DecodeFailed,
       format + "There should be zero or one meta boxes per ISO 14496-12:2015 \xC2\xA7 8.11.1.1"},
      {"primary not av01", "rgb8_420_full_bt601.avif", "av01Color", "av02Color", first, ErrorKind::DecodeFailed,
       format + "primary_item_id type is not av01"},
      {"no mdat", "rgb8_420_full_bt601.avif", "mdat", "free", first, ErrorKind::DecodeFailed,
       format + "iloc contains an extent that is not in mdat"},
      {"grid", "grid.avif", "", "", first, ErrorKind::UnsupportedFormat,
       feature + "Grid-based AVIF collage is not supported"},
      {"image sequence, first frame", "animated.avif", "", "", first, ErrorKind::UnsupportedFormat,
       feature + "Animated AVIF is not supported. Please use real AV1 videos instead."},
      {"image sequence, reject", "animated.avif", "", "", reject, ErrorKind::Animated, "input is an animated AVIF"},
      {"avis among the brands, reject", "animated.avif", "ftypavis", "ftypavif", reject, ErrorKind::Animated,
       "input is an animated AVIF"},
      {"alpha of another size", "rgba8_420_full.avif", "\x0a\x06\x18\x15\x20", "\x0a\x06\x18\x15\x1f", first,
       ErrorKind::UnsupportedFormat, feature + "alpha image size doesn't match the primary image"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = fixture(c.file);
    // An empty old_bytes leaves the fixture unchanged.
    if (!c.old_bytes.empty()) patch(file, find(file, c.old_bytes), c.old_bytes, c.new_bytes);
    auto opened = open_avif_decoder(file, UINT64_MAX, c.policy);
    ASSERT_FALSE(opened.ok());
    // DecodeFailed messages carry the format prefix and UnsupportedFormat ones the feature prefix;
    // Animated has no prefix.
    EXPECT_EQ(opened.error().kind, c.kind);
    EXPECT_EQ(opened.error().message, c.message);
  }
}

TEST(AvifDecoder, AvisAmongTheBrandsDecodesAsAStillUnderFirstFrame) {
  Bytes file = fixture("animated.avif");
  // Offset 4 holds ftyp's type, so this changes only the major brand; under FirstFrame the file
  // then decodes as one still.
  patch(file, 4, "ftypavis", "ftypavif");
  const Decoded d = decode(file);
  EXPECT_EQ(d.width, 33u);
  EXPECT_EQ(d.height, 21u);
  EXPECT_EQ(d.samples.size(), 33u * 21u * layout_channels(d.layout));
}

TEST(AvifDecoder, AlphaOfAnotherAuxiliaryTypeIsNoAlpha) {
  Bytes file = fixture("rgba8_420_full.avif");
  // Once the auxC type no longer names alpha, the second item is ignored and the image comes out
  // as Rgb8.
  patch(file, find(file, "auxiliary:alpha"), "auxiliary:alpha", "auxiliary:depth");
  const Decoded d = decode(file);
  EXPECT_EQ(d.layout, PixelLayout::Rgb8);
}

TEST(AvifDecoder, EveryTruncationFailsCleanly) {
  for (const char* name : {"rgba8_420_premultiplied.avif", "rgb10_420_full_bt709.avif"}) {
    SCOPED_TRACE(name);
    const Bytes file = fixture(name);
    // A prefix either fails to open with a decoding error kind, or opens on complete headers and
    // must then fail in read_pixels.
    for (size_t n = 0; n < file.size(); ++n) {
      const Bytes prefix(file.begin(), file.begin() + static_cast<ptrdiff_t>(n));
      auto opened = open_avif_decoder(prefix, UINT64_MAX, AnimatedPolicy::Reject);
      if (opened.ok()) {
        std::vector<uint8_t> buffer((*opened)->byte_count());
        EXPECT_FALSE((*opened)->read_pixels(buffer).ok()) << "prefix of " << n << " bytes decoded";
      } else {
        EXPECT_TRUE(opened.error().kind == ErrorKind::DecodeFailed ||
                    opened.error().kind == ErrorKind::UnsupportedFormat)
            << n << ": " << opened.error().message;
      }
    }
  }
}

TEST(AvifDecoder, DamagedHeadersFailCleanly) {
  // Every byte of the boxes before the image data, set to 0 and to 255: the
  // result is an image or one of the decoding errors, never a crash.
  const Bytes file = fixture("rgba8_420_premultiplied.avif");
  // find gives the position of the mdat type, so 4 more reaches the first payload byte; every byte
  // before it is damaged in turn.
  const size_t data_start = find(file, "mdat") + 4;
  for (size_t at = 0; at < data_start; ++at) {
    for (uint8_t value : {uint8_t{0}, uint8_t{255}}) {
      Bytes damaged = file;
      damaged[at] = value;
      auto opened = open_avif_decoder(damaged, UINT64_MAX, AnimatedPolicy::FirstFrame);
      if (!opened.ok()) {
        EXPECT_TRUE(opened.error().kind == ErrorKind::DecodeFailed ||
                    opened.error().kind == ErrorKind::UnsupportedFormat)
            << at << ": " << opened.error().message;
        continue;
      }
      // Skips reads above 64 MiB (1 << 26 bytes) that a damaged size would ask for.
      if ((*opened)->byte_count() > (uint64_t{1} << 26)) continue;  // a damaged size, too big to bother
      std::vector<uint8_t> buffer((*opened)->byte_count());
      auto read = (*opened)->read_pixels(buffer);
      if (!read.ok()) {
        EXPECT_TRUE(read.error().kind == CodecErrorKind::BadData || read.error().kind == CodecErrorKind::NotSupported)
            << at;
      }
    }
  }
}

TEST(AvifDecoder, AnItemWithoutAFrameIsTryAgain) {
  // Cut the primary item's extent after its temporal delimiter and sequence
  // header OBUs (2 + 11 bytes): probing succeeds, dav1d hands out no picture.
  Bytes file = fixture("rgb8_420_full_bt601.avif");
  const size_t length_at = find(file, "iloc") + 4 + 4 + 2 + 2 + 2 + 2 + 2 + 4;
  const std::string old(reinterpret_cast<const char*>(&file[length_at]), 4);
  // Sets the item's length to 13, the 2 + 11 bytes kept, written big-endian.
  patch(file, length_at, old, std::string_view("\0\0\0\x0d", 4));
  auto opened = open_avif_decoder(file, UINT64_MAX, AnimatedPolicy::FirstFrame);
  ASSERT_TRUE(opened.ok()) << message_of(opened);
  std::vector<uint8_t> buffer((*opened)->byte_count());
  auto read = (*opened)->read_pixels(buffer);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, CodecErrorKind::BadData);
  // dav1d's "Try again" for a missing picture reaches the caller as BadData.
  EXPECT_EQ(read.error().detail, "dav1d error (Try again)");
}

TEST(AvifDecoder, ApplyLimitsBoundsOnlyWidthAndHeight) {
  auto opened = open_avif_decoder(fixture("rgb8_420_full_bt601.avif"), 1, AnimatedPolicy::FirstFrame);
  ASSERT_TRUE(opened.ok());
  RasterDecoder& dec = **opened;
  struct Case {
    DecoderLimits limits;
    bool ok;
  };
  // The fixture is 33 x 21. A first field of 1 still passes, while a width of 32 or a height of 20
  // fails with OverLimit and SizeLimit.
  const Case cases[] = {
      {{uint64_t{1}, std::nullopt, std::nullopt}, true},
      {{std::nullopt, 33u, 21u}, true},
      {{std::nullopt, 32u, std::nullopt}, false},
      {{std::nullopt, std::nullopt, 20u}, false},
  };
  for (const Case& c : cases) {
    auto r = dec.apply_limits(c.limits);
    EXPECT_EQ(r.ok(), c.ok);
    if (!r.ok()) {
      EXPECT_EQ(r.error().kind, CodecErrorKind::OverLimit);
      EXPECT_EQ(r.error().limit_issue, LimitIssue::SizeLimit);
    }
  }
}

TEST(AvifDecoder, ByteCountOfTheLargestSides) {
  // 65535 x 65535 x 8 does not overflow 64 bits.
  const AvifItemDecoder big(AvifDecodeRequest{}, 65535, 65535, AvifPixelLayout::Rgba16);
  // 65535 x 65535 x 8 bytes = 34358689800.
  EXPECT_EQ(big.byte_count(), 34358689800u);
  EXPECT_EQ(big.layout(), PixelLayout::Rgba16);
  const AvifItemDecoder grey(AvifDecodeRequest{}, 3, 2, AvifPixelLayout::Gray16);
  // Gray16 is one 2-byte channel: 3 x 2 x 2 = 12.
  EXPECT_EQ(grey.byte_count(), 12u);
  EXPECT_EQ(grey.layout(), PixelLayout::L16);
}

TEST(AvifDecodeInto, RefusesABufferOfTheWrongSizeOrAlignment) {
  const Bytes file = fixture("rgb10_420_full_bt709.avif");
  // Each case opens its own decoder.
  auto make_request = [&] {
    auto opened = open_avif_decoder(file, UINT64_MAX, AnimatedPolicy::FirstFrame);
    EXPECT_TRUE(opened.ok());
    return opened;
  };
  // Rgb16 is three 2-byte channels, so 33 x 21 x 6 = 4158 bytes; the two spare bytes let the
  // offset-1 case still hold the exact size.
  const size_t exact = 33 * 21 * 6;
  std::vector<uint8_t> storage(exact + 2);
  struct Case {
    size_t offset, size;
    const char* detail;
  };
  const Case cases[] = {
      {0, exact - 1, "output buffer size"},
      {0, exact + 1, "output buffer size"},
      {1, exact, "output buffer alignment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    auto opened = make_request();
    ASSERT_TRUE(opened.ok());
    auto read = (*opened)->read_pixels(std::span<uint8_t>(storage.data() + c.offset, c.size));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().detail, c.detail);
  }
}

TEST(AvifErrorToCodecError, MapsEachKind) {
  struct Case {
    AvifError error;
    CodecErrorKind kind;
    std::string text;  // detail for BadData, feature text for NotSupported
  };
  // Unsupported errors map to NotSupported with the text in what, out of memory to OverLimit, and
  // the rest to BadData with the text in detail; av1 codes carry dav1d's message.
  const Case cases[] = {
      {AvifError::unsupported("invalid alpha size"), CodecErrorKind::NotSupported, "invalid alpha size"},
      {AvifError::from_container(ContainerError::unsupported("unsupported construction_method")),
       CodecErrorKind::NotSupported, "unsupported construction_method"},
      {AvifError::from_container(ContainerError::out_of_memory()), CodecErrorKind::OverLimit, ""},
      {AvifError::from_container(ContainerError::eof()), CodecErrorKind::BadData, "EOF"},
      {AvifError::from_container(ContainerError::no_moov()), CodecErrorKind::BadData, "Missing Moov box"},
      {AvifError::av1(11), CodecErrorKind::BadData, "dav1d error (Try again)"},
      {AvifError::av1(2), CodecErrorKind::BadData, "dav1d error (No sequence header found)"},
      {AvifError::av1(92), CodecErrorKind::BadData, "dav1d error (Unsupported bitstream)"},
      {AvifError::io("out of memory"), CodecErrorKind::BadData, "out of memory"},
      {AvifError::usage("stride"), CodecErrorKind::BadData, "stride"},
      {AvifError::color_conversion("output rows are too short"), CodecErrorKind::BadData,
       "output rows are too short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const CodecError e = avif_error_to_codec_error(c.error);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.codec_format, CodecFormat::Avif);
    // Which field holds the text depends on the kind, as the case comment says.
    if (c.kind == CodecErrorKind::NotSupported) {
      EXPECT_EQ(e.unsupported_issue, UnsupportedIssue::Feature);
      EXPECT_EQ(e.what, c.text);
    } else if (c.kind == CodecErrorKind::OverLimit) {
      EXPECT_EQ(e.limit_issue, LimitIssue::MemoryLimit);
    } else {
      EXPECT_EQ(e.detail, c.text);
    }
  }
}

}  // namespace
}  // namespace iw
