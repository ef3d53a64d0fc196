#pragma once
// SVG facts read from the parsed XML tree: the root, the intrinsic size, the
// references between elements and the element count with `use` expanded.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/decode/svg/xml_reader.h"

namespace iw {

inline constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";
inline constexpr std::string_view kXlinkNamespace = "http://www.w3.org/1999/xlink";

// The intrinsic size in pixels (single precision, as the renderer is given it).
struct SvgSize {
  float width = 0;
  float height = 0;
};

// True when `node` is an element of the SVG namespace named `local`.
bool is_svg_element(const XmlDocument& doc, uint32_t node, std::string_view local);

// The element's reference: `href` when present, else `xlink:href`; null when neither.
const std::string* svg_href(const XmlDocument& doc, uint32_t element);

// The fragment an `href` names ("#id" gives "id"), or nullopt when it names
// anything else.
std::optional<std::string_view> href_fragment(std::string_view href);

// The intrinsic size of a document whose root is an SVG `svg` element:
// `width` and `height` default to 100%; a percentage takes its share of the
// viewBox size, or of 100 x 100 without a viewBox; units convert at 72 dpi.
// nullopt when a side is not positive and finite.
std::optional<SvgSize> svg_intrinsic_size(const XmlDocument& doc);

// What one node of the document is to the renderer: whether it is an element
// the renderer is given, and for a `use` the node of the element it draws a
// copy of (kXmlNone: none).
struct DrawnElement {
  bool written = false;
  uint32_t use_target = kXmlNone;
};

// Counts the written elements of the document, each `use` adding a copy of
// its target (cycles add nothing); a count past `max` gives max + 1. `drawn`
// has one entry per node, and the root is written.
uint64_t svg_element_count(const XmlDocument& doc, std::span<const DrawnElement> drawn, uint64_t max);

// Parses an SVG number ("-1.5e3"), the whole of `text`.
std::optional<double> parse_svg_number(std::string_view text);

}  // namespace iw
