/*
 * Tests the NeuQuant quantiser, which trains on a flat RGBA pixel list with a sample factor and
 * exposes its learned palette through colors(). The tests check that palette by the nearest summed
 * absolute RGBA distance to each source colour and by its order on green.
 */
#include "core/encode/gif/neuquant.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <random>
#include <vector>

namespace iw {
namespace {

// Finds the smallest summed absolute difference over all four channels from p to any learned
// colour, using a full scan.
int nearest_distance(const NeuQuant& q, const uint8_t* p) {
  int best = INT_MAX;
  for (const auto& e : q.colors()) {
    int d = 0;
    for (int c = 0; c < 4; ++c) d += std::abs(e[c] - p[c]);
    best = std::min(best, d);
  }
  return best;
}

// An image made of a few colours in equal shares: the network learns each of
// them closely, whatever the sampling factor (the smallest images are sampled
// whole).
TEST(NeuQuant, LearnsTheColoursOfAnImage) {
  std::mt19937 rng(4);
  std::vector<std::array<uint8_t, 4>> colours;
  for (int i = 0; i < 12; ++i) {
    // Every fourth colour is transparent and the rest are opaque, so the network must learn both
    // alpha extremes.
    colours.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(i % 4 ? 255 : 0)});
  }
  struct Case {
    size_t pixels;
    int sample_factor;
  };
  for (const Case c : {Case{100000, 1}, Case{100000, 10}, Case{100000, 28}, Case{300, 28}}) {
    SCOPED_TRACE(testing::Message() << c.pixels << " pixels, factor " << c.sample_factor);
    std::vector<uint8_t> px;
    for (size_t i = 0; i < c.pixels; ++i) {
      const auto& col = colours[rng() % colours.size()];
      px.insert(px.end(), col.begin(), col.end());
    }
    const NeuQuant q(px, c.sample_factor);
    // Each source colour must have a learned colour within a total distance of 8.
    for (const auto& col : colours) EXPECT_LE(nearest_distance(q, col.data()), 8);
    // The palette is sorted by green in non-decreasing order.
    for (size_t i = 1; i < q.colors().size(); ++i) {
      EXPECT_LE(q.colors()[i - 1][1], q.colors()[i][1]);
    }
  }
}

TEST(NeuQuant, OnePixel) {
  const std::vector<uint8_t> px = {200, 100, 50, 255};
  const NeuQuant q(px, 10);
  EXPECT_LE(nearest_distance(q, px.data()), 8);
}

}  // namespace
}  // namespace iw
