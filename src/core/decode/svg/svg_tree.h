#pragma once
// SVG facts read from the parsed XML tree: the root, the intrinsic size, the
// references between elements and the count of the element instances drawn.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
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
// filter are not (but `inherit` takes the parent's).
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
inline constexpr size_t kDrawnReferenceKinds = 8;

constexpr bool is_inherited(DrawnReferenceKind kind) { return kind <= DrawnReferenceKind::MarkerEnd; }

// Entries of a target set that stand for the paint of the element a marker
// is drawn for, or that a `use` copies from (context-fill, context-stroke):
// they sort after every node number.
inline constexpr uint32_t kContextFill = kXmlNone - 2;
inline constexpr uint32_t kContextStroke = kXmlNone - 1;

// Sets of the elements that a property names (node numbers, kContextFill and
// kContextStroke), an element as often as it is drawn for one use of the
// property (a list of filters may name one twice), each set kept once: equal
// sets have equal numbers, and set 0 is the empty one. Allocates as sets are
// added.
class TargetSets {
 public:
  TargetSets();
  // The number of the set of `targets`, in any order.
  uint32_t add(std::vector<uint32_t> targets);
  // Its elements in ascending order, repeats together.
  std::span<const uint32_t> operator[](uint32_t set) const {
    return {items_.data() + begin_[set], items_.data() + begin_[set + 1]};
  }
  // What either of two sets may draw: each element as often as the set that
  // names it more often; each pair is worked out once.
  uint32_t unite(uint32_t a, uint32_t b);
  // `set` with kContextFill and kContextStroke replaced by the sets `fill`
  // and `stroke` (which hold neither); each triple is worked out once.
  uint32_t resolve(uint32_t set, uint32_t fill, uint32_t stroke);
  size_t size() const { return begin_.size() - 1; }

 private:
  std::vector<uint32_t> items_;
  std::vector<uint32_t> begin_;  // set i is items_[begin_[i], begin_[i + 1])
  TextMap<uint32_t> numbers_;    // a set's items as bytes, to its number
  std::unordered_map<uint64_t, uint32_t> unions_;
  std::map<std::array<uint32_t, 3>, uint32_t> resolved_;
};

// The value one element's property is given by its attributes, its style
// attribute and the style sheets, where that differs from the default
// (inherited properties take the parent's value, the others none): the
// elements of the property's kind it names (`targets`, a TargetSets number)
// and, when `inherits`, the parent's value too (`inherit`, or a setting the
// renderer may not take, which leaves what stands below it).
struct DrawnReference {
  DrawnReferenceKind kind = DrawnReferenceKind::Fill;
  bool inherits = false;
  uint32_t targets = 0;
};

// Markers the renderer draws along one shape, by kind (below 2^32 each).
struct MarkerCounts {
  uint32_t start = 0;
  uint32_t mid = 0;
  uint32_t end = 0;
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
  uint8_t reference_count = 0;  // its values in DrawnDocument::references, at most one per kind
  // For a `use` or an `feImage`, the element it draws; for a pattern, the
  // pattern whose children it draws (itself when it has element children,
  // else the nearest one its href chain gives).
  uint32_t href_target = kXmlNone;
  uint32_t first_child = kXmlNone;  // the first written element child
  uint32_t next_sibling = kXmlNone;  // the next written element sibling
  uint32_t first_reference = 0;
  // Its markers in DrawnDocument::markers (kXmlNone: none): of markable
  // elements, and only when the document names a marker.
  uint32_t markers = kXmlNone;
};

// What the renderer is given of a document, for counting its elements.
struct DrawnDocument {
  std::vector<DrawnElement> elements;  // one per node; the root is written
  std::vector<DrawnReference> references;
  // Markers along shapes; at least what the renderer draws where it refuses
  // a point list.
  std::vector<MarkerCounts> markers;
  TargetSets sets;
  // Work already spent on it, in the count's looks (svg_count_looks); past
  // that bound it was left unfinished and the document is refused.
  uint64_t looks = 0;
  bool unfinished = false;
};

// The looks a count up to `max` may take: its work beyond drawing instances,
// bounded so that the count stays linear in the document and in `max`.
uint64_t svg_count_looks(uint64_t max);

// Counts the element instances the renderer draws for the document, each
// reference adding what it draws again (the rules are at the definition); a
// count past `max` gives max + 1, as does a document whose work passes
// svg_count_looks(max). Allocates a few bytes per node and per nesting level;
// takes time linear in the document and in `max`.
uint64_t svg_element_count(const XmlDocument& doc, DrawnDocument drawn, uint64_t max);

// Markers drawn along path data `d`: librsvg's reading of the data up to its
// first fault, and its rules for subpaths and lone points.
MarkerCounts path_marker_counts(std::string_view d);

// Markers drawn along a polyline of `points` points, or a polygon when
// `closed`.
MarkerCounts point_marker_counts(uint64_t points, bool closed);

// Steps `i` over one SVG number of `s` starting there: [+-] digits [. digits]
// [e [+-] digits], with at least one digit in the mantissa; an "e" not
// followed by an exponent is left alone, so "1em" reads as 1 and the unit
// "em". False, and `i` unchanged, when no number starts there.
bool skip_svg_number(std::string_view s, size_t& i);

// Parses an SVG number ("-1.5e3"), the whole of `text`.
std::optional<double> parse_svg_number(std::string_view text);

}  // namespace iw
