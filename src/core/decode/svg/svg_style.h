#pragma once
// The values of the properties by which an element has another drawn (fill,
// stroke, the markers, mask, clip path, filter), read from a clean document's
// presentation attributes, style attributes and style sheets as librsvg 2.54
// reads them, for the element count (svg_element_count). Where the reading
// here cannot tell what the renderer takes (a selector with a combinator or a
// pseudo-class, a value it may refuse), the value holds every element the
// renderer may take, and what it would hide stays.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode/svg/svg_tree.h"
#include "core/decode/svg/xml_reader.h"

namespace iw {

// The text the attribute `name` of an `element` is written with (its value
// as read is `value`), or nullopt when it is left out. For the attributes of
// the properties read here, it must not depend on the element.
using WrittenAttribute = std::optional<std::string> (*)(std::string_view element, std::string_view name,
                                                        std::string_view value);

// One element as selectors and the cascade see it in the clean document:
// `node` of `doc`, written under `name` (which only selectors read), its
// attributes as `written` gives them.
struct StyledElement {
  const XmlDocument& doc;
  uint32_t node;
  std::string_view name;
  WrittenAttribute written;

  bool root() const { return node == 0; }
  // The written text of its attribute `name` (without namespace), or nullopt
  // when none is written.
  std::optional<std::string> attribute(std::string_view name) const;
};

// A property's value on one element, where it differs from the default (an
// inherited property takes its parent's value, the others none).
struct StyledValue {
  std::vector<std::string> names;  // the ids its url()s name
  bool context_fill = false;       // context-fill: the fill of the shape a marker is drawn for, or of the `use`
  bool context_stroke = false;
  bool inherits = false;  // the parent's value too
};

using StyledValues = std::array<std::optional<StyledValue>, kDrawnReferenceKinds>;

// The style sheets of one clean document, and the cascade of its elements.
class SvgStyle {
 public:
  SvgStyle();
  ~SvgStyle();
  SvgStyle(const SvgStyle&) = delete;
  SvgStyle& operator=(const SvgStyle&) = delete;

  // Reads a style sheet as written, after those before it in the document
  // (the renderer applies every sheet to the whole document).
  void add_sheet(std::string_view css);

  // The values of `element`'s properties into `out`: its presentation
  // attributes, then the sheets' rules in the order of their selectors'
  // specificity and of the document, then its style attribute, with
  // `!important` as the renderer takes it. Adds a look per rule tried and per
  // declaration applied to `looks`, and stops early once they pass
  // `max_looks` (`out` is then unfinished). Elements that selectors cannot
  // tell apart share the sheets' part of the work.
  void values(const StyledElement& element, StyledValues& out, uint64_t& looks, uint64_t max_looks);

 private:
  struct Sheets;
  std::unique_ptr<Sheets> sheets_;
};

}  // namespace iw
