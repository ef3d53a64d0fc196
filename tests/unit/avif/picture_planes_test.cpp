/*
 * Checks picture_planes and the plane view helpers against PictureFacts built by picture(), which
 * describes a well-formed picture over static buffers. Valid layouts must yield views whose kind,
 * subsampling, depth, sizes and sample-counted strides match the facts, and whose chroma views
 * point at the given planes. Each faulty variant differs from a valid picture in one or two fields
 * and must fail as a usage error with the listed text.
 */
#include "avif/picture_planes.h"

#include <gtest/gtest.h>

#include <vector>

namespace iw {
namespace {

// Three static buffers serve as plane memory. The tests compare addresses, not contents, and 4096
// bytes covers every size used here.
alignas(64) uint8_t kPlaneBytes[3][4096];

// A well-formed picture of the given size, depth and layout with tightly
// sized planes, which each case then spoils.
PictureFacts picture(uint32_t w, uint32_t h, unsigned depth, Av1Layout layout) {
  PictureFacts p;
  p.width = w;
  p.height = h;
  p.layout = layout;
  // The header code is 0, 1 or 2 for 8, 10 or 12 bits, while bits_per_component records the sample
  // size; the usage cases set these two apart.
  p.high_bitdepth_code = static_cast<uint8_t>((depth - 8) / 2);
  p.bits_per_component = depth;
  const uint32_t bytes = depth > 8 ? 2 : 1;
  // Chroma sizes round up: a width of 5 in 4:2:2 gives 3, and a height of 3 in 4:2:0 gives 2.
  const uint32_t cw = layout == Av1Layout::I444 ? w : (w + 1) / 2;
  const uint32_t ch = layout == Av1Layout::I420 ? (h + 1) / 2 : h;
  // Strides are in bytes and exactly one row wide, the smallest value the checks accept.
  p.y_stride = w * bytes;
  p.uv_stride = cw * bytes;
  for (int i = 0; i < 3; ++i) p.planes[i] = kPlaneBytes[i];
  p.plane_bytes[0] = size_t{p.y_stride} * h;
  // A grey picture declares empty chroma planes.
  p.plane_bytes[1] = p.plane_bytes[2] = layout == Av1Layout::I400 ? 0 : size_t{p.uv_stride} * ch;
  return p;
}

TEST(PicturePlanes, CutsViewsForEachLayout) {
  struct Case {
    const char* name;
    PictureFacts p;
    PicturePlanes::Kind kind;
    ChromaSubsampling subsampling;
    uint32_t cw, ch;
  };
  const Case cases[] = {
      {"4:2:0 of 3x3", picture(3, 3, 8, Av1Layout::I420), PicturePlanes::Kind::Yuv8, ChromaSubsampling::Yuv420, 2, 2},
      {"4:2:2 of 5x2", picture(5, 2, 10, Av1Layout::I422), PicturePlanes::Kind::Yuv16, ChromaSubsampling::Yuv422, 3,
       2},
      {"4:4:4", picture(4, 3, 12, Av1Layout::I444), PicturePlanes::Kind::Yuv16, ChromaSubsampling::Yuv444, 4, 3},
      {"grey 8", picture(4, 3, 8, Av1Layout::I400), PicturePlanes::Kind::Mono8, ChromaSubsampling::Monochrome, 0, 0},
      {"grey 12", picture(4, 3, 12, Av1Layout::I400), PicturePlanes::Kind::Mono16, ChromaSubsampling::Monochrome, 0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto planes = picture_planes(c.p);
    ASSERT_TRUE(planes.ok()) << avif_error_text(planes.error());
    EXPECT_EQ(planes->kind, c.kind);
    EXPECT_EQ(planes->subsampling, c.subsampling);
    // The view depth comes from the header code, e.g. code 1 gives 10.
    EXPECT_EQ(planes->bit_depth, 8 + 2 * c.p.high_bitdepth_code);
    const uint32_t bytes = c.p.bits_per_component > 8 ? 2 : 1;
    EXPECT_EQ(planes->y.width, c.p.width);
    EXPECT_EQ(planes->y.height, c.p.height);
    // View strides and counts are in samples, so 16-bit byte strides are halved. For example, 5
    // wide at 10 bits has a 10-byte stride and a view stride of 5.
    EXPECT_EQ(planes->y.stride, c.p.y_stride / bytes);
    EXPECT_EQ(planes->y.count, size_t{c.p.height} * c.p.y_stride / bytes);
    // Grey cases set cw to 0 and skip the chroma checks.
    if (c.cw) {
      for (const PlaneView* v : {&planes->u, &planes->v}) {
        EXPECT_EQ(v->width, c.cw);
        EXPECT_EQ(v->height, c.ch);
        EXPECT_EQ(v->stride, c.p.uv_stride / bytes);
      }
      EXPECT_EQ(planes->u.samples, kPlaneBytes[1]);
      EXPECT_EQ(planes->v.samples, kPlaneBytes[2]);
    }
  }
}

TEST(PicturePlanes, UsageFaults) {
  struct Case {
    const char* name;
    PictureFacts p;
    const char* text;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, PictureFacts p, const char* text) { cases.push_back({name, p, text}); };
  // Each case starts from a fresh valid picture and spoils one or two fields.
  PictureFacts p = picture(4, 4, 8, Av1Layout::I420);
  p.high_bitdepth_code = 3;
  add("depth code 3", p, "bit depth");
  p = picture(4, 4, 8, Av1Layout::I420);
  p.bits_per_component = 10;
  add("8-bit header, 10-bit samples", p, "pixel size");
  p = picture(4, 4, 10, Av1Layout::I420);
  p.bits_per_component = 8;
  add("10-bit header, 8-bit samples", p, "pixel size");
  p = picture(4, 4, 8, Av1Layout::I420);
  p.y_stride = 0;
  add("luma stride 0", p, "stride");
  p = picture(4, 4, 8, Av1Layout::I420);
  p.y_stride = 3;
  add("luma stride below width", p, "stride");
  p = picture(4, 4, 10, Av1Layout::I420);
  p.y_stride = 9;
  add("odd 16-bit luma stride", p, "stride");
  p = picture(4, 4, 10, Av1Layout::I420);
  p.y_stride = 6;
  add("16-bit luma stride below width", p, "stride");
  // A zero width or height is reported as a stride fault, even with a nonzero stride.
  p = picture(0, 4, 8, Av1Layout::I420);
  p.y_stride = 4;
  add("width 0", p, "stride");
  p = picture(4, 0, 8, Av1Layout::I420);
  p.y_stride = 4;
  add("height 0", p, "stride");
  p = picture(4, 4, 8, Av1Layout::I420);
  p.plane_bytes[0] -= 1;
  add("luma plane short", p, "plane size");
  p = picture(4, 4, 12, Av1Layout::I444);
  p.plane_bytes[0] -= 1;
  add("16-bit luma plane short", p, "plane size");
  // Width 5 gives a chroma width of 3 in 4:2:0, so a chroma stride of 2 bytes is too small.
  p = picture(5, 4, 8, Av1Layout::I420);
  p.uv_stride = 2;
  add("chroma stride below its width", p, "stride");
  p = picture(4, 4, 8, Av1Layout::I422);
  p.uv_stride = 0;
  add("chroma stride 0", p, "stride");
  p = picture(4, 4, 10, Av1Layout::I444);
  p.uv_stride = 9;
  add("odd 16-bit chroma stride", p, "stride");
  p = picture(4, 4, 8, Av1Layout::I420);
  p.plane_bytes[1] -= 1;
  add("U plane short", p, "plane size");
  p = picture(4, 4, 8, Av1Layout::I420);
  p.plane_bytes[2] -= 1;
  add("V plane short", p, "plane size");
  p = picture(4, 4, 10, Av1Layout::I420);
  p.plane_bytes[1] -= 1;
  add("16-bit U plane short", p, "plane size");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto planes = picture_planes(c.p);
    ASSERT_FALSE(planes.ok());
    EXPECT_EQ(planes.error().kind, AvifError::Kind::Usage);
    EXPECT_EQ(avif_error_text(planes.error()), c.text);
  }
}

// A grey picture with a nonzero chroma stride is refused as an unknown layout. plane_view refuses
// a 10-bit picture and plane_view_at an 8-bit one, both as pixel size. A 12-bit 6x4 4:2:0 picture
// gives a U view of 3x2 samples, count 6, over the second buffer.
TEST(PlaneView, ChromaViewsCheckDepthAndLayout) {
  PictureFacts grey = picture(4, 4, 8, Av1Layout::I400);
  grey.uv_stride = 4;
  EXPECT_EQ(avif_error_text(plane_view(grey).error()), "unknown pixel layout");
  EXPECT_EQ(avif_error_text(plane_view(picture(4, 4, 10, Av1Layout::I420)).error()), "pixel size");
  EXPECT_EQ(avif_error_text(plane_view_at(picture(4, 4, 8, Av1Layout::I420), 1).error()), "pixel size");
  auto u = plane_view_at(picture(6, 4, 12, Av1Layout::I420), 1);
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->samples, kPlaneBytes[1]);
  EXPECT_EQ(u->count, 2u * 3u);
}

}  // namespace
}  // namespace iw
