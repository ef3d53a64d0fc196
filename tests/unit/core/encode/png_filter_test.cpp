/*
 * Checks the PNG row filters against a byte-by-byte reference. png_filter_row must match each
 * filter for pixel sizes of 1 to 4 bytes, and png_filter_score must equal the reference score.
 * choose_png_filter must pick what the reference rule picks: try Up, Sub, Average, Paeth in that
 * order, let a later filter win a tie, and stop at a zero score. Targeted cases pin those tie
 * rules and when the score may stop early.
 */
#include "core/encode/png_filter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace iw {
namespace {

using Row = std::vector<uint8_t>;

// Plain reference filters, byte by byte as the PNG format defines them.
uint8_t ref_paeth(int a, int b, int c) {
  // Paeth predicts with whichever of left, above and upper-left is nearest to left + above -
  // upper-left, preferring left, then above, on ties; e.g. a = 10, b = 20, c = 15 gives p = 15 and
  // distances 5, 5, 0, so c.
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  if (pb <= pc) return static_cast<uint8_t>(b);
  return static_cast<uint8_t>(c);
}

Row ref_filter(int type, const Row& row, const Row& prev, size_t unit) {
  Row out(row.size());
  for (size_t i = 0; i < row.size(); ++i) {
    // unit is bytes per pixel, so the left neighbour lies unit bytes back; bytes left of the first
    // pixel count as 0.
    const int a = i >= unit ? row[i - unit] : 0;
    const int b = prev[i];
    const int c = i >= unit ? prev[i - unit] : 0;
    int pred = 0;
    switch (type) {
      case 1: pred = a; break;
      case 2: pred = b; break;
      // Average floors (a + b) / 2 in int before subtracting; e.g. 255 and 254 predict 254.
      case 3: pred = (a + b) / 2; break;
      case 4: pred = ref_paeth(a, b, c); break;
    }
    // The subtraction wraps modulo 256 through the uint8_t cast.
    out[i] = static_cast<uint8_t>(row[i] - pred);
  }
  return out;
}

uint64_t ref_score(const Row& filtered) {
  uint64_t s = 0;
  // Each byte scores its distance from 0 read as signed: 3 scores 3, 253 scores 3, and 128 scores
  // 128.
  for (uint8_t b : filtered) s += b < 128 ? b : 256 - b;
  return s;
}

int ref_choose(const Row& row, const Row& prev, size_t unit) {
  int choice = 0;
  uint64_t best = UINT64_MAX;
  // With <= a later filter replaces an earlier one of equal score, and a zero score ends the
  // search, so Up wins any row it predicts exactly.
  for (int type : {2, 1, 3, 4}) {
    const uint64_t s = ref_score(ref_filter(type, row, prev, unit));
    if (s <= best) {
      best = s;
      choice = type;
      if (s == 0) break;
    }
  }
  return choice;
}

// Rows of several kinds, so that every filter wins somewhere and ties and
// zero scores occur: noise, smooth ramps, repeats of the row above, and
// small variations of it.
std::vector<std::pair<Row, Row>> sample_rows() {
  std::mt19937 rng(7);
  std::vector<std::pair<Row, Row>> rows;
  for (size_t n : {1u, 2u, 3u, 4u, 5u, 8u, 63u, 64u, 65u, 67u, 128u, 131u, 200u, 515u}) {
    for (int kind = 0; kind < 6; ++kind) {
      Row prev(n), row(n);
      for (size_t i = 0; i < n; ++i) {
        const uint8_t noise = static_cast<uint8_t>(rng());
        switch (kind) {
          case 0: prev[i] = noise, row[i] = static_cast<uint8_t>(rng()); break;
          case 1: prev[i] = static_cast<uint8_t>(i * 3), row[i] = static_cast<uint8_t>(i * 3 + 1); break;
          // Kind 2 repeats the row above, giving Up a zero score.
          case 2: prev[i] = noise, row[i] = noise; break;
          case 3: prev[i] = noise, row[i] = static_cast<uint8_t>(noise + rng() % 3); break;
          case 4: prev[i] = static_cast<uint8_t>(i / 4 * 9), row[i] = static_cast<uint8_t>(i / 4 * 9 + (rng() % 5)); break;
          default: prev[i] = static_cast<uint8_t>(rng() % 2 * 255), row[i] = static_cast<uint8_t>(128 + rng() % 2); break;
        }
      }
      rows.emplace_back(row, prev);
    }
  }
  return rows;
}

TEST(PngFilter, RowsMatchTheReference) {
  for (const auto& [row, prev] : sample_rows()) {
    for (size_t unit = 1; unit <= 4; ++unit) {
      for (int type = 0; type <= 4; ++type) {
        SCOPED_TRACE("n " + std::to_string(row.size()) + " unit " + std::to_string(unit) + " type " +
                     std::to_string(type));
        Row out(row.size());
        png_filter_row(static_cast<PngFilter>(type), row.data(), prev.data(), out.data(), row.size(), unit);
        // Type 0 leaves the row unchanged.
        const Row want = type == 0 ? row : ref_filter(type, row, prev, unit);
        ASSERT_EQ(out, want);
        // A bound of UINT64_MAX lets the score run to the end of the row.
        ASSERT_EQ(png_filter_score(static_cast<PngFilter>(type), row.data(), prev.data(), row.size(), unit,
                                   UINT64_MAX),
                  ref_score(want));
      }
    }
  }
}

TEST(PngFilter, ChoiceMatchesTheReferenceAndUsesEveryCandidate) {
  bool seen[5] = {};
  for (const auto& [row, prev] : sample_rows()) {
    for (size_t unit = 1; unit <= 4; ++unit) {
      SCOPED_TRACE("n " + std::to_string(row.size()) + " unit " + std::to_string(unit));
      const int want = ref_choose(row, prev, unit);
      ASSERT_EQ(static_cast<int>(choose_png_filter(row.data(), prev.data(), row.size(), unit)), want);
      seen[want] = true;
    }
  }
  // The reference never picks 0, because its first candidate always replaces the starting best of
  // UINT64_MAX.
  EXPECT_FALSE(seen[0]);
  for (int type = 1; type <= 4; ++type) EXPECT_TRUE(seen[type]) << "type " << type << " never chosen";
}

TEST(PngFilter, TiesGoToTheLaterCandidate) {
  struct Case {
    const char* name;
    Row row, prev;
    PngFilter want;
  };
  const std::vector<Case> cases = {
      // Up 46, Sub 46, Average 230, Paeth 52.
      {"Up and Sub tie", {20, 250}, {250, 230}, PngFilter::Sub},
      // Above the first row: Up 32, Sub 26, Average 111, Paeth 26 (it predicts the left byte).
      {"Sub and Paeth tie", {250, 230}, {0, 0}, PngFilter::Paeth},
      {"Up scores 0 and stops the search", {9, 9, 9}, {9, 9, 9}, PngFilter::Up},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_png_filter(c.row.data(), c.prev.data(), c.row.size(), 1), c.want);
  }
}

TEST(PngFilter, ScoreStopsOnlyAfterPassingTheBound) {
  const Row row(300, 0x80), prev(300, 0);  // every Up byte scores 128
  const uint64_t full = 300 * 128;
  // With the bound equal to the full 38400 the exact total comes back; with a bound one lower the
  // function may stop early but must return a value above the bound.
  EXPECT_EQ(png_filter_score(PngFilter::Up, row.data(), prev.data(), row.size(), 1, full), full);
  EXPECT_GT(png_filter_score(PngFilter::Up, row.data(), prev.data(), row.size(), 1, full - 1), full - 1);
}

}  // namespace
}  // namespace iw
