#include "core/encode/gif/neuquant.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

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
  build_index();
}

// Finds the closest neuron (returned, with the bias towards rarely chosen
// neurons that lets every neuron learn) and moves the frequencies and biases.
int NeuQuant::contest(int r, int g, int b, int a) {
  int best_d = INT_MAX, best_pos = 0;
  int best_bias_d = INT_MAX, best_bias_pos = 0;
  for (int i = 0; i < kNetSize; ++i) {
    const int dist = std::abs(net_[0][i] - r) + std::abs(net_[1][i] - g) +
                     std::abs(net_[2][i] - b) + std::abs(net_[3][i] - a);
    if (dist < best_d) {
      best_d = dist;
      best_pos = i;
    }
    const int bias_dist = dist - (bias_[i] >> (kIntBiasShift - kNetBiasShift));
    if (bias_dist < best_bias_d) {
      best_bias_d = bias_dist;
      best_bias_pos = i;
    }
    const int beta_freq = freq_[i] >> kBetaShift;
    freq_[i] -= beta_freq;
    bias_[i] += beta_freq << kGammaShift;
  }
  freq_[best_pos] += kBeta;
  bias_[best_pos] -= kBetaGamma;
  return best_bias_pos;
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

// Sorts the colour map by green and records where each green value starts.
void NeuQuant::build_index() {
  int previous = 0, start = 0;
  for (int i = 0; i < kNetSize; ++i) {
    int smallest = i;
    for (int j = i + 1; j < kNetSize; ++j) {
      if (colors_[j][1] < colors_[smallest][1]) smallest = j;
    }
    std::swap(colors_[i], colors_[smallest]);
    const int green = colors_[i][1];
    if (green != previous) {
      green_index_[previous] = (start + i) >> 1;
      for (int j = previous + 1; j < green; ++j) green_index_[j] = i;
      previous = green;
      start = i;
    }
  }
  green_index_[previous] = (start + kNetSize - 1) >> 1;
  for (int j = previous + 1; j < 256; ++j) green_index_[j] = kNetSize - 1;
}

// Walks outwards from the entries with the pixel's green; an entry whose green
// alone is as far as the best so far ends the walk in its direction (the map
// is sorted by green), so the result is the true nearest entry.
uint8_t NeuQuant::search(const uint8_t* px, int excluded) const {
  const int r = px[0], g = px[1], b = px[2], a = px[3];
  int best_d = INT_MAX, best = 0;
  int i = green_index_[g], j = i - 1;
  auto consider = [&](int k, int green_dist) {
    if (k == excluded) return;
    const auto& e = colors_[k];
    int d = green_dist + std::abs(e[0] - r);
    if (d >= best_d) return;
    d += std::abs(e[2] - b);
    if (d >= best_d) return;
    d += std::abs(e[3] - a);
    if (d < best_d) {
      best_d = d;
      best = k;
    }
  };
  while (i < kNetSize || j >= 0) {
    if (i < kNetSize) {
      const int gd = colors_[i][1] - g;
      if (gd >= best_d) {
        i = kNetSize;
      } else {
        consider(i++, std::abs(gd));
      }
    }
    if (j >= 0) {
      const int gd = g - colors_[j][1];
      if (gd >= best_d) {
        j = -1;
      } else {
        consider(j--, std::abs(gd));
      }
    }
  }
  return static_cast<uint8_t>(best);
}

}  // namespace iw
