// AVIF input through the real worker: metadata replies over the fixture
// matrix, the container and policy errors with their exact replies, every
// truncation of a file, and transforms up to the progress frame.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "worker_harness.h"

namespace {

using iwtest::error_json;
using iwtest::round_trip;
using iwtest::start_worker;

// Reads from the AVIF fixture folder; a missing file fails the test through EXPECT_TRUE but still
// returns empty bytes, so the loop goes on to the next case.
iwc::Bytes fixture(const std::string& name) {
  auto data = iwc::read_file(std::string(IW_FIXTURES_DIR) + "/avif/" + name);
  EXPECT_TRUE(data) << "missing fixture " << name;
  return data ? *data : iwc::Bytes{};
}

// Builds the whole expected reply with orientation fixed at 1 and hasProfile at false; replies are
// compared as whole strings, so field order and spelling must match the worker's exactly.
std::string avif_metadata(int w, int h, bool alpha) {
  return R"({"type":"metadata","meta":{"format":"avif","width":)" + std::to_string(w) + R"(,"height":)" +
         std::to_string(h) + R"(,"hasAlpha":)" + (alpha ? "true" : "false") +
         R"(,"orientation":1,"hasProfile":false}})";
}

// Every fixture here is 33 x 21, so only the alpha flag differs from case to case whatever the bit
// depth, subsampling or range.
TEST(AvifE2e, MetadataOverTheFixtureMatrix) {
  struct Case {
    const char* file;
    bool alpha;
  };
  const Case cases[] = {
      {"rgb8_420_full_bt601.avif", false},   {"rgb8_422_limited_bt709.avif", false},
      {"rgb8_444_limited_bt2020.avif", false}, {"rgb8_444_full_ycgco.avif", false},
      {"rgb8_444_full_identity.avif", false}, {"rgb10_420_full_bt709.avif", false},
      {"rgb10_444_limited_bt601.avif", false}, {"rgb12_444_full_bt2020.avif", false},
      {"rgb12_422_limited_bt709.avif", false}, {"gray8_full.avif", false},
      {"gray10_limited.avif", false},        {"gray12_full.avif", false},
      {"rgba8_420_full.avif", true},         {"rgba8_444_limited.avif", true},
      {"rgba8_420_premultiplied.avif", true}, {"rgba10_444_full.avif", true},
      {"rgba12_420_premultiplied.avif", true}, {"graya8_full.avif", true},
  };
  // One worker serves every case in turn, so each reply also shows that the request before it left
  // the worker serving.
  auto w = start_worker();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Under reject a still image passes, so each reply must be metadata rather than ERR_ANIMATED.
    auto reply = round_trip(*w, fixture(c.file), R"({"metadata":{"animated":"reject"}})");
    EXPECT_EQ(reply.json, avif_metadata(33, 21, c.alpha));
  }
  // Closing standard input is the end of input the reader thread ends on with status 0; any stderr
  // text would mean an abort or a diagnostic.
  w->close_stdin();
  EXPECT_EQ(w->wait(), 0);
  EXPECT_EQ(w->stderr_text(), "");
}

TEST(AvifE2e, ErrorReplies) {
  iwc::Bytes avis_brand_only = fixture("animated.avif");
  avis_brand_only[11] = 'f';  // major brand "avif"; "avis" stays among the compatible brands
  iwc::Bytes no_meta = fixture("rgb8_420_full_bt601.avif");
  // The overwrite below must land on the last letter of this box type; if the fixture's layout
  // moves, the assert stops the test instead of damaging some other byte.
  ASSERT_EQ(std::string(no_meta.begin() + 36, no_meta.begin() + 40), "meta");
  // With the box renamed the decoder finds no meta box, which gives the "missing meta" decode
  // error below.
  no_meta[39] = 't';
  struct Case {
    const char* name;
    iwc::Bytes file;
    const char* json;
    const char* code;
    std::string message;
  };
  // Common prefix of the unsupported-feature messages; the decoder's own reason is appended to it.
  const std::string feature = "Unsupported format: The decoder for Avif does not support the format features ";
  // In the pixel limit case 33 x 21 = 693 pixels against a limit of 692, so a single pixel over
  // the limit is refused.
  const Case cases[] = {
      {"image sequence, first frame", fixture("animated.avif"), R"({"metadata":{}})", "ERR_UNSUPPORTED_FORMAT",
       feature + "Animated AVIF is not supported. Please use real AV1 videos instead."},
      {"image sequence, reject", fixture("animated.avif"), R"({"transform":{"limits":{"animated":"reject"}}})",
       "ERR_ANIMATED", "Animated images are not allowed: input is an animated AVIF"},
      {"avis among the brands, reject", avis_brand_only, R"({"metadata":{"animated":"reject"}})", "ERR_ANIMATED",
       "Animated images are not allowed: input is an animated AVIF"},
      {"grid", fixture("grid.avif"), R"({"metadata":{}})", "ERR_UNSUPPORTED_FORMAT",
       feature + "Grid-based AVIF collage is not supported"},
      {"no meta box", no_meta, R"({"metadata":{}})", "ERR_DECODE_FAILED",
       "Failed to decode image: Format error decoding Avif: missing meta"},
      {"pixel limit", fixture("rgba10_444_full.avif"), R"({"metadata":{"limitInputPixels":692}})",
       "ERR_LIMIT_EXCEEDED", "Limit exceeded: input image is 33x21 (693 pixels), which exceeds the limit of 692 pixels"},
  };
  auto w = start_worker();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool progress = false;
    auto reply = round_trip(*w, c.file, c.json, &progress);
    EXPECT_EQ(reply.json, error_json(c.code, c.message));
    // The transform sends its progress frame only after decoding succeeds, so none may come before
    // any of these error replies.
    EXPECT_FALSE(progress);
  }
  // Under first-frame the file that only lists "avis" is a still image.
  EXPECT_EQ(round_trip(*w, avis_brand_only, R"({"metadata":{}})").json, avif_metadata(33, 21, true));
  w->close_stdin();
  EXPECT_EQ(w->wait(), 0);
  EXPECT_EQ(w->stderr_text(), "");
}

TEST(AvifE2e, EveryTruncationGetsAnErrorReply) {
  const iwc::Bytes file = fixture("rgba8_420_premultiplied.avif");
  auto w = start_worker();
  // Every prefix from 0 bytes to one byte short of the whole file, each as its own request to the
  // same worker.
  for (size_t n = 0; n < file.size(); ++n) {
    const iwc::Bytes prefix(file.begin(), file.begin() + static_cast<ptrdiff_t>(n));
    bool progress = false;
    auto reply = round_trip(*w, prefix, R"({"transform":{"format":"png"}})", &progress);
    // Only the error class is fixed, as the message depends on where the cut falls; ASSERT stops
    // at the first prefix with any other reply and prints n with it.
    ASSERT_EQ(reply.json.rfind(R"({"type":"error","meta":{"code":")", 0), 0u) << n << ": " << reply.json;
    EXPECT_FALSE(progress) << n;
  }
  w->close_stdin();
  EXPECT_EQ(w->wait(), 0);
  EXPECT_EQ(w->stderr_text(), "");
}

// Progress comes after decoding and the conversion to 8 bits, so it shows the decode of each
// listed file succeeded; the reply after it is only checked to be non-empty.
TEST(AvifE2e, TransformsDecodeUpToTheProgressFrame) {
  auto w = start_worker();
  for (const char* file : {"rgb8_420_full_bt601.avif", "rgb12_422_limited_bt709.avif", "gray10_limited.avif",
                           "rgba8_420_premultiplied.avif", "rgba10_444_full.avif"}) {
    SCOPED_TRACE(file);
    bool progress = false;
    auto reply = round_trip(*w, fixture(file), R"({"transform":{"format":"png"}})", &progress);
    EXPECT_TRUE(progress) << reply.json;
    EXPECT_FALSE(reply.json.empty());
  }
  w->close_stdin();
  EXPECT_EQ(w->wait(), 0);
  EXPECT_EQ(w->stderr_text(), "");
}

}  // namespace
