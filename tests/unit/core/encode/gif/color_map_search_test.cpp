#include "core/encode/gif/color_map_search.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <random>
#include <vector>

namespace iw {
namespace {

using Rgba = ColorMapSearch::Rgba;

int distance(const Rgba& e, const uint8_t* p) {
  int d = 0;
  for (int c = 0; c < 4; ++c) d += std::abs(e[c] - p[c]);
  return d;
}

int brute_force_distance(const std::vector<Rgba>& map, const uint8_t* p, int excluded = -1) {
  int best = INT_MAX;
  for (size_t k = 0; k < map.size(); ++k) {
    if (int(k) != excluded) best = std::min(best, distance(map[k], p));
  }
  return best;
}

// Against a full scan: the entry found is always at the smallest distance
// (ties may pick either entry), for maps that are spread out, clustered in one
// corner (far cells then hold many candidates), tiny, and full of duplicates.
TEST(ColorMapSearch, MatchesFullScan) {
  std::mt19937 rng(9);
  auto byte = [&](int lo, int hi) { return static_cast<uint8_t>(lo + rng() % (hi - lo + 1)); };
  struct Case {
    const char* name;
    std::vector<Rgba> map;
  };
  std::vector<Case> cases;
  {
    std::vector<Rgba> m;
    for (int i = 0; i < 256; ++i) m.push_back({byte(0, 255), byte(0, 255), byte(0, 255), byte(0, 255)});
    cases.push_back({"spread", m});
  }
  {
    std::vector<Rgba> m;
    for (int i = 0; i < 256; ++i) m.push_back({byte(0, 20), byte(0, 20), byte(0, 20), 255});
    cases.push_back({"clustered", m});
  }
  cases.push_back({"one entry", {{10, 200, 30, 255}}});
  cases.push_back({"duplicates", std::vector<Rgba>(256, Rgba{128, 128, 128, 0})});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ColorMapSearch search(c.map);
    for (int q = 0; q < 20000; ++q) {
      // Alpha mostly at the two values normalised pixels have, sometimes anywhere.
      const uint8_t alpha = q % 3 == 0 ? byte(0, 255) : (q % 3 == 1 ? 0 : 255);
      const uint8_t p[4] = {byte(0, 255), byte(0, 255), byte(0, 255), alpha};
      const uint8_t got = search.nearest(p);
      ASSERT_LT(got, c.map.size());
      ASSERT_EQ(distance(c.map[got], p), brute_force_distance(c.map, p))
          << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << "," << int(p[3]);
      if (c.map.size() > 1) {
        const uint8_t other = search.nearest_excluding(p, got);
        ASSERT_NE(other, got);
        ASSERT_EQ(distance(c.map[other], p), brute_force_distance(c.map, p, got));
      }
    }
  }
}

}  // namespace
}  // namespace iw
