#pragma once
// NeuQuant, Dekker's self-organising network colour quantiser, over four
// channels (red, green, blue, alpha).

#include <array>
#include <cstdint>
#include <span>

namespace iw {

class NeuQuant {
 public:
  static constexpr int kNetSize = 256;

  // Learns a 256-colour map from `rgba` (4 bytes per pixel, at least one pixel),
  // sampling one pixel in `sample_factor` (1 to 30; images of fewer than 503
  // pixels are sampled whole). Allocates nothing: the network is fixed-size.
  NeuQuant(std::span<const uint8_t> rgba, int sample_factor);

  // The colour map as RGBA, ordered by green (the order of the published
  // algorithm's search; ColorMapSearch finds the nearest entry faster).
  const std::array<std::array<uint8_t, 4>, kNetSize>& colors() const { return colors_; }

 private:
  void learn(std::span<const uint8_t> rgba, int sample_factor);
  int contest(int r, int g, int b, int a);
  void alter_single(int alpha, int i, int r, int g, int b, int a);
  void alter_neighbours(int rad, int i, int r, int g, int b, int a);
  void sort_by_green();

  // Neurons in structure-of-arrays form (channel c of neuron i at net_[c][i]),
  // values scaled by 2^4 while learning.
  alignas(32) int net_[4][kNetSize];
  alignas(32) int bias_[kNetSize];
  alignas(32) int freq_[kNetSize];
  int radpower_[kNetSize >> 3];
  std::array<std::array<uint8_t, 4>, kNetSize> colors_;
};

}  // namespace iw
