#pragma once
// What an SvgDocument holds behind its public size.

#include "core/decode/svg/svg.h"
#include "core/decode/svg/svg_budget.h"
#include "core/decode/svg/svg_tree.h"
#include "core/decode/svg/xml_reader.h"

namespace iw {

struct SvgDocumentData {
  XmlDocument tree;  // the parsed document; its root is an SVG `svg` element
  SvgSize size;      // intrinsic size fw x fh, positive and finite
  // The element instances one drawing of the whole document draws
  // (svg_element_count), at most kMaxSvgElements.
  uint64_t elements = 0;
  // What the document left of the request's budget, for the documents and
  // images it embeds: set by parse_svg, copied by each rendering.
  SvgBudget budget{0};
};

}  // namespace iw
