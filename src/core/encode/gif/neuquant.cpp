#include "core/encode/gif/neuquant.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <tuple>

namespace iw {

namespace {

// The constants of the published algorithm.
constexpr int kNetSize = NeuQuant::kNetSize;
constexpr int kPrimes[4] = {499, 491, 487, 503};  // sampling steps, coprime to the pixel count
constexpr int kMinPixels = 503;                   // smaller images are sampled whole

constexpr int kNetBiasShift = 4;  // colour values are scaled by 16 while learning
constexpr int kCycles = 100;      // learning cycles over the sample

constexpr int kIntBiasShift = 16;  // frequency and bias fixed point
constexpr int kIntBias = 1 << kIntBiasShift;
constexpr int kGammaShift = 10;
constexpr int kBetaShift = 10;
constexpr int kBeta = kIntBias >> kBetaShift;  // 1/1024
constexpr int kBetaGamma = kIntBias << (kGammaShift - kBetaShift);

constexpr int kInitRad = kNetSize >> 3;  // radius starts at 32 neurons
constexpr int kRadiusBiasShift = 6;
constexpr int kRadiusBias = 1 << kRadiusBiasShift;
constexpr int kInitRadius = kInitRad * kRadiusBias;
constexpr int kRadiusDec = 30;  // radius shrinks by 1/30 each cycle

constexpr int kAlphaBiasShift = 10;  // learning rate fixed point
constexpr int kInitAlpha = 1 << kAlphaBiasShift;
constexpr int kRadBiasShift = 8;
constexpr int kRadBias = 1 << kRadBiasShift;
constexpr int kAlphaRadBias = 1 << (kAlphaBiasShift + kRadBiasShift);

}  // namespace

NeuQuant::NeuQuant(std::span<const uint8_t> rgba, int sample_factor) {
  // A grey (and alpha) ramp of equally frequent neurons.
  for (int i = 0; i < kNetSize; ++i) {
    const int v = (i << (kNetBiasShift + 8)) / kNetSize;
    for (auto& channel : net_) channel[i] = v;
    freq_[i] = kIntBias / kNetSize;
    bias_[i] = 0;
  }
  learn(rgba, sample_factor);
  // Unbias to 0..255 and sort by green for the search.
  for (int i = 0; i < kNetSize; ++i) {
    for (int c = 0; c < 4; ++c) {
      colors_[i][c] = static_cast<uint8_t>(std::clamp(net_[c][i] >> kNetBiasShift, 0, 255));
    }
  }
  sort_by_green();
}

// Finds the closest neuron (returned, with the bias towards rarely chosen
// neurons that lets every neuron learn) and moves the frequencies and biases.
// One branch-free pass that the compiler vectorises: each distance carries
// its neuron's number in its low 8 bits, so a plain minimum finds the nearest
// neuron and, among equals, the first. Distances are below 2^15 and biased
// distances within +-2^20, so the keys fit comfortably.
int NeuQuant::contest(int r, int g, int b, int a) {
  int best = INT_MAX, best_bias = INT_MAX;
  for (int i = 0; i < kNetSize; ++i) {
    const int d = std::abs(net_[0][i] - r) + std::abs(net_[1][i] - g) +
                  std::abs(net_[2][i] - b) + std::abs(net_[3][i] - a);
    const int bias_d = d - (bias_[i] >> (kIntBiasShift - kNetBiasShift));
    best = std::min(best, d * kNetSize + i);
    best_bias = std::min(best_bias, bias_d * kNetSize + i);
    const int beta_freq = freq_[i] >> kBetaShift;
    freq_[i] -= beta_freq;
    bias_[i] += beta_freq << kGammaShift;
  }
  const int best_pos = best & (kNetSize - 1);
  freq_[best_pos] += kBeta;
  bias_[best_pos] -= kBetaGamma;
  return best_bias & (kNetSize - 1);
}

// Moves neuron i towards the sample by alpha / 1024.
void NeuQuant::alter_single(int alpha, int i, int r, int g, int b, int a) {
  const int v[4] = {r, g, b, a};
  for (int c = 0; c < 4; ++c) net_[c][i] -= alpha * (net_[c][i] - v[c]) / kInitAlpha;
}

// Moves the neighbours within `rad` of neuron i towards the sample, less the
// further they are (radpower_).
void NeuQuant::alter_neighbours(int rad, int i, int r, int g, int b, int a) {
  const int v[4] = {r, g, b, a};
  const int lo = std::max(i - rad, -1);
  const int hi = std::min(i + rad, kNetSize);
  int j = i + 1, k = i - 1, m = 1;
  while (j < hi || k > lo) {
    const int power = radpower_[m++];
    if (j < hi) {
      for (int c = 0; c < 4; ++c) net_[c][j] -= power * (net_[c][j] - v[c]) / kAlphaRadBias;
      ++j;
    }
    if (k > lo) {
      for (int c = 0; c < 4; ++c) net_[c][k] -= power * (net_[c][k] - v[c]) / kAlphaRadBias;
      --k;
    }
  }
}

void NeuQuant::learn(std::span<const uint8_t> rgba, int sample_factor) {
  const size_t pixels = rgba.size() / 4;
  if (pixels == 0) return;
  if (pixels < kMinPixels) sample_factor = 1;
  const int alpha_dec = 30 + (sample_factor - 1) / 3;
  const size_t samples = pixels / static_cast<size_t>(sample_factor);
  const size_t delta = std::max<size_t>(samples / kCycles, 1);

  int alpha = kInitAlpha;
  int radius = kInitRadius;
  int rad = radius >> kRadiusBiasShift;
  auto set_radpower = [&] {
    if (rad <= 1) rad = 0;
    for (int m = 0; m < rad; ++m) {
      radpower_[m] = alpha * (((rad * rad - m * m) * kRadBias) / (rad * rad));
    }
  };
  set_radpower();

  size_t step = kPrimes[3];
  for (int p : kPrimes) {
    if (pixels % p != 0) {
      step = p;
      break;
    }
  }
  step %= pixels;  // small images: the step wraps within the image

  size_t pos = 0;
  for (size_t n = 1; n <= samples; ++n) {
    const uint8_t* px = rgba.data() + 4 * pos;
    const int r = px[0] << kNetBiasShift, g = px[1] << kNetBiasShift;
    const int b = px[2] << kNetBiasShift, a = px[3] << kNetBiasShift;
    const int winner = contest(r, g, b, a);
    alter_single(alpha, winner, r, g, b, a);
    if (rad) alter_neighbours(rad, winner, r, g, b, a);
    pos += step;
    if (pos >= pixels) pos -= pixels;
    if (n % delta == 0) {
      alpha -= alpha / alpha_dec;
      radius -= radius / kRadiusDec;
      rad = radius >> kRadiusBiasShift;
      set_radpower();
    }
  }
}

// Orders the colour map by green (ties by red, blue, alpha, for a result that
// does not depend on the sort's own order).
void NeuQuant::sort_by_green() {
  std::sort(colors_.begin(), colors_.end(), [](const auto& x, const auto& y) {
    return std::tie(x[1], x[0], x[2], x[3]) < std::tie(y[1], y[0], y[2], y[3]);
  });
}

}  // namespace iw
