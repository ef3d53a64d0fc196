#pragma once
// SVG facts read from the parsed XML tree: the root, the intrinsic size, the
// references between elements and the count of the element instances drawn.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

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

// A property by which an element has another drawn for it. Fill, stroke and
// the markers are inherited by the element's content; mask, clip path and
// filter are not.
enum class DrawnReferenceKind : uint8_t {
  Fill,
  Stroke,
  MarkerStart,
  MarkerMid,
  MarkerEnd,
  Mask,
  ClipPath,
  Filter,
};

// One property that names an element: `target` is a written element of the
// kind the property draws (a pattern for fill and stroke, a mask, a clip path,
// a marker, a filter), or kXmlNone when the property is set to anything else
// (a colour, a gradient, a name no element has), which still hides what an
// inherited property would give.
struct DrawnReference {
  DrawnReferenceKind kind = DrawnReferenceKind::Fill;
  uint32_t target = kXmlNone;
};

// What one node of the document is to the renderer. Links and indexes are
// node numbers of the same document (kXmlNone: none).
struct DrawnElement {
  enum Role : uint8_t {
    kRendered = 1,  // drawn where it stands (shapes, containers, use, image)
    kPainted = 2,   // a shape: fill and stroke are drawn for it
    kMarkable = 4,  // a path, line, polyline or polygon: markers are drawn at its vertices
    kUse = 8,
    kFeImage = 16,
  };
  bool written = false;  // the renderer is given it
  uint8_t role = 0;      // Role bits
  uint8_t reference_count = 0;  // its properties in DrawnDocument::references, at most one per kind
  // For a `use` or an `feImage`, the element it draws; for a pattern, the
  // pattern whose children it draws (itself when it has element children,
  // else the nearest one its href chain gives).
  uint32_t href_target = kXmlNone;
  uint32_t first_child = kXmlNone;  // the first written element child
  uint32_t next_sibling = kXmlNone;  // the next written element sibling
  uint32_t first_reference = 0;
  // Vertices where markers may be drawn, < 2^32: of markable elements, and
  // only when the document names a marker (else 0); an upper bound for a
  // path whose data the renderer would stop reading early.
  uint32_t vertices = 0;
};

// What the renderer is given of a document, for counting its elements.
struct DrawnDocument {
  std::vector<DrawnElement> elements;  // one per node; the root is written
  std::vector<DrawnReference> references;
  // Properties set by style sheets, each (kind, target) once. Which elements
  // a selector matches is not worked out: each is taken to apply to every
  // element, which can only count more than is drawn.
  std::vector<DrawnReference> sheet_references;
};

// Counts the element instances the renderer draws for the document, each
// reference adding what it draws again (the rules are at the definition); a
// count past `max` gives max + 1. Allocates a few bytes per node and per
// nesting level; takes time linear in the document and in `max`.
uint64_t svg_element_count(const XmlDocument& doc, const DrawnDocument& drawn, uint64_t max);

// Steps `i` over one SVG number of `s` starting there: [+-] digits [. digits]
// [e [+-] digits], with at least one digit in the mantissa; an "e" not
// followed by an exponent is left alone, so "1em" reads as 1 and the unit
// "em". False, and `i` unchanged, when no number starts there.
bool skip_svg_number(std::string_view s, size_t& i);

// Parses an SVG number ("-1.5e3"), the whole of `text`.
std::optional<double> parse_svg_number(std::string_view text);

}  // namespace iw
