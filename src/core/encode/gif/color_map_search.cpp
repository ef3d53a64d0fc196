/*
 * Answers nearest-colour queries against a fixed map. For each 16-value cell of RGBA space, it
 * caches the short list of entries that could be nearest to some value in that cell. nearest
 * builds a cell's list on first use and scans it in order of smallest possible distance, stopping
 * once no remaining candidate can beat the best found. nearest_excluding scans the whole map
 * without the cache. The cache grows on queries, which is why nearest is not const.
 */
#include "core/encode/gif/color_map_search.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace iw {

namespace {

constexpr int kCellShift = 4;
constexpr int kCellSide = 1 << kCellShift;

// Packs the high nibble of R, G, B and A into a 16-bit index; for example, (0x37, 0xA0, 0xFF,
// 0x05) gives 0x3AF0.
uint32_t cell_of(const uint8_t* p) {
  return uint32_t(p[0] >> kCellShift) << 12 | uint32_t(p[1] >> kCellShift) << 8 |
         uint32_t(p[2] >> kCellShift) << 4 | uint32_t(p[3] >> kCellShift);
}

// The largest possible value is 4*255 = 1020, which fits the uint16_t min_distance.
int distance(const ColorMapSearch::Rgba& e, const uint8_t* p) {
  return std::abs(e[0] - p[0]) + std::abs(e[1] - p[1]) + std::abs(e[2] - p[2]) +
         std::abs(e[3] - p[3]);
}

}  // namespace

ColorMapSearch::ColorMapSearch(std::span<const Rgba> colors)
    : colors_(colors.begin(), colors.end()),
      cell_start_(new uint32_t[kCells]),
      cell_count_(new uint16_t[kCells]) {
  std::fill_n(cell_start_.get(), kCells, kUnbuilt);
}

void ColorMapSearch::build_cell(uint32_t cell) {
  int lo[4];
  // Recovers the cell's low corner. Cell 0x3AF0 gives lo = 48, 160, 240, 0, and each high end is
  // lo + 15.
  for (int c = 0; c < 4; ++c) lo[c] = int((cell >> (12 - 4 * c)) & 0xF) << kCellShift;
  const size_t n = colors_.size();
  std::vector<Candidate> all(n);
  int bound = INT_MAX;  // the smallest largest-distance
  for (size_t k = 0; k < n; ++k) {
    int near = 0, far = 0;
    for (int c = 0; c < 4; ++c) {
      const int v = colors_[k][c], l = lo[c], h = lo[c] + kCellSide - 1;
      // near is the distance from v to the closest point of [l, h], and far is the distance to the
      // farther end. Example: v=10, l=48, h=63 gives near 38 and far 53.
      near += v < l ? l - v : v > h ? v - h : 0;
      far += std::max(std::abs(v - l), std::abs(v - h));
    }
    all[k] = {static_cast<uint16_t>(near), static_cast<uint8_t>(k)};
    // Some entry lies within `bound` of every point in the cell, so an entry whose near exceeds
    // bound can never be nearest there.
    bound = std::min(bound, far);
  }
  // The entry that set bound survives, since its near is at most its far, which equals bound. This
  // is why a cell never ends up empty.
  std::erase_if(all, [&](const Candidate& c) { return c.min_distance > bound; });
  std::sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) {
    return a.min_distance != b.min_distance ? a.min_distance < b.min_distance : a.index < b.index;
  });
  // candidates_ is only appended to, so offsets stored for earlier cells stay valid. A count of at
  // most 256 fits in uint16_t.
  cell_start_[cell] = static_cast<uint32_t>(candidates_.size());
  cell_count_[cell] = static_cast<uint16_t>(all.size());
  candidates_.insert(candidates_.end(), all.begin(), all.end());
}

uint8_t ColorMapSearch::nearest(const uint8_t* p) {
  const uint32_t cell = cell_of(p);
  if (cell_start_[cell] == kUnbuilt) build_cell(cell);
  const Candidate* c = candidates_.data() + cell_start_[cell];
  const Candidate* end = c + cell_count_[cell];
  int best_d = INT_MAX;
  uint8_t best = c->index;  // a cell always has a candidate
  // Once min_distance reaches best_d, this and all later candidates cannot be strictly closer.
  for (; c != end && c->min_distance < best_d; ++c) {
    const int d = distance(colors_[c->index], p);
    if (d < best_d) {
      best_d = d;
      best = c->index;
    }
  }
  return best;
}

uint8_t ColorMapSearch::nearest_excluding(const uint8_t* p, uint8_t excluded) const {
  int best_d = INT_MAX;
  // excluded is returned only when the map holds no other entry.
  uint8_t best = excluded;
  for (size_t k = 0; k < colors_.size(); ++k) {
    if (k == excluded) continue;
    const int d = distance(colors_[k], p);
    // Strict < keeps the lowest index among equal distances.
    if (d < best_d) {
      best_d = d;
      best = static_cast<uint8_t>(k);
    }
  }
  return best;
}

}  // namespace iw
