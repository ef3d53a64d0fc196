#include "core/decode/svg/svg.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/decode/decode_image.h"
#include "core/decode/svg/straight_alpha.h"
#include "core/decode/svg/svg_caps.h"
#include "core/decode/svg/svg_document_data.h"
#include "core/decode/svg/svg_renderer.h"
#include "core/decode/svg/svg_sanitizer.h"
#include "core/ops/resize.h"
#include "core/protocol/number_format.h"
#include "core/protocol/utf8.h"

namespace iw {

SvgDocument::SvgDocument() = default;
SvgDocument::SvgDocument(SvgDocument&&) noexcept = default;
SvgDocument& SvgDocument::operator=(SvgDocument&&) noexcept = default;
SvgDocument::~SvgDocument() = default;

namespace {

CoreError invalid_svg(std::string text) { return make_error(ErrorKind::DecodeFailed, "invalid SVG: " + text); }

CoreError too_many_elements() { return invalid_svg("the maximum number of SVG elements has been reached"); }

// The renderer draws a canvas wider or taller than a cairo surface in tiles
// of at most kMaxSurfaceSide a side, each of which draws the whole document
// (svg_renderer.cpp). At most (2^32 / 32767)^2, about 1.7 x 10^10.
uint64_t svg_tiles(uint32_t width, uint32_t height) {
  auto across = [](uint32_t side) {
    return std::max<uint64_t>(1, (uint64_t{side} + kMaxSurfaceSide - 1) / kMaxSurfaceSide);
  };
  return across(width) * across(height);
}

// Rounds half away from zero in single precision and saturates to 32 bits;
// not-a-number and negative sizes give 0.
uint32_t whole_pixels(float v) {
  const float r = std::round(v);
  if (!(r >= 0.0f)) return 0;
  if (r >= 4294967296.0f) return UINT32_MAX;
  return static_cast<uint32_t>(r);
}

}  // namespace

Result<SvgDocument> parse_svg(std::span<const uint8_t> data, const ResolvedLimits& limits) {
  // The request's own document has the whole budget.
  SvgBudget budget(limits.limitInputPixels);
  auto document = parse_svg(data, limits, budget);
  if (document) document->data->budget = std::move(budget);
  return document;
}

Result<SvgDocument> parse_svg(std::span<const uint8_t> data, const ResolvedLimits& limits, SvgBudget& budget) {
  if (data.size() >= 2 && data[0] == 0x1F && data[1] == 0x8B) {
    return invalid_svg("SVG data is compressed, which is not supported");
  }
  if (!is_valid_utf8(data)) return invalid_svg("provided data has not an UTF-8 encoding");
  auto tree = parse_xml(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), budget.xml);
  if (!tree) return invalid_svg("SVG data parsing failed cause " + tree.error().message);
  // A document whose root is not an SVG `svg` element has no SVG size.
  if (!is_svg_element(*tree, 0, "svg")) return invalid_svg("SVG has an invalid size");
  const uint64_t elements =
      svg_element_count(*tree, svg_drawn_elements(*tree, budget.svg_elements()), budget.svg_elements());
  if (!budget.draw_svg_elements(elements)) return too_many_elements();
  const std::optional<SvgSize> size = svg_intrinsic_size(*tree);
  if (!size) return invalid_svg("SVG has an invalid size");
  const uint32_t width = whole_pixels(size->width);
  const uint32_t height = whole_pixels(size->height);
  if (auto checked = check_input_pixels(limits, width, height); !checked) return std::move(checked).error();
  // Drawn at its own size in tiles, the document is drawn once per tile.
  if (!budget.draw_svg_elements(elements * (svg_tiles(width, height) - 1))) return too_many_elements();
  SvgDocument document;
  document.width = width;
  document.height = height;
  document.data = std::make_unique<SvgDocumentData>(SvgDocumentData{std::move(*tree), *size, elements});
  return document;
}

double svg_render_scale(uint32_t width, uint32_t height, const ResolvedResize& resize, D4Element orientation) {
  const double w = width;
  const double h = height;
  const std::optional<ResizeFactor> factor = resize_factor(w, h, resize, orientation);
  if (!factor) return 1.0;
  return 1.0 / std::min({factor->scale, w, h});
}

Result<DecodedImage> render_svg(const SvgDocument& document, double scale, const ResolvedLimits& limits) {
  const SvgSize size = document.data->size;
  auto side = [&](float intrinsic) {
    const double v = std::round(scale * intrinsic);
    return std::isnan(v) || v < 1.0 ? 1.0 : v;
  };
  const double w = side(size.width);
  const double h = side(size.height);
  if (w * h * 4 > static_cast<double>(limits.limitAllocatorMemoryBytes) || w > 4294967295.0 || h > 4294967295.0) {
    return make_error(ErrorKind::LimitExceeded, "output image would be " + format_plain_decimal(w) + "x" +
                                                    format_plain_decimal(h) + ", which exceeds the memory limit of " +
                                                    std::to_string(limits.limitAllocatorMemoryBytes) + " bytes");
  }
  const auto width = static_cast<uint32_t>(w);
  const auto height = static_cast<uint32_t>(h);
  if (auto checked = check_input_pixels(limits, width, height); !checked) return std::move(checked).error();
  if (width == 0 || height == 0 || width > 536870911) {
    return make_error(ErrorKind::LimitExceeded,
                      "SVG can't be rendered at " + std::to_string(width) + "x" + std::to_string(height));
  }

  // Each rendering has the budget the document left. In tiles beyond those
  // of its own size, paid for in parse_svg, it is drawn once more per tile.
  SvgBudget budget = document.data->budget.with_embedded_pixels(limits.limitInputPixels);
  const uint64_t tiles = svg_tiles(width, height);
  const uint64_t paid = svg_tiles(document.width, document.height);
  if (tiles > paid && !budget.draw_svg_elements(document.data->elements * (tiles - paid))) return too_many_elements();
  auto clean = sanitize_svg(document.data->tree, size, limits, budget, 0);
  if (!clean) return std::move(clean).error();

  const size_t pixels = size_t{width} * height;
  // Every byte is written by the drawing on success; on failure the buffer goes.
  PixelBuffer canvas = PixelBuffer::uninitialized(pixels * 4);
  if (auto drawn = draw_svg(*clean, size, width, height, canvas.data()); !drawn) return std::move(drawn).error();
  { std::string released = std::move(*clean); }
  argb32_to_straight_rgba(canvas.data(), pixels);

  DecodedImage image;
  image.layout = PixelLayout::Rgba8;
  image.pixels = std::move(canvas);
  image.width = width;
  image.height = height;
  return image;
}

}  // namespace iw
