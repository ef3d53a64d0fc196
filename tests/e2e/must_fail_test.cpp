// Hostile input through the real worker: every fixture (the malformed ones
// among them) and every truncation of it, as a metadata request and as a
// transform, must get a well-formed reply (an error, or a result whose image
// reads back at the reported size); the worker must keep serving, write
// nothing to standard error and end with status 0 when its input ends.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "core/decode/decode_image.h"
#include "core/decode/detect.h"
#include "core/protocol/utf8.h"
#include "worker_harness.h"

namespace {

namespace fs = std::filesystem;
using iwtest::round_trip;
using iwtest::start_worker;

// Fixture files that are images or meant to look like them; the raw pixel
// dumps that tests compare with are not inputs.
std::vector<std::string> input_fixtures() {
  static constexpr std::string_view kPixelDumps[] = {".rgba", ".rgb", ".pam", ".ppm"};
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(IW_FIXTURES_DIR)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() ||
        std::find(std::begin(kPixelDumps), std::end(kPixelDumps), ext) != std::end(kPixelDumps)) {
      continue;
    }
    found.push_back(fs::relative(entry.path(), IW_FIXTURES_DIR).string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

bool starts_with(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The unsigned number after "key": in a reply's JSON.
uint64_t number_after(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return 0;
  return std::stoull(json.substr(at + key.size() + 3));
}

// An error reply with one of the seven codes, or the reply of the request's
// kind; a transform's payload must be an image that our own decoders read at
// the size the reply reports.
void expect_well_formed(const iwc::Frame& reply, bool transform) {
  ASSERT_FALSE(reply.json.empty()) << "no reply: the worker stopped serving";
  EXPECT_TRUE(iw::is_valid_utf8({reinterpret_cast<const uint8_t*>(reply.json.data()), reply.json.size()}));
  ASSERT_TRUE(reply.json.size() >= 2 && reply.json.substr(reply.json.size() - 2) == "}}") << reply.json;
  static constexpr std::string_view kErrorHead = R"({"type":"error","meta":{"code":")";
  if (starts_with(reply.json, kErrorHead)) {
    // The requests themselves are sound, so no input may end in an internal
    // error (or an options error).
    static constexpr std::array<std::string_view, 5> kCodes = {
        "ERR_UNSUPPORTED_FORMAT", "ERR_LIMIT_EXCEEDED", "ERR_DECODE_FAILED", "ERR_ENCODE_FAILED", "ERR_ANIMATED"};
    const size_t at = kErrorHead.size();
    const std::string code = reply.json.substr(at, reply.json.find('"', at) - at);
    EXPECT_NE(std::find(kCodes.begin(), kCodes.end(), code), kCodes.end()) << reply.json;
    EXPECT_TRUE(starts_with(reply.json.substr(at + code.size()), R"(","message":")")) << reply.json;
    EXPECT_TRUE(reply.payload.empty());
    return;
  }
  if (!transform) {
    EXPECT_TRUE(starts_with(reply.json, R"({"type":"metadata","meta":{"format":")")) << reply.json;
    EXPECT_GT(number_after(reply.json, "width"), 0u);
    EXPECT_GT(number_after(reply.json, "height"), 0u);
    EXPECT_TRUE(reply.payload.empty());
    return;
  }
  ASSERT_TRUE(starts_with(reply.json, R"({"type":"transform","meta":{"format":")")) << reply.json;
  iw::ResolvedLimits roomy;
  roomy.allowedInputFormats = {iw::InputFormat::Jpeg, iw::InputFormat::Png, iw::InputFormat::Webp,
                               iw::InputFormat::Gif};
  auto format = iw::detect_format(reply.payload, roomy);
  ASSERT_TRUE(format.ok()) << reply.json;
  auto decoded = iw::decode_image(reply.payload, *format, roomy, false);
  ASSERT_TRUE(decoded.ok()) << reply.json << ": " << decoded.error().message;
  EXPECT_EQ(decoded->width, number_after(reply.json, "width")) << reply.json;
  EXPECT_EQ(decoded->height, number_after(reply.json, "height")) << reply.json;
}

class EveryPrefix : public testing::TestWithParam<std::string> {};

TEST_P(EveryPrefix, GetsAWellFormedReply) {
  const auto data = iwc::read_file(std::string(IW_FIXTURES_DIR) + "/" + GetParam());
  ASSERT_TRUE(data);
  // The output formats take turns, so that each prefix that decodes meets an
  // encoder.
  static constexpr const char* kTransforms[] = {
      R"({"transform":{"format":"png"}})",
      R"({"transform":{"format":"jpeg","autoOrient":true}})",
      R"({"transform":{"format":"webp","rotate":90}})",
      R"({"transform":{"format":"gif","resize":{"width":3}}})",
  };
  static constexpr const char* kMetadata =
      R"({"metadata":{"allowedInputFormats":["jpeg","png","webp","gif","tiff","avif","svg"]}})";
  // Every prefix of a fixture up to 32 KiB. A larger one (a reported document
  // of thousands of elements) would take time quadratic in its size: about
  // 1024 prefixes evenly spaced, and the whole file.
  const size_t step = data->size() <= 32768 ? 1 : (data->size() + 1023) / 1024;
  auto w = start_worker();
  for (size_t n = 0;; n = std::min(n + step, data->size())) {
    SCOPED_TRACE("first " + std::to_string(n) + " bytes");
    const iwc::Bytes prefix(data->begin(), data->begin() + static_cast<std::ptrdiff_t>(n));
    expect_well_formed(round_trip(*w, prefix, kMetadata), false);
    expect_well_formed(round_trip(*w, prefix, kTransforms[n % 4]), true);
    if (HasFatalFailure()) return;
    if (n == data->size()) break;
  }
  // Still serving: a plain request after all of them gets its reply.
  auto sample = iwc::read_file(std::string(IW_FIXTURES_DIR) + "/sample.png");
  ASSERT_TRUE(sample);
  EXPECT_TRUE(starts_with(round_trip(*w, *sample, R"({"metadata":{}})").json, R"({"type":"metadata")"));
  w->close_stdin();
  EXPECT_EQ(w->wait(), 0);
  EXPECT_EQ(w->stderr_text(), "");
}

// An input file with a request and the reply it must get.
struct Finding {
  const char* name;
  const char* file;
  const char* json;
  const char* reply;
};

// Sends every finding's file (under `dir` of the fixtures) to one worker, which
// must give each its reply, keep standard error empty and end with status 0.
void expect_replies(const std::string& dir, std::initializer_list<Finding> findings) {
  auto w = start_worker();
  for (const Finding& f : findings) {
    SCOPED_TRACE(f.name);
    const auto data = iwc::read_file(std::string(IW_FIXTURES_DIR) + "/" + dir + "/" + f.file);
    ASSERT_TRUE(data);
    EXPECT_EQ(round_trip(*w, *data, f.json).json, f.reply);
  }
  w->close_stdin();
  EXPECT_EQ(w->wait(), 0);
  EXPECT_EQ(w->stderr_text(), "");
}

// Inputs the fuzz targets found (tests/fixtures/fuzz/, made by
// scripts/fixtures/fuzz.sh).
TEST(MustFail, FuzzFindingsGetTheirReplies) {
  expect_replies("fuzz", {
      {"damaged AV1 frame header: metadata from the sequence header", "avif-bad-frame-header.avif",
       R"({"metadata":{}})",
       R"({"type":"metadata","meta":{"format":"avif","width":33,"height":21,"hasAlpha":false,"orientation":1,)"
       R"("hasProfile":false}})"},
      {"damaged AV1 frame header: the decoder's log stays off standard error", "avif-bad-frame-header.avif",
       R"({"transform":{"format":"png"}})",
       R"x({"type":"error","meta":{"code":"ERR_DECODE_FAILED","message":"Failed to decode image: Format error )x"
       R"x(decoding Avif: dav1d error (Invalid argument)"}})x"},
      {"damaged AV1 frame data: the decoder's AVX-512 kernels crashed the worker", "avif-avx512-crash.avif",
       R"({"transform":{"format":"png"}})",
       R"x({"type":"error","meta":{"code":"ERR_DECODE_FAILED","message":"Failed to decode image: Format error )x"
       R"x(decoding Avif: dav1d error (Invalid argument)"}})x"},
      {"attribute local part starting with a digit: the sanitised document was malformed",
       "svg-prefixed-digit-name.svg", R"({"transform":{"format":"png","limits":{"allowedInputFormats":["svg"]}}})",
       R"x({"type":"error","meta":{"code":"ERR_DECODE_FAILED","message":"Failed to decode image: invalid SVG: SVG )x"
       R"x(data parsing failed cause invalid name token at 1:85"}})x"},
  });
}

// Files reported against the worker (tests/fixtures/reported/, kept as they
// came), with the reply each must get.
TEST(MustFail, ReportedFilesGetTheirReplies) {
  static constexpr const char* kZeroSide =
      R"({"type":"error","meta":{"code":"ERR_DECODE_FAILED","message":"Failed to decode image: image has zero )"
      R"(width or height"}})";
  expect_replies("reported", {
      {"corrupt LZW strip read by the RGBA reader: the header is sound", "tiff-cmyk-lzw-corrupt.tif",
       R"({"metadata":{}})",
       R"({"type":"metadata","meta":{"format":"tiff","width":64,"height":64,"hasAlpha":false,"orientation":1,)"
       R"("hasProfile":false}})"},
      {"corrupt LZW strip read by the RGBA reader: the pixels are refused", "tiff-cmyk-lzw-corrupt.tif",
       R"({"transform":{"format":"png"}})",
       R"({"type":"error","meta":{"code":"ERR_DECODE_FAILED","message":"Failed to decode image: Format error )"
       R"(decoding Tiff: Using code not yet in table"}})"},
      {"PNG header 0 pixels wide: metadata", "png-zero-width.png", R"({"metadata":{}})", kZeroSide},
      {"PNG header 0 pixels wide: no pixel limit", "png-zero-width.png",
       R"({"metadata":{"limitInputPixels":0}})", kZeroSide},
      {"PNG header 0 pixels wide: transform", "png-zero-width.png", R"({"transform":{"format":"png"}})",
       kZeroSide},
      {"WebP EXIF chunk with the Exif prefix: the orientation is read", "webp-exif-prefixed-orientation-6.webp",
       R"({"metadata":{}})",
       R"({"type":"metadata","meta":{"format":"webp","width":40,"height":30,"hasAlpha":false,"orientation":6,)"
       R"("hasProfile":false}})"},
      {"WebP EXIF chunk with the Exif prefix: the orientation is applied", "webp-exif-prefixed-orientation-6.webp",
       R"({"transform":{"format":"png","autoOrient":true}})",
       R"({"type":"transform","meta":{"format":"png","width":30,"height":40,"channels":3}})"},
      {"PNG iCCP profile libpng would drop: reported", "png-unusable-iccp.png", R"({"metadata":{}})",
       R"({"type":"metadata","meta":{"format":"png","width":8,"height":8,"hasAlpha":false,"orientation":1,)"
       R"("hasProfile":true}})"},
  });
}

// A 239-byte document whose one filter would keep the renderer busy for about
// a minute: its child is ended at the processor-time bound, the request gets
// a limit error, and the next request is served.
TEST(MustFail, SvgDrawingPastTheTimeBoundIsStopped) {
  expect_replies("reported", {
      {"feMorphology radius 1500 on 4000 x 4000", "svg-slow-morphology.svg",
       R"({"transform":{"format":"png","limits":{"allowedInputFormats":["svg"]}}})",
       R"({"type":"error","meta":{"code":"ERR_LIMIT_EXCEEDED","message":"Limit exceeded: SVG rendering exceeds )"
       R"(the limit of 10 seconds of processor time"}})"},
      {"the same document drawn small", "svg-slow-morphology.svg",
       R"({"transform":{"format":"png","resize":{"width":40},"limits":{"allowedInputFormats":["svg"]}}})",
       R"({"type":"transform","meta":{"format":"png","width":40,"height":40,"channels":4}})"},
  });
}

// The profile of 200 zero bytes is handed on but cannot be used: the pixels
// come out as those of the same file without its iCCP chunk.
TEST(MustFail, UnusablePngProfileLeavesThePixelsAsDecoded) {
  const auto data = iwc::read_file(std::string(IW_FIXTURES_DIR) + "/reported/png-unusable-iccp.png");
  ASSERT_TRUE(data);
  const std::string text(data->begin(), data->end());
  const size_t type_at = text.find("iCCP");
  ASSERT_NE(type_at, std::string::npos);
  const size_t length = size_t{(*data)[type_at - 2]} << 8 | (*data)[type_at - 1];
  iwc::Bytes without(*data);
  without.erase(without.begin() + static_cast<std::ptrdiff_t>(type_at - 4),
                without.begin() + static_cast<std::ptrdiff_t>(type_at + 8 + length));
  auto w = start_worker();
  const auto with_profile = round_trip(*w, *data, R"({"transform":{"format":"png"}})");
  const auto plain = round_trip(*w, without, R"({"transform":{"format":"png"}})");
  EXPECT_NE(round_trip(*w, without, R"({"metadata":{}})").json.find(R"("hasProfile":false)"), std::string::npos);
  EXPECT_EQ(with_profile.json, R"({"type":"transform","meta":{"format":"png","width":8,"height":8,"channels":3}})");
  EXPECT_EQ(with_profile.json, plain.json);
  EXPECT_EQ(with_profile.payload, plain.payload);
  w->close_stdin();
  EXPECT_EQ(w->wait(), 0);
}

std::string test_name(const testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EveryPrefix, testing::ValuesIn(input_fixtures()), test_name);

}  // namespace
