#include "core/encode/gif/exact_palette.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace iw {

namespace {

constexpr size_t kMaxColors = 256;

// Open-addressing set of up to 257 colours, each with the order of its first
// appearance. 1024 slots keep it at most a quarter full.
class ColorSet {
 public:
  ColorSet() { used_.fill(0); }
  // The colour's number in order of first appearance, adding it when new;
  // kMaxColors when it would be the 257th.
  size_t number_of(PackedRgba c) {
    for (uint32_t h = (c * 2654435761u) >> 22;; h = (h + 1) & (kSlots - 1)) {
      if (!used_[h]) {
        if (colors_.size() == kMaxColors) return kMaxColors;
        used_[h] = 1;
        keys_[h] = c;
        numbers_[h] = static_cast<uint8_t>(colors_.size());
        colors_.push_back(c);
        return colors_.size() - 1;
      }
      if (keys_[h] == c) return numbers_[h];
    }
  }
  std::vector<PackedRgba>& colors() { return colors_; }

 private:
  static constexpr uint32_t kSlots = 1024;
  std::array<PackedRgba, kSlots> keys_;
  std::array<uint8_t, kSlots> numbers_;
  std::array<uint8_t, kSlots> used_;
  std::vector<PackedRgba> colors_;
};

PackedRgba load(const uint8_t* p) {
  return PackedRgba{p[0]} << 24 | PackedRgba{p[1]} << 16 | PackedRgba{p[2]} << 8 | p[3];
}

}  // namespace

std::optional<std::vector<PackedRgba>> exact_palette(std::span<const uint8_t> rgba,
                                                     std::span<uint8_t> indices) {
  const size_t pixels = std::min(rgba.size() / 4, indices.size());
  ColorSet set;
  set.colors().reserve(kMaxColors);
  // Runs of equal pixels are common in images this simple: the previous
  // pixel's number is reused without a lookup.
  PackedRgba previous = 0;
  uint8_t previous_number = 0;
  bool have_previous = false;
  for (size_t i = 0; i < pixels; ++i) {
    const PackedRgba c = load(rgba.data() + 4 * i);
    if (!have_previous || c != previous) {
      const size_t n = set.number_of(c);
      if (n == kMaxColors) return std::nullopt;
      previous = c;
      previous_number = static_cast<uint8_t>(n);
      have_previous = true;
    }
    indices[i] = previous_number;
  }

  // Numbers in order of appearance to positions in sorted order.
  std::vector<PackedRgba> sorted = set.colors();
  std::sort(sorted.begin(), sorted.end());
  std::array<uint8_t, kMaxColors> position{};
  for (size_t n = 0; n < set.colors().size(); ++n) {
    const auto at = std::lower_bound(sorted.begin(), sorted.end(), set.colors()[n]);
    position[n] = static_cast<uint8_t>(at - sorted.begin());
  }
  for (size_t i = 0; i < pixels; ++i) indices[i] = position[indices[i]];
  return sorted;
}

}  // namespace iw
