#include "core/encode/png_filter.h"

#include <algorithm>
#include <cstdlib>

namespace iw {

namespace {

// Bytes per block of the inner loops. A fixed trip count lets the compiler
// vectorise them even under its cheapest cost model (-O2); the remainder runs
// through the same expression one byte at a time.
constexpr size_t kBlock = 64;

inline uint8_t paeth_predictor(int a, int b, int c) {
  // |p - a|, |p - b| and |p - c| for p = a + b - c, without forming p.
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  const int ab = pb < pa ? b : a;        // a wins ties with b
  return static_cast<uint8_t>(pc < std::min(pa, pb) ? c : ab);  // and both win ties with c
}

// The filtered byte of x, given its left neighbour a, the byte above b and the
// byte above-left c (all unfiltered).
template <PngFilter F>
inline uint8_t filtered(uint8_t x, uint8_t a, uint8_t b, uint8_t c) {
  if constexpr (F == PngFilter::None) {
    return x;
  } else if constexpr (F == PngFilter::Sub) {
    return static_cast<uint8_t>(x - a);
  } else if constexpr (F == PngFilter::Up) {
    return static_cast<uint8_t>(x - b);
  } else if constexpr (F == PngFilter::Average) {
    return static_cast<uint8_t>(x - ((a + b) >> 1));
  } else {
    return static_cast<uint8_t>(x - paeth_predictor(a, b, c));
  }
}

// |b| for b read as signed 8-bit: min(b, 256 - b), with 0x80 giving 128.
inline uint8_t magnitude(uint8_t b) { return std::min(b, static_cast<uint8_t>(-b)); }

// The first `unit` bytes have no left neighbour: a and c count as zero. After
// them, x = row[i], a = row[i - unit], b = prev[i], c = prev[i - unit] are four
// plain arrays read in step, with no dependence from one byte to the next.

template <PngFilter F>
void filter_row_t(const uint8_t* __restrict row, const uint8_t* __restrict prev, uint8_t* __restrict out,
                  size_t n, size_t unit) {
  const size_t head = std::min(unit, n);
  for (size_t i = 0; i < head; ++i) out[i] = filtered<F>(row[i], 0, prev[i], 0);
  if (n <= unit) return;
  const uint8_t* x = row + unit;
  const uint8_t* b = prev + unit;
  uint8_t* o = out + unit;
  const size_t m = n - unit;
  size_t i = 0;
  for (; i + kBlock <= m; i += kBlock) {
    for (size_t k = 0; k < kBlock; ++k) o[i + k] = filtered<F>(x[i + k], row[i + k], b[i + k], prev[i + k]);
  }
  for (; i < m; ++i) o[i] = filtered<F>(x[i], row[i], b[i], prev[i]);
}

template <PngFilter F>
uint64_t score_t(const uint8_t* __restrict row, const uint8_t* __restrict prev, size_t n, size_t unit,
                 uint64_t bound) {
  uint64_t total = 0;
  const size_t head = std::min(unit, n);
  for (size_t i = 0; i < head; ++i) total += magnitude(filtered<F>(row[i], 0, prev[i], 0));
  if (n <= unit) return total;
  const uint8_t* x = row + unit;
  const uint8_t* b = prev + unit;
  const size_t m = n - unit;
  size_t i = 0;
  for (; i + kBlock <= m; i += kBlock) {
    // At most 64 x 128 per block: a 32-bit block sum cannot wrap.
    uint32_t block = 0;
    for (size_t k = 0; k < kBlock; ++k) block += magnitude(filtered<F>(x[i + k], row[i + k], b[i + k], prev[i + k]));
    total += block;
    if (total > bound) return total;  // this candidate can no longer win
  }
  for (; i < m; ++i) total += magnitude(filtered<F>(x[i], row[i], b[i], prev[i]));
  return total;
}

}  // namespace

void png_filter_row(PngFilter filter, const uint8_t* row, const uint8_t* prev, uint8_t* out, size_t n,
                    size_t unit) {
  switch (filter) {
    case PngFilter::None: filter_row_t<PngFilter::None>(row, prev, out, n, unit); return;
    case PngFilter::Sub: filter_row_t<PngFilter::Sub>(row, prev, out, n, unit); return;
    case PngFilter::Up: filter_row_t<PngFilter::Up>(row, prev, out, n, unit); return;
    case PngFilter::Average: filter_row_t<PngFilter::Average>(row, prev, out, n, unit); return;
    case PngFilter::Paeth: filter_row_t<PngFilter::Paeth>(row, prev, out, n, unit); return;
  }
}

uint64_t png_filter_score(PngFilter filter, const uint8_t* row, const uint8_t* prev, size_t n, size_t unit,
                          uint64_t bound) {
  switch (filter) {
    case PngFilter::None: return score_t<PngFilter::None>(row, prev, n, unit, bound);
    case PngFilter::Sub: return score_t<PngFilter::Sub>(row, prev, n, unit, bound);
    case PngFilter::Up: return score_t<PngFilter::Up>(row, prev, n, unit, bound);
    case PngFilter::Average: return score_t<PngFilter::Average>(row, prev, n, unit, bound);
    case PngFilter::Paeth: return score_t<PngFilter::Paeth>(row, prev, n, unit, bound);
  }
  return 0;
}

PngFilter choose_png_filter(const uint8_t* row, const uint8_t* prev, size_t n, size_t unit) {
  PngFilter choice = PngFilter::Up;
  uint64_t best = score_t<PngFilter::Up>(row, prev, n, unit, UINT64_MAX);
  if (best == 0) return choice;
  // A later candidate that scores exactly `best` still wins, so the bound for
  // giving up on it is passing `best`, not reaching it.
  auto consider = [&](PngFilter f, uint64_t score) {
    if (score > best) return false;
    best = score;
    choice = f;
    return score == 0;
  };
  if (consider(PngFilter::Sub, score_t<PngFilter::Sub>(row, prev, n, unit, best))) return choice;
  if (consider(PngFilter::Average, score_t<PngFilter::Average>(row, prev, n, unit, best))) return choice;
  consider(PngFilter::Paeth, score_t<PngFilter::Paeth>(row, prev, n, unit, best));
  return choice;
}

}  // namespace iw
