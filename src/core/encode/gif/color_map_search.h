#pragma once
// Exact nearest-colour search in a colour map of up to 256 RGBA entries, by
// sum of absolute differences over the four channels.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace iw {

class ColorMapSearch {
 public:
  using Rgba = std::array<uint8_t, 4>;

  // `colors`: 1 to 256 entries, copied.
  explicit ColorMapSearch(std::span<const Rgba> colors);

  // The index of an entry at the smallest distance from `rgba` (4 bytes).
  uint8_t nearest(const uint8_t* rgba);
  // The same with entry `excluded` left out (the map must hold another entry).
  uint8_t nearest_excluding(const uint8_t* rgba, uint8_t excluded) const;

 private:
  // Colour space is cut into cells of 16 values per channel. A cell's
  // candidates are the entries that can be nearest to some value in the cell:
  // those whose smallest distance to the cell is at most the smallest, over
  // all entries, of the largest distance to the cell. Built on first use,
  // sorted by that smallest distance so a scan can stop early.
  struct Candidate {
    uint16_t min_distance;
    uint8_t index;
  };
  static constexpr uint32_t kCells = 1u << 16;
  static constexpr uint32_t kUnbuilt = UINT32_MAX;

  void build_cell(uint32_t cell);

  std::vector<Rgba> colors_;
  // Per cell: where its candidates start in candidates_ (kUnbuilt before use)
  // and how many there are.
  std::unique_ptr<uint32_t[]> cell_start_;
  std::unique_ptr<uint16_t[]> cell_count_;
  std::vector<Candidate> candidates_;
};

}  // namespace iw
