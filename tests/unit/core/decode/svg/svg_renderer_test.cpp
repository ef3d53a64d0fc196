// Drawing in the child process: the pixels that come back, the scale, tiling
// beyond cairo's surface size, a renderer that dies, one that runs too long
// and one that tries to load a module from disk.

#include "core/decode/svg/svg_renderer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/decode/svg/svg_caps.h"

namespace iw {
namespace {

std::string document(float w, float h, std::string_view body) {
  char size[96];
  std::snprintf(size, sizeof size, "width=\"%.9g\" height=\"%.9g\"", w, h);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" " +
         std::string(size) + ">" + std::string(body) + "</svg>";
}

std::vector<uint32_t> draw(std::string_view body, SvgSize size, uint32_t w, uint32_t h, bool in_process = false) {
  std::vector<uint32_t> px(size_t{w} * h, 0xDEADBEEF);
  const std::string doc = document(size.width, size.height, body);
  auto r = in_process ? draw_svg_in_process(doc, size, w, h, reinterpret_cast<uint8_t*>(px.data()))
                      : draw_svg(doc, size, w, h, reinterpret_cast<uint8_t*>(px.data()));
  EXPECT_TRUE(r) << r.error().message;
  return px;
}

TEST(SvgRenderer, ChildSendsTheDrawnPixels) {
  const auto px = draw("<rect width='2' height='2' fill='#ff0000'/><rect x='2' width='1' height='1' fill='#0000ff' "
                       "fill-opacity='0.5'/>",
                       SvgSize{4, 2}, 4, 2);
  const std::vector<uint32_t> expected = {0xFFFF0000, 0xFFFF0000, 0x80000080, 0,  //
                                          0xFFFF0000, 0xFFFF0000, 0,          0};
  EXPECT_EQ(px, expected);
  EXPECT_EQ(draw("<rect width='2' height='2' fill='#ff0000'/><rect x='2' width='1' height='1' fill='#0000ff' "
                 "fill-opacity='0.5'/>",
                 SvgSize{4, 2}, 4, 2, true),
            expected);
}

TEST(SvgRenderer, IntrinsicBoxFillsTheCanvas) {
  // A 3 x 1 document drawn on 6 x 4: x scales by 2, y by 4.
  const auto px = draw("<rect width='1' height='1' fill='#00ff00'/>", SvgSize{3, 1}, 6, 4);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 6; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      EXPECT_EQ(px[y * 6 + x], x < 2 ? 0xFF00FF00u : 0u);
    }
  }
}

TEST(SvgRenderer, CanvasWiderThanASurfaceIsDrawnInTiles) {
  const uint32_t w = kMaxSurfaceSide + 100;
  const float edge = static_cast<float>(kMaxSurfaceSide);
  const std::string body = "<rect x='" + std::to_string(edge - 10) + "' width='20' height='2' fill='#ffffff'/>";
  const auto px = draw(body, SvgSize{static_cast<float>(w), 2}, w, 2);
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = kMaxSurfaceSide - 12; x < kMaxSurfaceSide + 12; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      const bool inside = x >= kMaxSurfaceSide - 10 && x < kMaxSurfaceSide + 10;
      EXPECT_EQ(px[size_t{y} * w + x], inside ? 0xFFFFFFFFu : 0u);
    }
  }
}

TEST(SvgRenderer, DeadRendererIsAnErrorAndTheNextDrawingWorks) {
  // An feTile whose input has an empty region makes librsvg 2.54 abort.
  const std::string crash =
      "<filter id='f' x='0' y='0' width='1' height='1'><feFlood flood-color='green' x='0' y='0' width='0' "
      "height='0' result='a'/><feTile in='a'/></filter><rect width='8' height='8' fill='red' filter='url(#f)'/>";
  std::vector<uint8_t> px(8 * 8 * 4, 0xAB);
  auto r = draw_svg(document(8, 8, crash), SvgSize{8, 8}, 8, 8, px.data());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Internal);
  EXPECT_EQ(r.error().message, "the SVG renderer ended by signal 6 (SIGABRT)");

  EXPECT_EQ(draw("<rect width='1' height='1' fill='#000000'/>", SvgSize{1, 1}, 1, 1)[0], 0xFF000000u);
}

TEST(SvgRenderer, DrawingPastItsProcessorTimeIsStoppedAndTheNextDrawingWorks) {
  // A large erode radius costs the renderer about radius x pixels steps:
  // seconds here, where the bound is a fifth of one.
  const std::string slow =
      "<filter id='f' x='0' y='0' width='1' height='1'><feMorphology radius='500'/></filter>"
      "<rect width='1000' height='1000' fill='red' filter='url(#f)'/>";
  std::vector<uint8_t> px(size_t{1000} * 1000 * 4);
  auto r = draw_svg(document(1000, 1000, slow), SvgSize{1000, 1000}, 1000, 1000, px.data(),
                    std::chrono::milliseconds(200));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::LimitExceeded);
  EXPECT_EQ(r.error().message, "SVG rendering exceeds the limit of 0.2 seconds of processor time");

  EXPECT_EQ(draw("<rect width='1' height='1' fill='#000000'/>", SvgSize{1, 1}, 1, 1)[0], 0xFF000000u);
}

TEST(SvgRenderer, AttributesLongerThanTenMegabytesAreRead) {
  // Embedded images re-encoded as PNG can make attribute values this long.
  const std::string body = "<rect width='1' height='1' fill='#ffffff' class='" + std::string(11'000'000, 'a') + "'/>";
  EXPECT_EQ(draw(body, SvgSize{1, 1}, 1, 1)[0], 0xFFFFFFFFu);
}

// Should a document reach the renderer with an image the sanitiser would
// never pass, the child still loads nothing: gdk-pixbuf's BMP loader is a
// module on disk, and the confined child is ended by its filter when
// gdk-pixbuf looks for it, so the drawing fails. The same drawing in this
// process, which may load it, shows that the document does draw.
TEST(SvgRenderer, ChildOpensNoImageLoader) {
  const std::string bmp =
      "<image width='2' height='2' preserveAspectRatio='none' xlink:href='data:image/bmp;base64,"
      "Qk1mAAAAAAAAADYAAAAoAAAABAAAAAQAAAABABgAAAAAADAAAAAAAAAAAAAAAAAAAAAAAAAAAAD/AAD/AAD/AAD/AAD/AAD/AAD/"
      "AAD/AAD/AAD/AAD/AAD/AAD/AAD/AAD/AAD/'/>";
  // The child first: once this process has loaded the module, children
  // inherit it.
  std::vector<uint8_t> px(2 * 2 * 4);
  auto r = draw_svg(document(2, 2, bmp), SvgSize{2, 2}, 2, 2, px.data());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the SVG renderer ended by signal 31 (SIGSYS)");
  const auto in_process = draw(bmp, SvgSize{2, 2}, 2, 2, true);
  if (in_process[0] != 0xFFFF0000u) GTEST_SKIP() << "gdk-pixbuf has no BMP loader here";
}

TEST(SvgRenderer, DocumentTheRendererRefusesDrawsNothing) {
  EXPECT_EQ(draw("<rect width='1' height='1'/><unclosed>", SvgSize{2, 1}, 2, 1), std::vector<uint32_t>(2, 0));
}

}  // namespace
}  // namespace iw
