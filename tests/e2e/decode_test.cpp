// Detection and decoding through the real worker: metadata replies per
// fixture, limits, animated policies, damaged files, transforms up to the
// progress frame, and the GIF decoder's own bound on a frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/encode/gif/lzw.h"
#include "worker_harness.h"

namespace {

using iwtest::error_json;
using iwtest::round_trip;
using iwtest::start_worker;

// Same lookup as in the other tests but from the decode fixture folder; a missing file fails the
// test and yields empty bytes.
iwc::Bytes fixture(const std::string& name) {
  auto data = iwc::read_file(std::string(IW_FIXTURES_DIR) + "/decode/" + name);
  EXPECT_TRUE(data) << "missing fixture " << name;
  return data ? *data : iwc::Bytes{};
}

// Replies are compared as whole strings, so the field order and formatting here must match the
// worker's reply exactly.
std::string metadata_json(const std::string& format, int w, int h, bool alpha, int orientation,
                          bool profile) {
  return R"({"type":"metadata","meta":{"format":")" + format + R"(","width":)" + std::to_string(w) +
         R"(,"height":)" + std::to_string(h) + R"(,"hasAlpha":)" + (alpha ? "true" : "false") +
         R"(,"orientation":)" + std::to_string(orientation) + R"(,"hasProfile":)" +
         (profile ? "true" : "false") + "}}";
}

// One expected metadata reply; orientation is the EXIF value from 1 to 8 that the reply carries.
struct MetadataCase {
  const char* file;
  const char* format;
  int width, height;
  bool alpha;
  int orientation;
  bool profile;
};

TEST(DecodeE2e, MetadataRepliesForEveryFormat) {
  // Every GIF row expects hasAlpha true, the still one included, and only the orientation rows and
  // the webp that lists both expect a value other than 1.
  const MetadataCase cases[] = {
      {"rgb.jpg", "jpeg", 7, 5, false, 1, false},
      {"grey.jpg", "jpeg", 7, 5, false, 1, false},
      {"cmyk.jpg", "jpeg", 7, 5, false, 1, false},
      {"icc.jpg", "jpeg", 7, 5, false, 1, true},
      {"orient1.jpg", "jpeg", 7, 5, false, 1, false},
      {"orient2.jpg", "jpeg", 7, 5, false, 2, false},
      {"orient3.jpg", "jpeg", 7, 5, false, 3, false},
      {"orient4.jpg", "jpeg", 7, 5, false, 4, false},
      {"orient5.jpg", "jpeg", 7, 5, false, 5, false},
      {"orient6.jpg", "jpeg", 7, 5, false, 6, false},
      {"orient7.jpg", "jpeg", 7, 5, false, 7, false},
      {"orient8.jpg", "jpeg", 7, 5, false, 8, false},
      {"rgb.png", "png", 7, 5, false, 1, false},
      {"rgba.png", "png", 7, 5, true, 1, false},
      {"grey-alpha.png", "png", 7, 5, true, 1, false},
      {"palette-trns.png", "png", 7, 5, true, 1, false},
      {"rgb16.png", "png", 7, 5, false, 1, false},
      {"icc.png", "png", 7, 5, false, 1, true},
      {"orient6.png", "png", 7, 5, false, 6, false},
      {"lossy.webp", "webp", 7, 5, false, 1, false},
      {"alpha.webp", "webp", 7, 5, true, 1, false},
      {"icc-orient8.webp", "webp", 7, 5, false, 8, true},
      {"animated.webp", "webp", 5, 4, false, 1, false},
      {"still.gif", "gif", 7, 5, true, 1, false},
      {"offset.gif", "gif", 9, 7, true, 1, false},
      {"rgb8.tif", "tiff", 7, 5, false, 1, false},
      {"rgba16.tif", "tiff", 7, 5, true, 1, false},
      {"float-alpha.tif", "tiff", 7, 5, true, 1, false},
      {"palette.tif", "tiff", 7, 5, false, 1, false},
      {"orient6.tif", "tiff", 7, 5, false, 6, false},
      {"icc.tif", "tiff", 7, 5, false, 1, true},
      {"multipage.tif", "tiff", 7, 5, false, 1, false},
  };
  auto w = start_worker();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto reply = round_trip(*w, fixture(c.file), R"({"metadata":{}})");
    EXPECT_EQ(reply.json, metadata_json(c.format, c.width, c.height, c.alpha, c.orientation, c.profile));
    // A metadata reply never carries a payload; only a transform returns bytes.
    EXPECT_TRUE(reply.payload.empty());
  }
}

struct ErrorCase {
  const char* name;
  const char* file;
  const char* json;
  const char* code;
  const char* message;
};

// Every case goes to one worker in turn, so each reply also shows that the
// request before it left the worker serving.
void expect_errors(const std::vector<ErrorCase>& cases) {
  auto w = start_worker();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool progress = false;
    auto reply = round_trip(*w, fixture(c.file), c.json, &progress);
    EXPECT_EQ(reply.json, error_json(c.code, c.message));
    EXPECT_FALSE(progress);
  }
  w->close_stdin();
  EXPECT_EQ(w->wait(), 0);
  EXPECT_EQ(w->stderr_text(), "");
}

TEST(DecodeE2e, LimitsAndPolicies) {
  // 7 x 5 = 35 pixels is one over 34, and 37 x 21 = 777 is one over 776. An animated GIF with a
  // pixel limit of 1 still gets ERR_ANIMATED, so the animation verdict is given before the pixel
  // check. Zero width or height is a decode failure even with a limit of 1. The no-image GIF gets
  // a different message under reject than under first-frame, and the allowed formats are listed
  // back as given, duplicates included.
  expect_errors({
      {"pixel limit", "rgb.png", R"({"metadata":{"limitInputPixels":34}})", "ERR_LIMIT_EXCEEDED",
       "Limit exceeded: input image is 7x5 (35 pixels), which exceeds the limit of 34 pixels"},
      {"pixel limit in a transform", "tiled.tif", R"({"transform":{"limits":{"limitInputPixels":776}}})",
       "ERR_LIMIT_EXCEEDED", "Limit exceeded: input image is 37x21 (777 pixels), which exceeds the limit of 776 pixels"},
      {"zero width", "zero-width.gif", R"({"metadata":{}})", "ERR_DECODE_FAILED",
       "Failed to decode image: image has zero width or height"},
      {"zero height", "zero-height.gif", R"({"metadata":{"limitInputPixels":1}})", "ERR_DECODE_FAILED",
       "Failed to decode image: image has zero width or height"},
      {"animated gif", "animated.gif", R"({"metadata":{"animated":"reject"}})", "ERR_ANIMATED",
       "Animated images are not allowed: input is an animated GIF"},
      {"animated gif over the pixel limit", "animated.gif",
       R"({"metadata":{"animated":"reject","limitInputPixels":1}})", "ERR_ANIMATED",
       "Animated images are not allowed: input is an animated GIF"},
      {"animated png", "apng.png", R"({"transform":{"limits":{"animated":"reject"}}})", "ERR_ANIMATED",
       "Animated images are not allowed: input is an animated PNG"},
      {"animated webp", "animated.webp", R"({"metadata":{"animated":"reject"}})", "ERR_ANIMATED",
       "Animated images are not allowed: input is an animated WEBP"},
      {"no image data, reject", "no-image.gif", R"({"metadata":{"animated":"reject"}})", "ERR_DECODE_FAILED",
       "Failed to decode image: file does not contain any image data"},
      {"no image data, first frame", "no-image.gif", R"({"metadata":{}})", "ERR_DECODE_FAILED",
       "Failed to decode image: Format error decoding Gif: file does not contain any image data"},
      {"not allowed", "rgb.jpg", R"({"metadata":{"allowedInputFormats":["png","png"]}})",
       "ERR_UNSUPPORTED_FORMAT",
       "Unsupported format: input is jpeg, which is not one of the allowed input formats (png, png)"},
  });
}

TEST(DecodeE2e, AnimatedInputIsAcceptedUnderFirstFrame) {
  auto w = start_worker();
  for (const char* file : {"animated.gif", "apng.png", "animated.webp", "one-frame-then-damage.gif"}) {
    SCOPED_TRACE(file);
    auto reply = round_trip(*w, fixture(file), R"({"metadata":{"animated":"first-frame"}})");
    // Only the reply type is fixed; the sizes of these files are not checked here.
    EXPECT_EQ(reply.json.rfind(R"({"type":"metadata")", 0), 0u) << reply.json;
  }
  // Damage after the first frame is not taken for a second frame: under reject this file still
  // gets a full metadata reply.
  auto reply = round_trip(*w, fixture("one-frame-then-damage.gif"), R"({"metadata":{"animated":"reject"}})");
  EXPECT_EQ(reply.json, metadata_json("gif", 7, 5, true, 1, false));
}

TEST(DecodeE2e, DamagedFilesGetErrorRepliesAndTheWorkerGoesOn) {
  const char* transform = R"({"transform":{"format":"png"}})";
  // The same worker takes all these damaged files in turn, so each error reply also shows the
  // worker went on after the one before it.
  expect_errors({
      {"bad lzw", "bad-lzw.gif", transform, "ERR_DECODE_FAILED",
       "Failed to decode image: Format error decoding Gif: invalid code in LZW stream"},
      {"no colour table", "no-color-table.gif", transform, "ERR_DECODE_FAILED",
       "Failed to decode image: Format error decoding Gif: no color table available for current frame"},
      {"truncated gif", "truncated.gif", transform, "ERR_DECODE_FAILED",
       "Failed to decode image: Format error decoding Gif: Unexpected End of File"},
      {"webp cut in its header", "truncated-header.webp", R"({"metadata":{}})", "ERR_DECODE_FAILED",
       "Failed to decode image: failed to fill whole buffer"},
      {"truncated webp", "truncated.webp", transform, "ERR_DECODE_FAILED",
       "Failed to decode image: failed to fill whole buffer"},
      {"truncated png", "truncated.png", transform, "ERR_DECODE_FAILED",
       "Failed to decode image: failed to fill whole buffer"},
      {"png signature then garbage", "garbage.png", R"({"metadata":{}})", "ERR_DECODE_FAILED",
       "Failed to decode image: Format error decoding Png: [20]is[20]: invalid chunk type"},
      {"truncated jpeg", "truncated.jpg", transform, "ERR_DECODE_FAILED",
       "Failed to decode image: Format error decoding Jpeg: Corrupt JPEG data: premature end of data segment"},
  });
  // The TIFF message is libtiff's own; only its class is fixed here.
  auto w = start_worker();
  auto reply = round_trip(*w, fixture("truncated.tif"), transform);
  // Only the code is fixed, as a prefix of the reply; the message text that follows it is not
  // compared.
  EXPECT_EQ(reply.json.rfind(R"({"type":"error","meta":{"code":"ERR_DECODE_FAILED")", 0), 0u) << reply.json;
}

TEST(DecodeE2e, TransformsOfEveryFormatReachTheProgressFrame) {
  auto w = start_worker();
  // One file per decoder; each must get as far as the progress frame, which comes after decoding
  // and the conversion to 8 bits.
  for (const char* file : {"rgb.jpg", "rgba16.png", "alpha.webp", "still.gif", "float.tif"}) {
    SCOPED_TRACE(file);
    bool progress = false;
    auto reply = round_trip(*w, fixture(file), R"({"transform":{"format":"png"}})", &progress);
    EXPECT_TRUE(progress) << reply.json;
    EXPECT_FALSE(reply.json.empty());
  }
}

TEST(DecodeE2e, PixelBufferPastTheMemoryLimitEndsTheProcessButMetadataPasses) {
  // The limit is enforced by the counting allocator, so without it the transform below would not
  // end the process.
  if (!IW_COUNTING_SHIMS) GTEST_SKIP() << "the counting allocator is not in this build";
  // A 1 x 1 frame on a 3000 x 3000 screen: a 36,000,000-byte canvas.
  iwc::Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0xB8, 0x0B, 0xB8, 0x0B, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
                    0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0, 0x3B};
  const char* limits = R"({"limitAllocatorMemoryBytes":20000000})";
  auto w = start_worker();
  // Metadata decodes no pixels, so it never allocates the 36,000,000-byte canvas (3000 x 3000 x 4)
  // and passes under the 20,000,000-byte limit.
  auto meta = round_trip(*w, gif, std::string(R"({"metadata":)") + limits + "}");
  EXPECT_EQ(meta.json, metadata_json("gif", 3000, 3000, true, 1, false));
  // The transform must allocate that canvas, which the limit refuses: the worker writes no reply
  // and ends with status 90 instead of sending an error reply.
  w->send(gif, std::string(R"({"transform":{"limits":)") + limits + "}}");
  EXPECT_FALSE(w->read_reply());
  EXPECT_EQ(w->wait(), 90);
}

// A valid GIF of one colour: a width x height frame of colour index 0, coded
// by the worker's own LZW encoder (a few kilobytes for millions of pixels).
iwc::Bytes one_colour_gif(uint16_t width, uint16_t height) {
  const std::vector<uint8_t> indices(size_t{width} * height, 0);
  // The 2 here must match the last header byte below, which a GIF decoder reads as the LZW minimum
  // code size.
  const iw::Bytes data = iw::lzw_encode(indices, 2);
  // GIF stores sizes little-endian: 3500 = 0x0DAC gives w0 = 0xAC and w1 = 0x0D.
  const uint8_t w0 = width & 0xFF, w1 = width >> 8, h0 = height & 0xFF, h1 = height >> 8;
  iwc::Bytes gif = {'G', 'I', 'F', '8', '9', 'a', w0, w1, h0, h1, 0x81, 0, 0,
                    0x20, 0x60, 0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // four colours
                    0x2C, 0, 0, 0, 0, w0, w1, h0, h1, 0, 2};
  // GIF data goes in sub-blocks of at most 255 bytes, each led by its length; 600 bytes of code,
  // for example, give blocks of 255, 255 and 90.
  for (size_t at = 0; at < data.size(); at += 255) {
    const size_t n = std::min<size_t>(255, data.size() - at);
    gif.push_back(static_cast<uint8_t>(n));
    gif.insert(gif.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  // A zero-length block ends the frame's data, and the 0x3B that follows ends the file.
  gif.push_back(0);
  gif.push_back(0x3B);
  return gif;
}

// The GIF decoder bounds the buffer of one frame at 50,000,000 bytes,
// whatever the request's memory limit: 4 bytes a pixel when it decodes, 1 when
// it only looks for a second frame.
TEST(DecodeE2e, GifFramePastTheDecodersOwnBufferBoundFails) {
  const iwc::Bytes fits = one_colour_gif(3500, 3500);               // 49,000,000 bytes
  const iwc::Bytes too_large = one_colour_gif(3600, 3600);          // 51,840,000 bytes
  const iwc::Bytes too_large_to_scan = one_colour_gif(7100, 7100);  // 50,410,000 pixels
  // The 49,000,000-byte case succeeds under this request, so the failures below come from the
  // decoder's own bound and not from the request's memory limit.
  const char* unlimited = R"({"transform":{"format":"png","limits":{"limitAllocatorMemoryBytes":0}}})";
  auto w = start_worker();
  bool progress = false;
  auto reply = round_trip(*w, fits, unlimited, &progress);
  EXPECT_EQ(reply.json, R"({"type":"transform","meta":{"format":"png","width":3500,"height":3500,"channels":3}})");
  EXPECT_TRUE(progress);
  // Metadata of the same file passes, since without decoding the 51,840,000-byte frame buffer is
  // never made.
  EXPECT_EQ(round_trip(*w, too_large, R"({"metadata":{}})").json, metadata_json("gif", 3600, 3600, true, 1, false));
  reply = round_trip(*w, too_large, unlimited, &progress);
  EXPECT_EQ(reply.json,
            error_json("ERR_DECODE_FAILED", "Failed to decode image: Format error decoding Gif: Memory limit reached"));
  EXPECT_FALSE(progress);
  // Under the default policy metadata does not scan for a second frame, so even 50,410,000 pixels
  // pass; under reject the scan needs one byte a pixel and goes past the 50,000,000 bound.
  EXPECT_EQ(round_trip(*w, too_large_to_scan, R"({"metadata":{}})").json,
            metadata_json("gif", 7100, 7100, true, 1, false));
  EXPECT_EQ(round_trip(*w, too_large_to_scan, R"({"metadata":{"animated":"reject"}})").json,
            error_json("ERR_DECODE_FAILED", "Failed to decode image: Memory limit reached"));
  w->close_stdin();
  EXPECT_EQ(w->wait(), 0);
  EXPECT_EQ(w->stderr_text(), "");
}

}  // namespace
