#pragma once
// SVG input: parsing, the render scale and rendering.

#include <cstdint>
#include <memory>
#include <span>

#include "core/orientation/d4.h"
#include "core/protocol/core_error.h"
#include "core/protocol/resolve.h"
#include "core/types.h"

namespace iw {

struct SvgDocumentData;  // the parsed, sanitised document
class SvgBudget;

struct SvgDocument {
  uint32_t width = 0;   // intrinsic size rounded to whole pixels
  uint32_t height = 0;
  std::unique_ptr<SvgDocumentData> data;

  SvgDocument();
  SvgDocument(SvgDocument&&) noexcept;
  SvgDocument& operator=(SvgDocument&&) noexcept;
  ~SvgDocument();
};

Result<SvgDocument> parse_svg(std::span<const uint8_t> data, const ResolvedLimits& limits);

// The same within what `budget` has left of the limits of one document,
// drawing on it: for the documents that the request's document embeds. The
// budget tells whether a fault came from running out of it (ran_out()).
Result<SvgDocument> parse_svg(std::span<const uint8_t> data, const ResolvedLimits& limits, SvgBudget& budget);

// The scale at which the document is rendered for a resize request.
double svg_render_scale(uint32_t width, uint32_t height, const ResolvedResize& resize,
                        D4Element orientation);

// Renders the document at `scale` into an Rgba8 image with straight alpha.
Result<DecodedImage> render_svg(const SvgDocument& document, double scale,
                                const ResolvedLimits& limits);

}  // namespace iw
