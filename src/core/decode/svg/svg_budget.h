#pragma once
// One request's budget for its SVG work: what is left of the limits of one
// document once the request's own document has been read, and the data URLs
// already re-embedded, so that a repeated one is decoded and paid for once.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/decode/svg/svg_caps.h"
#include "core/decode/svg/xml_reader.h"

namespace iw {

// A data URL as the renderer is given it, or nullopt: it draws nothing.
using Reembedded = std::optional<std::string>;

// The request's own document draws on it first (with everything still left,
// so its results are those of a document on its own), then every document
// embedded in it at any depth, every embedded raster image, and every
// repeated reference to a re-embedded image. Running out of the expansion
// bytes, the nodes or the SVG elements while reading an embedded document, or
// of the pixels while decoding an embedded raster, fails the request with the
// text of that limit, as one document over it fails.
class SvgBudget {
 public:
  // The limits of one document; `embedded_pixels` is the request's
  // limitInputPixels (kUnlimited: no bound).
  explicit SvgBudget(uint64_t embedded_pixels) : embedded_pixels_(embedded_pixels) {}

  // Entity expansion bytes and XML nodes: every parse draws on them.
  XmlBudget xml;

  // SVG elements, `use` expanded, not yet drawn (at most kMaxSvgElements).
  uint64_t svg_elements() const { return svg_elements_; }
  // Draws `count` elements; false, and the budget has run out, when fewer are left.
  bool draw_svg_elements(uint64_t count);

  // Pixels embedded raster images may still have, all of them together.
  uint64_t embedded_pixels() const { return embedded_pixels_; }
  // Draws what one embedded raster has; its size was checked against what is left.
  void draw_embedded_pixels(uint64_t pixels);
  // A copy with `pixels` for the embedded rasters: a document's own parse
  // draws no pixels, so a rendering starts from its request's limit.
  SvgBudget with_embedded_pixels(uint64_t pixels) const {
    SvgBudget copy = *this;
    copy.embedded_pixels_ = pixels;
    return copy;
  }

  // A parse failed because what was left did not suffice.
  bool ran_out() const { return xml.ran_out || elements_ran_out_; }

  // Writes a re-embedded image once more, `growth` bytes longer than the data
  // URL it stands for: the clean document repeats text, which is what the
  // expansion bytes bound. False once the growth of a repeat passes what is
  // left; from then on every repeat is refused (it draws nothing).
  bool draw_repeat(uint64_t growth);

  // What `href` was re-embedded as in this request at nesting `depth`, or null.
  const Reembedded* find_reembedded(std::string_view href, int depth) const;
  // Keeps `result` for `href`. A raster (or a URL that is no image) gives the
  // same at every depth; an SVG document does not (its own embedded documents
  // stop at kMaxNestedSvgDepth). The reference stays valid while the budget lives.
  const Reembedded& keep_reembedded(std::string_view href, int depth, bool any_depth, Reembedded result);

 private:
  using Cache = TextMap<Reembedded>;

  uint64_t svg_elements_ = kMaxSvgElements;
  uint64_t embedded_pixels_;
  bool elements_ran_out_ = false;
  bool repeats_refused_ = false;
  Cache any_depth_;
  std::array<Cache, kMaxNestedSvgDepth + 1> by_depth_;  // SVG documents, by the depth they were met at
};

}  // namespace iw
