/*
 * Checks resize_factor, which turns a source size, the requested width and height, the two guard
 * flags and an orientation into a scale and the targets in source axes. The scale is source length
 * over target length, so 400 to 100 gives 4 and 100 to 400 gives 0.25; above 1 means reduction.
 * Every table row runs through the same loop, and the second test shows that no width and no
 * height yields no value at all.
 */
#include <gtest/gtest.h>

#include "core/ops/resize.h"

namespace iw {
namespace {

TEST(ResizeFactor, ScaleRuleAndTargets) {
  struct Case {
    const char* name;
    double w, h;
    std::optional<uint32_t> width, height;
    bool without_enlargement, without_reduction;
    D4Element orientation;
    double scale;
    std::optional<double> tx, ty;
  };
  // With the quarter turn and transpose the requested width becomes ty and the height becomes tx,
  // so 200x400 with width 100 measures against the 400 side and gives 4. The half turn and the
  // mirror leave 200/100 = 2.
  const D4Element quarter = d4_from_rotate(90);
  const D4Element half = d4_from_rotate(180);
  const D4Element mirror{EXIF_TO_D4[1]};
  const D4Element transpose{EXIF_TO_D4[4]};
  // With both targets the smaller ratio wins: 400x200 into 100x100 gives 4 and 2 and keeps 2, so
  // the short side fills the box. Under withoutReduction a scale above 1 drops to 1. With both
  // flags only that cap applies, so 0.25 still passes.
  const Case cases[] = {
      {"width only", 400, 200, 100, {}, false, false, kIdentity, 4, 100, {}},
      {"height only", 400, 200, {}, 50, false, false, kIdentity, 4, {}, 50},
      {"both: smaller ratio covers the box", 400, 200, 100, 100, false, false, kIdentity, 2, 100, 100},
      {"enlargement", 100, 50, 400, {}, false, false, kIdentity, 0.25, 400, {}},
      {"withoutEnlargement stops enlargement", 100, 50, 400, {}, true, false, kIdentity, 1, 400, {}},
      {"withoutEnlargement lets reduction through", 400, 200, 100, {}, true, false, kIdentity, 4, 100, {}},
      {"withoutReduction stops reduction", 400, 200, 100, 100, false, true, kIdentity, 1, 100, 100},
      {"withoutReduction lets enlargement through", 100, 50, 400, {}, false, true, kIdentity, 0.25, 400, {}},
      {"withoutReduction wins over withoutEnlargement", 100, 50, 400, {}, true, true, kIdentity, 0.25, 400,
       {}},
      {"both flags, reduction", 400, 200, 100, {}, true, true, kIdentity, 1, 100, {}},
      {"quarter turn swaps the targets", 200, 400, 100, {}, false, false, quarter, 4, {}, 100},
      {"transpose swaps the targets", 200, 400, {}, 100, false, false, transpose, 2, 100, {}},
      {"half turn does not swap", 200, 400, 100, {}, false, false, half, 2, 100, {}},
      {"mirror does not swap", 200, 400, 100, {}, false, false, mirror, 2, 100, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResolvedResize r;
    r.width = c.width;
    r.height = c.height;
    r.withoutEnlargement = c.without_enlargement;
    r.withoutReduction = c.without_reduction;
    const auto f = resize_factor(c.w, c.h, r, c.orientation);
    ASSERT_TRUE(f.has_value());
    EXPECT_DOUBLE_EQ(f->scale, c.scale);
    EXPECT_EQ(f->tx, c.tx);
    EXPECT_EQ(f->ty, c.ty);
  }
}

TEST(ResizeFactor, NoTargetWithoutWidthOrHeight) {
  ResolvedResize r;
  // The kernel and withoutReduction are set so that neither can stand in for a missing target,
  // under either orientation.
  r.kernel = ResizeKernel::Nearest;
  r.withoutReduction = true;
  EXPECT_FALSE(resize_factor(100, 100, r, kIdentity).has_value());
  EXPECT_FALSE(resize_factor(100, 100, r, d4_from_rotate(90)).has_value());
}

}  // namespace
}  // namespace iw
