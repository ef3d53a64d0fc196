/*
 * Tracks one request's shared SVG allowances. Element and repeat draws that ask for more than is
 * left fail and are remembered as refused, pixel draws stop at zero, and re-embedded data URLs are
 * cached either for every depth or per nesting depth.
 */
#include "core/decode/svg/svg_budget.h"

#include <algorithm>

#include "core/protocol/resolve.h"

namespace iw {

namespace {

// Depths outside 0..kMaxNestedSvgDepth fall into the end slots, so by_depth_ is never indexed out
// of range.
size_t depth_index(int depth) { return static_cast<size_t>(std::clamp(depth, 0, kMaxNestedSvgDepth)); }

}  // namespace

bool SvgBudget::draw_svg_elements(uint64_t count) {
  if (count > svg_elements_) {
    elements_ran_out_ = true;
    return false;
  }
  svg_elements_ -= count;
  return true;
}

void SvgBudget::draw_embedded_pixels(uint64_t pixels) {
  if (embedded_pixels_ == kUnlimited) return;
  // Clamped, so drawing 10 pixels with 4 left leaves 0 rather than wrapping.
  embedded_pixels_ -= std::min(pixels, embedded_pixels_);
}

bool SvgBudget::draw_repeat(uint64_t growth) {
  // Once one repeat is refused, every later one is refused too, even a smaller one.
  if (repeats_refused_ || growth > xml.entity_bytes) {
    repeats_refused_ = true;
    return false;
  }
  xml.entity_bytes -= growth;
  return true;
}

const Reembedded* SvgBudget::find_reembedded(std::string_view href, int depth) const {
  if (const auto it = any_depth_.find(href); it != any_depth_.end()) return &it->second;
  const Cache& at_depth = by_depth_[depth_index(depth)];
  if (const auto it = at_depth.find(href); it != at_depth.end()) return &it->second;
  return nullptr;
}

const Reembedded& SvgBudget::keep_reembedded(std::string_view href, int depth, bool any_depth, Reembedded result) {
  Cache& cache = any_depth ? any_depth_ : by_depth_[depth_index(depth)];
  return cache.insert_or_assign(std::string(href), std::move(result)).first->second;
}

}  // namespace iw
