#pragma once
// Writes a parsed SVG document back out as the clean document the renderer is
// given. What the renderer must never see is left out:
// - any DTD (entities are already expanded) and processing instruction;
// - elements outside the SVG namespace, text and font elements, foreignObject,
//   script, animation and every element the renderer has no use for;
// - every attribute that is not on the renderer's list (svg_attributes.h):
//   event attributes, namespace declarations, attributes in other namespaces;
//   the only declarations written are the root's own;
// - every reference that is not a fragment ("#id") or, on `image` and
//   `feImage`, a data URL the sanitiser re-embedded itself; CSS @import rules
//   and url() values that are not fragments (a style sheet or attribute value
//   that would still hold either after cleaning is left out whole), and any
//   other attribute value holding "data:" in any case;
// - conditional processing: `switch` and `systemLanguage` (language "en"),
//   `requiredExtensions` and `requiredFeatures` are decided here, so the
//   renderer's own locale never matters.
// Embedded images are decoded here under the request's limits and re-embedded
// as PNG; embedded SVG documents go through the same reader and sanitiser.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode/svg/svg_budget.h"
#include "core/decode/svg/svg_tree.h"
#include "core/decode/svg/xml_reader.h"
#include "core/protocol/core_error.h"
#include "core/protocol/resolve.h"

namespace iw {

// The clean document, its root sized `size` in pixels. `depth` counts the SVG
// documents this one is embedded in. Embedded documents and images draw on
// the request's `budget`. Fails only when an embedded image passes a limit of
// the request or the budget runs out; anything else that cannot be used is
// left out.
Result<std::string> sanitize_svg(const XmlDocument& doc, SvgSize size, const ResolvedLimits& limits,
                                 SvgBudget& budget, int depth);

// What the renderer is given of `doc` as sanitize_svg writes it, for counting
// its elements (svg_element_count): the elements written, the tree they form,
// and what each names to draw: the href of a `use`, an feImage or a pattern,
// and the values of its fill, stroke, markers, mask, clip path and filter,
// from its presentation attributes, its style attribute and the style sheets
// (svg_style.h). Every name is read from the text written and resolves to the
// first written element whose written id is that name, as the renderer
// resolves it. Elements left out (and ids on them) are not there for the
// renderer to use. Work past svg_count_looks(max) leaves it unfinished.
DrawnDocument svg_drawn_elements(const XmlDocument& doc, uint64_t max);

// CSS with comments and @import rules removed and url() values other than
// fragments replaced by `none`, read as CSS reads it (strings end at their
// quote or at a line end); nullopt when the text holds a backslash (an escape
// could spell "url" or "@import" in a way this scan would not see). The
// sanitiser writes its result only after checking that every url( left in it,
// strings included, names a fragment and that no @import is left: text that
// fails is dropped whole.
std::optional<std::string> sanitize_css(std::string_view css);

}  // namespace iw
